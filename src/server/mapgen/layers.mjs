// Writes the basemap layers that the map style embeds, and the names of
// every icon those layers can ask the sprite sheet for.
//
//   node layers.mjs <layers.json> <icons.txt>
//
// The layers are the dark flavour of the Protomaps basemap style (for
// basemap tiles of schema version 4) with English labels, recoloured to the
// night palette of the pages: background #070912, accent #8fb0ff. Every
// font they name is one of the three Noto Sans faces whose glyph ranges the
// program carries. The icon names are worked out from the layers' own
// "icon-image" expressions and filters, so a sprite sheet made from the
// list can never lack an image that a layer asks for; an expression of a
// form this script does not know stops the build instead of guessing.
import {writeFileSync} from "node:fs";
import {layers, namedFlavor} from "@protomaps/basemaps";

const fonts = new Set(["Noto Sans Regular", "Noto Sans Medium",
                       "Noto Sans Italic"]);

const night = {
  ...namedFlavor("dark"),
  background: "#070912",
  earth: "#0b0f1c",
  park_a: "#0d1b1b",
  park_b: "#0f201e",
  hospital: "#1a1322",
  industrial: "#111526",
  school: "#151528",
  wood_a: "#0c1a19",
  wood_b: "#0e1d1b",
  pedestrian: "#111626",
  scrub_a: "#0f181c",
  scrub_b: "#10191d",
  glacier: "#141b2c",
  sand: "#14161f",
  beach: "#171a26",
  aerodrome: "#101527",
  runway: "#222a45",
  water: "#0e1a35",
  zoo: "#0f191e",
  military: "#161624",

  tunnel_other_casing: "#070912",
  tunnel_minor_casing: "#070912",
  tunnel_link_casing: "#070912",
  tunnel_major_casing: "#070912",
  tunnel_highway_casing: "#070912",
  tunnel_other: "#1a2138",
  tunnel_minor: "#1a2138",
  tunnel_link: "#1f2843",
  tunnel_major: "#1f2843",
  tunnel_highway: "#34456f",

  pier: "#1b2236",
  buildings: "#0d1221",

  minor_service_casing: "#070912",
  minor_casing: "#070912",
  link_casing: "#070912",
  major_casing_late: "#070912",
  highway_casing_late: "#070912",
  other: "#1d253d",
  minor_service: "#1d253d",
  minor_a: "#27314f",
  minor_b: "#222b46",
  link: "#34406a",
  major_casing_early: "#070912",
  major: "#34406a",
  highway_casing_early: "#070912",
  highway: "#8fb0ff",

  railway: "#2c3857",
  boundaries: "#5d6580",

  bridges_other_casing: "#070912",
  bridges_minor_casing: "#070912",
  bridges_link_casing: "#070912",
  bridges_major_casing: "#070912",
  bridges_highway_casing: "#070912",
  bridges_other: "#1d253d",
  bridges_minor: "#27314f",
  bridges_link: "#34406a",
  bridges_major: "#34406a",
  bridges_highway: "#8fb0ff",

  roads_label_minor: "#8c95ad",
  roads_label_minor_halo: "#070912",
  roads_label_major: "#aab2c8",
  roads_label_major_halo: "#070912",
  ocean_label: "#5d7ab8",
  subplace_label: "#8c95ad",
  subplace_label_halo: "#070912",
  city_label: "#c7d5ff",
  city_label_halo: "#070912",
  state_label: "#5d6580",
  state_label_halo: "#070912",
  country_label: "#aab2c8",

  address_label: "#8c95ad",
  address_label_halo: "#070912",

  pois: {
    blue: "#6cc4e8",
    green: "#5fd38a",
    lapis: "#8fb0ff",
    pink: "#f08cc8",
    red: "#ff8a8a",
    slategray: "#aab2c8",
    tangerine: "#ffb380",
    turquoise: "#4fd6e0",
  },

  landcover: {
    grassland: "rgba(14, 27, 27, 1)",
    barren: "rgba(20, 22, 31, 1)",
    urban_area: "rgba(15, 19, 34, 1)",
    farmland: "rgba(14, 24, 28, 1)",
    glacier: "rgba(20, 27, 44, 1)",
    scrub: "rgba(15, 24, 28, 1)",
    forest: "rgba(12, 26, 25, 1)",
  },
};

function fail(message) {
  throw new Error(`map layers: ${message}`);
}

// Fonts named in expressions that the program has no glyphs for (the
// basemap names a Devanagari face for text in that script) become the
// regular face, whose empty ranges simply draw nothing there.
function mapFonts(value) {
  if (Array.isArray(value)) return value.map(mapFonts);
  if (value && typeof value === "object") {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = mapFonts(v);
    return out;
  }
  if (typeof value === "string" && value.startsWith("Noto Sans ") &&
      !fonts.has(value)) {
    return "Noto Sans Regular";
  }
  return value;
}

