// The maps page's map: the current map drawn by MapLibre GL JS from this
// server's style, with contour lines computed from the terrain under it,
// the grid control, and the APRS stations heard when the server has a
// radio hub. Every request goes to this server.
import * as maplibregl from "/static/maplibre/maplibre-gl.mjs";
import mlcontour from "/static/contour/maplibre-contour.mjs";
import {GridControl} from "/static/mapgrid.js";

const el = document.getElementById("map");

// Contour spacing in metres, [minor, major], by tile zoom; below 11 none,
// above 13 the zoom-13 spacing.
const contourSpacing = {11: [100, 500], 12: [50, 250], 13: [20, 100]};
const stationsEvery = 10000;  // ms

async function fetchOk(url, what) {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`${what}: HTTP ${r.status}`);
  return r;
}

// The map library's worker resolves relative URLs against its own script,
// so the style's own URLs get the page's origin in front. Plain
// concatenation keeps the {z}, {x}, {y}, {fontstack} and {range}
// placeholders as they are.
function absolute(style) {
  const origin = location.origin;
  const fix = (u) => (typeof u === "string" && u.startsWith("/") ? origin + u : u);
  style.glyphs = fix(style.glyphs);
  style.sprite = fix(style.sprite);
  for (const source of Object.values(style.sources || {})) {
    if (Array.isArray(source.tiles)) source.tiles = source.tiles.map(fix);
  }
}

// The index of the first layer that pred accepts, or the end.
function indexWhere(layers, pred) {
  const i = layers.findIndex(pred);
  return i < 0 ? layers.length : i;
}

// Contour sources and layers for every terrain source the style lists.
function addContours(style) {
  const entries = (style.metadata && style.metadata["brindlemarsh:terrain"]) || [];
  entries.forEach((entry, i) => {
    const terrain = style.sources[entry.source];
    if (!terrain || !Array.isArray(terrain.tiles) || !terrain.tiles.length) return;
    const dem = new mlcontour.DemSource({
      id: `dem${i}`,
      url: terrain.tiles[0],
      encoding: "terrarium",
      maxzoom: entry.maxzoom,
      worker: false,
      cacheSize: 64,
      timeoutMs: 15000,
    });
    dem.setupMaplibre(maplibregl);
    const id = `contours-${entry.source}`;
    style.sources[id] = {
      type: "vector",
      tiles: [dem.contourProtocolUrl({
        thresholds: contourSpacing,
        overzoom: 1,
        contourLayer: "contours",
        elevationKey: "ele",
        levelKey: "level",
      })],
      minzoom: 11,
      maxzoom: 14,
      bounds: entry.bounds,
    };
    const major = ["==", ["get", "level"], 1];
    const layers = style.layers;
    layers.splice(indexWhere(layers, (l) => l.id.startsWith("roads_tunnels") ||
                                            l.type === "symbol"), 0, {
      id: `${id}-lines`,
      type: "line",
      source: id,
      "source-layer": "contours",
      filter: ["!=", ["get", "ele"], 0],
      paint: {
        "line-color": "#c7d5ff",
        "line-opacity": ["case", major, 0.55, 0.3],
        "line-width": ["case", major, 1.3, 0.7],
      },
    });
    layers.splice(indexWhere(layers, (l) => l.type === "symbol"), 0, {
      id: `${id}-labels`,
      type: "symbol",
      source: id,
      "source-layer": "contours",
      filter: ["all", [">", ["get", "level"], 0], ["!=", ["get", "ele"], 0]],
      layout: {
        "symbol-placement": "line",
        "text-field": ["concat", ["to-string", ["get", "ele"]], " m"],
        "text-font": ["Noto Sans Regular"],
        "text-size": 10.5,
        "text-max-angle": 25,
        "symbol-spacing": 400,
      },
      paint: {
        "text-color": "#c7d5ff",
        "text-halo-color": "#070912",
        "text-halo-width": 1.3,
      },
    });
  });
}

// The heard stations, reloaded every 10 s.
function addStations(map, url) {
  map.addSource("aprs", {type: "geojson", data: url});
  map.addLayer({
    id: "aprs-dots",
    type: "circle",
    source: "aprs",
    paint: {
      "circle-radius": 5,
      "circle-color": ["case", ["==", ["get", "stale"], true], "#8a8fa3", "#ff9f1c"],
      "circle-stroke-color": "#070912",
      "circle-stroke-width": 1.5,
    },
  });
  map.addLayer({
    id: "aprs-labels",
    type: "symbol",
    source: "aprs",
    layout: {
      "text-field": ["get", "id"],
      "text-font": ["Noto Sans Regular"],
      "text-size": 11,
      "text-offset": [0, 1.1],
      "text-anchor": "top",
    },
    paint: {
      "text-color": "#ffd8a8",
      "text-halo-color": "#070912",
      "text-halo-width": 1.3,
    },
  });
  setInterval(() => {
    map.getSource("aprs").setData(`${url}?t=${Date.now()}`);
  }, stationsEvery);
}

function rememberCentre(map) {
  const c = map.getCenter();
  try {
    localStorage.setItem("brm-map-centre", JSON.stringify({lat: c.lat, lon: c.lng}));
  } catch {
    // Storage turned off: the centre is simply not kept.
  }
}

async function show() {
  const style = await (await fetchOk(el.dataset.style, "style")).json();
  absolute(style);
  addContours(style);
  const [west, south, east, north] = el.dataset.bounds.split(",").map(Number);
  // Under a phone host's own scheme the worker cannot load as a module
  // from that scheme; it starts from a blob of its text instead.
  if (location.protocol !== "http:" && location.protocol !== "https:") {
    const r = await fetchOk("/static/maplibre/maplibre-gl-worker.mjs", "map worker");
    const blob = new Blob([await r.text()], {type: "text/javascript"});
    maplibregl.setWorkerUrl(URL.createObjectURL(blob));
  }
  const map = new maplibregl.Map({
    container: el,
    style,
    bounds: [[west, south], [east, north]],
    fitBoundsOptions: {padding: 20},
    maplibreLogo: false,
  });
  map.addControl(new maplibregl.NavigationControl(), "top-right");
  map.addControl(new GridControl(), "top-right");
  map.addControl(new maplibregl.ScaleControl({unit: "metric"}), "bottom-left");
  map.on("moveend", () => rememberCentre(map));
  if (el.dataset.aprs) {
    map.on("load", () => addStations(map, el.dataset.aprs));
  }
  return map;
}

show().then((map) => {
  // The live map, for the console and for tests that follow what it draws.
  window.brmMap = map;
}, (e) => {
  el.textContent = `The map could not be shown: ${e.message}`;
  el.classList.add("failed");
});
