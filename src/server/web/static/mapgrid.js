// The map's grid control: a "#" button that cycles no grid, a latitude and
// longitude grid and a UTM grid, with a crosshair at the map's centre and a
// readout of its position (degrees, UTM and MGRS) while a grid is shown.
//
// The grid is a GeoJSON source "grid" drawn on top of every other layer;
// it is recomputed at most once per animation frame, after moves and style
// changes, and added again after a style change drops it.
import {
  ddString, forward, inverse, mgrs, utmString, zoneFor,
} from "/static/utm.js";

const modes = ["off", "latlon", "utm"];
const titles = {
  off: "Grid off",
  latlon: "Latitude and longitude grid",
  utm: "UTM grid",
};
const degreeSteps = [
  30, 10, 5, 2, 1, 0.5, 0.25, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001,
];
const metreSteps = [100000, 10000, 1000, 100];
const metresPerDegree = 111320;
const rad = Math.PI / 180;
// The UTM grid is drawn only for views narrower than this, and with at
// most maxLines lines each way.
const maxUtmWidth = 1500000;
const maxLines = 60;
const empty = {type: "FeatureCollection", features: []};

// The coarsest step that fits at least three times into span, else the
// finest.
export function pickStep(steps, span) {
  for (const s of steps) {
    if (span / s >= 3) return s;
  }
  return steps[steps.length - 1];
}

function line(coords, major) {
  return {
    type: "Feature",
    geometry: {type: "LineString", coordinates: coords},
    properties: {major},
  };
}

function label(lon, lat, text, anchor, offset) {
  return {
    type: "Feature",
    geometry: {type: "Point", coordinates: [lon, lat]},
    properties: {label: text, anchor, offset},
  };
}

// Meridian labels sit on their line above the bottom; parallel and
// northing labels right of the left edge, raised off their line.
const bottom = ["bottom", [0, 0]];
const left = ["left", [0, -0.9]];

// The latitude and longitude lines of the view {west, south, east, north}.
export function graticule(v) {
  const south = Math.max(v.south, -85);
  const north = Math.min(v.north, 85);
  const step = pickStep(degreeSteps,
                        Math.min(v.east - v.west, v.north - v.south));
  const decimals = step >= 1 ? 0 : Math.ceil(-Math.log10(step));
  const round = (k) => Number((k * step).toFixed(decimals));
  const text = (value, pos, neg) =>
      `${Math.abs(value).toFixed(decimals)}°` +
      (value > 0 ? pos : value < 0 ? neg : "");
  const features = [];
  for (let k = Math.ceil(v.west / step); k * step <= v.east; k++) {
    const lon = round(k);
    features.push(line([[lon, south], [lon, north]], k % 5 === 0));
    const wrapped = ((lon + 180) % 360 + 360) % 360 - 180;
    features.push(label(lon, south + 0.02 * (north - south),
                        text(wrapped, "E", "W"), ...bottom));
  }
  for (let k = Math.ceil(south / step); k * step <= north; k++) {
    const lat = round(k);
    features.push(line([[v.west, lat], [v.east, lat]], k % 5 === 0));
    features.push(label(v.west + 0.02 * (v.east - v.west), lat,
                        text(lat, "N", "S"), ...left));
  }
  return {type: "FeatureCollection", features};
}

// The UTM grid of the view in the zone of its centre {lat, lon}; empty for
// views too wide or beyond the UTM bands.
export function utmGrid(v, centre) {
  const width = (v.east - v.west) * metresPerDegree *
      Math.cos(centre.lat * rad);
  if (width > maxUtmWidth || v.north > 84 || v.south < -80) return empty;
  const zone = zoneFor(centre.lat, centre.lon);
  const north = centre.lat >= 0;
  const step = pickStep(metreSteps, width);
  // Northings in the centre's hemisphere, so that a view across the
  // equator keeps one sequence of values.
  const at = (lat, lon) => {
    const p = forward(lat, lon, zone);
    const offset = (p.north ? 0 : 10000000) - (north ? 0 : 10000000);
    return {e: p.easting, n: p.northing - offset};
  };
  const midLon = (v.west + v.east) / 2;
  const probes = [
    at(v.south, v.west), at(v.north, v.west), at(v.south, v.east),
    at(v.north, v.east), at(v.north, midLon), at(v.south, midLon),
    at(centre.lat, v.west), at(centre.lat, v.east),
  ];
  const span = (key) => {
    const values = probes.map((p) => p[key]);
    return [
      Math.floor(Math.min(...values) / step) * step - step,
      Math.ceil(Math.max(...values) / step) * step + step,
    ];
  };
  const [e0, e1] = span("e");
  const [n0, n1] = span("n");
  if ((e1 - e0) / step + 1 > maxLines || (n1 - n0) / step + 1 > maxLines) {
    return empty;
  }
  const toLonLat = (e, n) => {
    const p = inverse(zone, north, e, n);
    return [p.lon, p.lat];
  };
  const text = (value, axis) =>
      `${(value / 1000).toFixed(step >= 1000 ? 0 : 1)} km ${axis}`;
  const finite = (p) => Number.isFinite(p.lat) && Number.isFinite(p.lon);
  const features = [];
  const labelLat = v.south + 0.02 * (v.north - v.south);
  const labelLon = v.west + 0.02 * (v.east - v.west);
  for (let e = e0; e <= e1; e += step) {
    const coords = [];
    for (let i = 0; i <= 8; i++) coords.push(toLonLat(e, n0 + i * (n1 - n0) / 8));
    features.push(line(coords, Math.round(e / step) % 10 === 0));
    // Where the line crosses the label latitude: corrections of the
    // northing by the latitude still missing.
    let n = at(labelLat, centre.lon).n;
    let p = inverse(zone, north, e, n);
    for (let i = 0; i < 4 && finite(p); i++) {
      n += (labelLat - p.lat) * metresPerDegree;
      p = inverse(zone, north, e, n);
    }
    if (finite(p)) features.push(label(p.lon, p.lat, text(e, "E"), ...bottom));
  }
  for (let n = n0; n <= n1; n += step) {
    const coords = [];
    for (let i = 0; i <= 8; i++) coords.push(toLonLat(e0 + i * (e1 - e0) / 8, n));
    features.push(line(coords, Math.round(n / step) % 10 === 0));
    let e = at(centre.lat, labelLon).e;
    let p = inverse(zone, north, e, n);
    for (let i = 0; i < 4 && finite(p); i++) {
      e += (labelLon - p.lon) * metresPerDegree * Math.cos(p.lat * rad);
      p = inverse(zone, north, e, n);
    }
    if (finite(p)) features.push(label(p.lon, p.lat, text(n, "N"), ...left));
  }
  return {type: "FeatureCollection", features};
}