// Every font that a "text-font" value names, in the layers and in the
// options of "format" expressions: the font stacks are the plain lists of
// texts and the lists inside ["literal", [...]]; the other texts of such a
// value are expression words and property values.
function fontsOf(value, found, inFont = false) {
  if (Array.isArray(value)) {
    if (inFont && value[0] === "literal" && Array.isArray(value[1])) {
      value[1].forEach((f) => found.add(f));
    } else if (inFont && value.length > 0 &&
               value.every((v) => typeof v === "string") &&
               !operators.has(value[0])) {
      value.forEach((f) => found.add(f));
    } else {
      for (const v of value) fontsOf(v, found, inFont);
    }
  } else if (value && typeof value === "object") {
    for (const [k, v] of Object.entries(value)) {
      fontsOf(v, found, inFont || k === "text-font");
    }
  }
}

const operators = new Set(["case", "match", "step", "coalesce", "get", "has",
                           "==", "!=", "<", "<=", ">", ">=", "literal"]);

// What the layer's filter says about the values of a feature property:
// the list of ["in", ["get", key], ["literal", [...]]] and the bound of
// ["<=", ["length", ["get", key]], n].
function domains(filter) {
  const values = new Map();
  const lengths = new Map();
  const visit = (f) => {
    if (!Array.isArray(f)) return;
    if (f[0] === "all") {
      f.slice(1).forEach(visit);
    } else if (f[0] === "in" && Array.isArray(f[1]) && f[1][0] === "get" &&
               Array.isArray(f[2]) && f[2][0] === "literal") {
      values.set(f[1][1], f[2][1]);
    } else if (f[0] === "<=" && Array.isArray(f[1]) && f[1][0] === "length" &&
               Array.isArray(f[1][1]) && f[1][1][0] === "get") {
      lengths.set(f[1][1][1], f[2]);
    }
  };
  visit(filter);
  return {values, lengths};
}

const isGet = (e) => Array.isArray(e) && e[0] === "get" && e.length === 2;

// Every value that an "icon-image" expression can give for the features
// that pass the layer's filter.
function outcomes(expr, dom, layer) {
  if (typeof expr === "string") return [expr];
  if (typeof expr === "number") return [String(expr)];
  if (!Array.isArray(expr)) fail(`${layer}: unexpected icon-image ${expr}`);
  const [op, ...args] = expr;
  switch (op) {
    case "get": {
      const list = dom.values.get(args[0]);
      if (!list) fail(`${layer}: no filter bounds "${args[0]}"`);
      return list.map(String);
    }
    case "length": {
      if (!isGet(args[0])) fail(`${layer}: length of ${JSON.stringify(args)}`);
      const max = dom.lengths.get(args[0][1]);
      if (max === undefined) fail(`${layer}: no filter bounds the length`);
      return Array.from({length: max + 1}, (_, i) => String(i));
    }
    case "concat": {
      let acc = [""];
      for (const a of args) {
        const next = [];
        for (const head of acc) {
          for (const tail of outcomes(a, dom, layer)) next.push(head + tail);
        }
        acc = next;
      }
      return acc;
    }
    case "match": {
      const [input, ...rest] = args;
      const fallback = rest.pop();
      const out = [];
      const labels = [];
      for (let i = 0; i < rest.length; i += 2) {
        labels.push(...[].concat(rest[i]).map(String));
        out.push(...outcomes(rest[i + 1], dom, layer));
      }
      let other = outcomes(fallback, dom, layer);
      // A fallback that repeats the input gives only the values that no
      // label caught.
      if (JSON.stringify(fallback) === JSON.stringify(input)) {
        other = other.filter((v) => !labels.includes(v));
      }
      return out.concat(other);
    }
    case "case": {
      const out = [];
      for (let i = 1; i < args.length; i += 2) {
        out.push(...outcomes(args[i], dom, layer));
      }
      return out.concat(outcomes(args[args.length - 1], dom, layer));
    }
    case "step": {
      const out = outcomes(args[1], dom, layer);
      for (let i = 3; i < args.length; i += 2) {
        out.push(...outcomes(args[i], dom, layer));
      }
      return out;
    }
    default:
      fail(`${layer}: icon-image operator "${op}" is not understood`);
  }
}

const [layersPath, iconsPath] = process.argv.slice(2);
if (!layersPath || !iconsPath) {
  fail("usage: node layers.mjs <layers.json> <icons.txt>");
}

const list = mapFonts(layers("protomaps", night, {lang: "en"}));
if (list.length === 0 || list[0].type !== "background") {
  fail("the first layer is not the background");
}
for (const layer of list.slice(1)) {
  if (layer.source !== "protomaps") {
    fail(`${layer.id} does not draw from the source "protomaps"`);
  }
}
const named = new Set();
fontsOf(list, named);
for (const f of named) {
  if (!fonts.has(f)) fail(`the layers name the font "${f}"`);
}

const icons = new Set();
for (const layer of list) {
  const image = layer.layout && layer.layout["icon-image"];
  if (image === undefined) continue;
  for (const name of outcomes(image, domains(layer.filter), layer.id)) {
    if (name !== "") icons.add(name);
  }
}

writeFileSync(layersPath, JSON.stringify(list) + "\n");
writeFileSync(iconsPath, [...icons].sort().join("\n") + "\n");
