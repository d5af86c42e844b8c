# The names of the map files that the build makes, shared by the folder
# that makes them (mapgen/) and the one that builds them in (server/).

set(BRM_MAPGEN_OUT ${CMAKE_BINARY_DIR}/src/server/mapgen/out)

# Served under /static/: the map library, its plug-in and their licences.
set(BRM_MAP_STATIC_DIR ${BRM_MAPGEN_OUT}/static)
set(BRM_MAP_STATIC_FILES
  maplibre/maplibre-gl.mjs maplibre/maplibre-gl-worker.mjs
  maplibre/maplibre-gl.css maplibre/LICENSE.txt
  contour/maplibre-contour.mjs contour/LICENSE.txt
  licenses/maki-cc0.txt)

# The map style's data: the basemap layers, the glyph ranges of the three
# label fonts and the sprite sheet.
set(BRM_MAP_ASSETS_DIR ${BRM_MAPGEN_OUT}/mapassets)
set(BRM_MAP_FONTS "Noto Sans Regular" "Noto Sans Medium" "Noto Sans Italic")
# Latin, Latin Extended, Greek, Cyrillic and general punctuation.
set(BRM_MAP_GLYPH_RANGES
  0-255 256-511 512-767 768-1023 1024-1279 8192-8447)
set(BRM_MAP_SPRITE_FILES
  sprites/dark.json sprites/dark.png sprites/dark@2x.json sprites/dark@2x.png)
set(BRM_MAP_ASSET_FILES layers.json ${BRM_MAP_SPRITE_FILES})
foreach(font IN LISTS BRM_MAP_FONTS)
  foreach(range IN LISTS BRM_MAP_GLYPH_RANGES)
    list(APPEND BRM_MAP_ASSET_FILES "fonts/${font}/${range}.pbf")
  endforeach()
endforeach()
