// Small real map archives for the browser tests: a PMTiles v3 writer and a
// Mapbox Vector Tile encoder, enough to draw the basemap's layers from a
// handful of features given in degrees.
import {crc32, deflateSync, gzipSync} from "node:zlib";

// Protocol buffers: varints, keys and length-delimited fields.
function varint(out, n) {
  n = BigInt(n);
  while (n >= 0x80n) {
    out.push(Number(n & 0x7fn) | 0x80);
    n >>= 7n;
  }
  out.push(Number(n));
}
function field(out, number, wire) {
  varint(out, (number << 3) | wire);
}
function bytes(out, number, payload) {
  field(out, number, 2);
  varint(out, payload.length);
  for (const b of payload) out.push(b);
}
const text = (s) => [...Buffer.from(s, "utf8")];
const zigzag = (n) => (n << 1) ^ (n >> 31);

// A vector tile of layers {name: [{type, coords, props}]}, where coords are
// tile pixels (0..4096): a point [x, y], a line [[x, y], ...] or a polygon
// ring [[x, y], ...] given clockwise on screen.
export function encodeTile(layers) {
  const tile = [];
  for (const [name, features] of Object.entries(layers)) {
    const layer = [];
    field(layer, 15, 0);
    varint(layer, 2);
    bytes(layer, 1, text(name));
    const keys = [];
    const values = [];
    const index = (list, v) => {
      let i = list.indexOf(v);
      if (i < 0) i = list.push(v) - 1;
      return i;
    };
    features.forEach((f, id) => {
      const feature = [];
      field(feature, 1, 0);
      varint(feature, id + 1);
      const tags = [];
      for (const [k, v] of Object.entries(f.props || {})) {
        varint(tags, index(keys, k));
        varint(tags, index(values, v));
      }
      bytes(feature, 2, tags);
      field(feature, 3, 0);
      varint(feature, {point: 1, line: 2, polygon: 3}[f.type]);
      const geometry = [];
      let cx = 0;
      let cy = 0;
      const moveTo = ([x, y]) => {
        varint(geometry, zigzag(Math.round(x) - cx));
        varint(geometry, zigzag(Math.round(y) - cy));
        cx = Math.round(x);
        cy = Math.round(y);
      };
      const points = f.type === "point" ? [f.coords] : f.coords;
      varint(geometry, (1 << 3) | 1);
      moveTo(points[0]);
      if (points.length > 1) {
        varint(geometry, ((points.length - 1) << 3) | 2);
        points.slice(1).forEach(moveTo);
      }
      if (f.type === "polygon") varint(geometry, (1 << 3) | 7);
      bytes(feature, 4, geometry);
      bytes(layer, 2, feature);
    });
    for (const k of keys) bytes(layer, 3, text(k));
    for (const v of values) {
      const value = [];
      if (typeof v === "string") {
        bytes(value, 1, text(v));
      } else {
        field(value, 5, 0);
        varint(value, v);
      }
      bytes(layer, 4, value);
    }
    field(layer, 5, 0);
    varint(layer, 4096);
    bytes(tile, 3, layer);
  }
  return Buffer.from(tile);
}

// The tile number of a position at zoom z, as fractions.
export function tileXY(lon, lat, z) {
  const n = 2 ** z;
  const r = lat * Math.PI / 180;
  return [
    (lon + 180) / 360 * n,
    (1 - Math.log(Math.tan(r) + 1 / Math.cos(r)) / Math.PI) / 2 * n,
  ];
}

// The tile id of z/x/y: the tiles of lower zooms, then the position along
// the Hilbert curve of zoom z.
export function tileId(z, x, y) {
  let id = (4 ** z - 1) / 3;
  let d = 0;
  for (let s = 2 ** (z - 1); s >= 1; s /= 2) {
    const rx = (x & s) > 0 ? 1 : 0;
    const ry = (y & s) > 0 ? 1 : 0;
    d += s * s * ((3 * rx) ^ ry);
    x &= s - 1;
    y &= s - 1;
    if (ry === 0) {
      if (rx === 1) {
        x = s - 1 - x;
        y = s - 1 - y;
      }
      [x, y] = [y, x];
    }
  }
  return id + d;
}

function directory(entries) {
  const out = [];
  varint(out, entries.length);
  let last = 0;
  for (const e of entries) {
    varint(out, e.id - last);
    last = e.id;
  }
  for (const e of entries) varint(out, 1);
  for (const e of entries) varint(out, e.length);
  for (const e of entries) varint(out, e.offset + 1);
  return Buffer.from(out);
}