// The readout's three lines for a position.
export function readout(lat, lon) {
  return [
    ddString(lat, lon),
    utmString(lat, lon),
    mgrs(lat, lon) || "MGRS not defined here",
  ];
}

export class GridControl {
  constructor() {
    this.mode = "off";
    this.frame = 0;
  }

  onAdd(map) {
    this.map = map;
    this.box = document.createElement("div");
    this.box.className = "maplibregl-ctrl maplibregl-ctrl-group";
    this.button = document.createElement("button");
    this.button.type = "button";
    this.button.className = "grid-toggle";
    this.button.textContent = "#";
    this.button.addEventListener("click", () => {
      this.mode = modes[(modes.indexOf(this.mode) + 1) % modes.length];
      this.showMode();
      this.schedule();
    });
    this.box.append(this.button);

    const container = map.getContainer();
    this.cross = document.createElement("div");
    this.cross.className = "map-crosshair";
    this.cross.setAttribute("aria-hidden", "true");
    this.status = document.createElement("div");
    this.status.className = "map-readout";
    this.status.setAttribute("role", "status");
    this.status.setAttribute("aria-live", "polite");
    container.append(this.cross, this.status);
    this.showMode();

    // The style counts as loaded from its first load on; the map's own
    // isStyleLoaded turns false again while tiles load.
    this.styleLoaded = map.isStyleLoaded();
    this.loaded = () => {
      this.styleLoaded = true;
      this.schedule();
    };
    map.on("style.load", this.loaded);
    this.redraw = () => this.schedule();
    map.on("move", this.redraw);
    map.on("styledata", this.redraw);
    this.schedule();
    return this.box;
  }

  onRemove() {
    this.map.off("style.load", this.loaded);
    this.map.off("move", this.redraw);
    this.map.off("styledata", this.redraw);
    if (this.frame) cancelAnimationFrame(this.frame);
    this.cross.remove();
    this.status.remove();
    this.box.remove();
  }

  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  // The button's title and state, the crosshair and the readout follow the
  // mode at once; the grid follows at the next frame.
  showMode() {
    const on = this.mode !== "off";
    const title = `${titles[this.mode]}. Tap to change.`;
    this.button.title = title;
    this.button.setAttribute("aria-label", title);
    this.button.setAttribute("aria-pressed", String(on));
    this.cross.hidden = !on;
    this.status.hidden = !on;
  }

  draw() {
    const on = this.mode !== "off";
    const map = this.map;
    if (!this.styleLoaded) return;
    if (!map.getSource("grid")) this.addLayers();
    const source = map.getSource("grid");
    if (!on) {
      source.setData(empty);
      this.status.replaceChildren();
      return;
    }
    const c = map.getCenter();
    const lines = readout(c.lat, c.lng);
    this.status.replaceChildren(...lines.map((t) => {
      const d = document.createElement("div");
      d.textContent = t;
      return d;
    }));
    const b = map.getBounds();
    const view = {
      west: b.getWest(), south: b.getSouth(),
      east: b.getEast(), north: b.getNorth(),
    };
    source.setData(this.mode === "latlon"
                       ? graticule(view)
                       : utmGrid(view, {lat: c.lat, lon: c.lng}));
  }

  addLayers() {
    const map = this.map;
    map.addSource("grid", {type: "geojson", data: empty});
    map.addLayer({
      id: "grid-lines",
      type: "line",
      source: "grid",
      filter: ["==", ["geometry-type"], "LineString"],
      paint: {
        "line-color": "#8fb0ff",
        "line-opacity": ["case", ["get", "major"], 0.7, 0.4],
        "line-width": ["case", ["get", "major"], 1.2, 0.7],
      },
    });
    map.addLayer({
      id: "grid-labels",
      type: "symbol",
      source: "grid",
      filter: ["==", ["geometry-type"], "Point"],
      layout: {
        "text-field": ["get", "label"],
        "text-anchor": ["get", "anchor"],
        "text-offset": ["get", "offset"],
        "text-font": ["Noto Sans Regular"],
        "text-size": 11,
        "text-allow-overlap": true,
        "text-ignore-placement": true,
      },
      paint: {
        "text-color": "#c7d5ff",
        "text-halo-color": "#070912",
        "text-halo-width": 1.4,
      },
    });
  }
}