// A PMTiles v3 archive: tiles [{z, x, y, data}] (stored as given, under
// tileCompression: 1 none, 2 gzip), tileType (1 MVT, 2 PNG), zoom range,
// bounds [west, south, east, north] and metadata (an object).
export function buildArchive({tiles, tileType = 1, tileCompression = 2,
                              minZoom, maxZoom, bounds, metadata}) {
  const sorted = tiles.map((t) => ({...t, id: tileId(t.z, t.x, t.y)}))
                     .sort((a, b) => a.id - b.id);
  let offset = 0;
  const entries = sorted.map((t) => {
    const e = {id: t.id, offset, length: t.data.length};
    offset += t.data.length;
    return e;
  });
  const root = gzipSync(directory(entries));
  const meta = gzipSync(Buffer.from(JSON.stringify(metadata)));
  const data = Buffer.concat(sorted.map((t) => t.data));
  const h = Buffer.alloc(127);
  h.write("PMTiles", 0, "latin1");
  h[7] = 3;
  const u64 = (at, v) => h.writeBigUInt64LE(BigInt(v), at);
  u64(8, 127);
  u64(16, root.length);
  u64(24, 127 + root.length);
  u64(32, meta.length);
  u64(40, 127 + root.length + meta.length);
  u64(48, 0);
  u64(56, 127 + root.length + meta.length);
  u64(64, data.length);
  u64(72, tiles.length);
  u64(80, tiles.length);
  u64(88, tiles.length);
  h[96] = 1;  // clustered
  h[97] = 2;  // gzip directories and metadata
  h[98] = tileCompression;
  h[99] = tileType;
  h[100] = minZoom;
  h[101] = maxZoom;
  const e7 = (v) => Math.round(v * 1e7);
  h.writeInt32LE(e7(bounds[0]), 102);
  h.writeInt32LE(e7(bounds[1]), 106);
  h.writeInt32LE(e7(bounds[2]), 110);
  h.writeInt32LE(e7(bounds[3]), 114);
  h[118] = minZoom;
  h.writeInt32LE(e7((bounds[0] + bounds[2]) / 2), 119);
  h.writeInt32LE(e7((bounds[1] + bounds[3]) / 2), 123);
  return Buffer.concat([h, root, meta, data]);
}

// A road map of the area bounds [west, south, east, north] for zooms 0 to
// maxZoom: land everywhere, water over the western half, a highway with a
// shield from the south-west corner to the north-east one, a capital at
// the centre and a park beside it.
export function roadMap(bounds, {maxZoom = 12, name = "Test town"} = {}) {
  const [west, south, east, north] = bounds;
  const midLon = (west + east) / 2;
  const midLat = (south + north) / 2;
  const tiles = [];
  for (let z = 0; z <= maxZoom; z++) {
    const [x0, y0] = tileXY(west, north, z).map(Math.floor);
    const [x1, y1] = tileXY(east, south, z).map(Math.floor);
    for (let x = x0; x <= x1; x++) {
      for (let y = y0; y <= y1; y++) {
        const px = (lon, lat) => {
          const [tx, ty] = tileXY(lon, lat, z);
          return [(tx - x) * 4096, (ty - y) * 4096];
        };
        const mvt = encodeTile({
          earth: [{type: "polygon",
                   coords: [[-64, -64], [4160, -64], [4160, 4160], [-64, 4160]]}],
          water: [{type: "polygon", props: {kind: "water"},
                   coords: [px(west, north), px(midLon, north), px(midLon, south),
                            px(west, south)]}],
          roads: [{type: "line",
                   props: {kind: "highway", shield_text: "A1", min_zoom: 0},
                   coords: [px(west, south), px(east, north)]}],
          places: [{type: "point",
                    props: {kind: "locality", name, "name:en": name,
                            capital: "yes", min_zoom: 0, population_rank: 10},
                    coords: px(midLon, midLat)}],
          pois: [{type: "point",
                  props: {kind: "park", name: "Green park", min_zoom: 0},
                  coords: px(midLon + (east - west) / 8, midLat)}],
        });
        tiles.push({z, x, y, data: gzipSync(mvt)});
      }
    }
  }
  return buildArchive({
    tiles, minZoom: 0, maxZoom, bounds,
    metadata: {
      name,
      description: "Built by the browser test",
      attribution: "test data",
      vector_layers: ["earth", "water", "roads", "places", "pois"].map(
          (id) => ({id, fields: {}})),
    },
  });
}

// A PNG image of width x height RGB pixels from pixel(x, y) -> [r, g, b].
export function encodePng(width, height, pixel) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  let at = 0;
  for (let y = 0; y < height; y++) {
    rows[at++] = 0;  // no filter
    for (let x = 0; x < width; x++) {
      for (const v of pixel(x, y)) rows[at++] = v;
    }
  }
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;  // bits per channel
  ihdr[9] = 2;  // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr), chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A Terrarium terrain map of the area for zooms 0 to maxZoom, 512-pixel
// PNG tiles: one round hill of peak metres at the area's centre. Each zoom
// has a ring of flat tiles around the area, because contour lines are
// made from a tile together with its neighbours.
export function terrainMap(bounds, {maxZoom = 12, peak = 1500} = {}) {
  const [west, south, east, north] = bounds;
  const [cx, cy] = [(west + east) / 2, (south + north) / 2];
  const radius = Math.min(east - west, north - south) / 2;
  const tiles = [];
  for (let z = 0; z <= maxZoom; z++) {
    const [x0, y0] = tileXY(west, north, z).map(Math.floor);
    const [x1, y1] = tileXY(east, south, z).map(Math.floor);
    const n = 2 ** z;
    for (let x = Math.max(0, x0 - 1); x <= Math.min(n - 1, x1 + 1); x++) {
      for (let y = Math.max(0, y0 - 1); y <= Math.min(n - 1, y1 + 1); y++) {
        const png = encodePng(512, 512, (px, py) => {
          const lon = (x + px / 512) / n * 360 - 180;
          const m = Math.PI * (1 - 2 * (y + py / 512) / n);
          const lat = Math.atan(Math.sinh(m)) * 180 / Math.PI;
          const d = Math.hypot(lon - cx, lat - cy) / radius;
          const metres = Math.max(0, peak * (1 - d * d));
          const v = Math.round((metres + 32768) * 256);
          return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
        });
        tiles.push({z, x, y, data: png});
      }
    }
  }
  return buildArchive({
    tiles, tileType: 2, tileCompression: 1, minZoom: 0, maxZoom, bounds,
    metadata: {description: "Terrarium elevation"},
  });
}
