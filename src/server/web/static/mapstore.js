// The phone host's map downloads on the maps page: the host's offers by
// group, a region's map files on one card, downloads started by id, and
// their progress followed while any runs.
//
// Offers come from GET /api/device-maps; a start is POST /api/device-maps
// with the id both in the query and in a JSON body, because some phone web
// views drop request bodies.
const list = document.getElementById("map-offers");
const status = document.getElementById("mapstore-status");

// The map kinds by the order of a region card's rows, with their titles
// and purposes.
const kinds = {
  "road-light": ["Road map (light)", "Towns and all roads."],
  road: ["Road map (full)",
         "Every street, building and footpath. Needed for trails."],
  terrain: ["Terrain and contours",
            "Shaded relief and contour lines. Works on top of a road map."],
  overview: ["Main roads and highways",
             "A country's main roads and highways, for the big picture."],
};
const kindOrder = Object.keys(kinds);

// The page's own view of starts not yet seen in the host's report, by id:
// {state: "failed", error} after a refused start, {state: "downloading",
// once: true} after an accepted one.
const pending = new Map();
// The last state shown of each offer, for the announcements.
const seen = new Map();
let timer = 0;

// Decimal units: "1.2 GB" from 1e9 bytes, else whole megabytes.
export function sizeText(bytes) {
  bytes = Number(bytes) || 0;
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  return `${Math.round(bytes / 1e6)} MB`;
}

// An offer's name in messages: its label, and for a map file its kind.
export function offerName(o) {
  const label = o.label || o.id;
  return kinds[o.kind] ? `${label} ${kinds[o.kind][0].toLowerCase()}` : label;
}

// The offers with the page's pending states laid over the host's.
export function overlay(offers, pend) {
  return offers.map((o) => {
    const p = pend.get(o.id);
    if (!p) return o;
    if (p.state === "failed") {
      if (o.state !== "available") {
        pend.delete(o.id);
        return o;
      }
      return {...o, state: "failed", error: p.error};
    }
    // An accepted start shows once as downloading with nothing yet.
    pend.delete(o.id);
    return {...o, state: "downloading", have: 0};
  });
}

// The sections to draw: [{group, cards: [{title, offers}]}] in the host's
// order, a region's map files on one card ordered by kind.
export function arrange(offers) {
  const sections = [];
  const cards = new Map();
  for (const o of offers) {
    const group = o.group || "Other";
    let section = sections[sections.length - 1];
    if (!section || section.group !== group) {
      section = {group, cards: []};
      sections.push(section);
    }
    if (!kinds[o.kind]) {
      section.cards.push({title: o.label || o.id, offers: [o], single: true});
      continue;
    }
    const key = JSON.stringify([group, o.region || o.id]);
    let card = cards.get(key);
    if (!card || !section.cards.includes(card)) {
      card = {title: o.label || o.id, offers: []};
      cards.set(key, card);
      section.cards.push(card);
    }
    card.offers.push(o);
  }
  for (const s of sections) {
    for (const c of s.cards) {
      if (!c.single) {
        c.offers.sort((a, b) => kindOrder.indexOf(a.kind) -
                                kindOrder.indexOf(b.kind));
      }
    }
  }
  return sections;
}

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function say(text) {
  status.textContent = text;
}

async function start(o, button) {
  button.disabled = true;
  try {
    const r = await fetch(`/api/device-maps?id=${encodeURIComponent(o.id)}`, {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({id: o.id}),
    });
    if (r.ok) {
      pending.set(o.id, {state: "downloading"});
    } else {
      pending.set(o.id, {state: "failed", error: (await r.text()).trim()});
    }
  } catch (e) {
    pending.set(o.id, {state: "failed", error: String(e.message || e)});
  }
  load();
}

// Asks inside the card before a download over a metered connection: some
// phone web views show no dialog windows.
function askMetered(o, action, button) {
  const missing = Math.max(0, (Number(o.size) || 0) - (Number(o.have) || 0));
  const ask = el("div", "row");
  ask.append(el("span", "small",
                `You're on cellular or Low Data Mode. Download ${sizeText(missing)} anyway?`));
  const yes = el("button", "primary", "Download anyway");
  yes.type = "button";
  const no = el("button", "ghost", "Cancel");
  no.type = "button";
  ask.append(yes, no);
  action.replaceChildren(ask);
  yes.addEventListener("click", () => start(o, yes));
  no.addEventListener("click", () => {
    action.replaceChildren(...button);
  });
  yes.focus();
}

function actionFor(o) {
  const action = el("div", "row");
  const name = offerName(o);
  if (o.state === "downloading") {
    const bar = el("progress");
    bar.max = Math.max(1, Number(o.size) || 0);
    bar.value = Number(o.have) || 0;
    bar.setAttribute("aria-label", `Downloading ${name}`);
    const pct = o.size > 0 ? Math.floor(100 * o.have / o.size) : 0;
    action.append(bar, el("span", "small",
                          `${sizeText(o.have)} of ${sizeText(o.size)} · ${pct}%`));
  } else if (o.state === "ready") {
    const show = el("a", "", "Show map");
    show.href = `/maps?m=${encodeURIComponent(o.id)}`;
    action.append(el("span", "tag ok", "Ready"), show);
  } else {
    const parts = [];
    if (o.state === "failed") {
      parts.push(el("span", "small offer-error",
                    o.error ? `Download failed: ${o.error}` : "Download failed."));
    }
    const get = el("button", "primary",
                   o.state === "failed" ? "Try again" : "Download");
    get.type = "button";
    parts.push(get);
    if (o.offline) {
      get.disabled = true;
      parts.push(el("span", "small muted", "No internet connection."));
    }
    get.addEventListener("click", () => {
      if (o.metered) askMetered(o, action, parts);
      else start(o, get);
    });
    action.append(...parts);
  }
  return action;
}

function draw(offers) {
  if (offers.length === 0) {
    list.replaceChildren(el("p", "muted", "No maps to download yet."));
    return;
  }
  const out = [];
  for (const section of arrange(offers)) {
    out.push(el("h3", "", section.group));
    for (const card of section.cards) {
      const box = el("div", "card offer-card");
      box.append(el("strong", "", card.title));
      for (const o of card.offers) {
        const row = el("div", "");
        if (card.single) {
          row.append(el("p", "small muted tight", sizeText(o.size)));
        } else {
          const [title, purpose] = kinds[o.kind];
          row.append(el("p", "tight", title),
                     el("p", "small muted tight", `${purpose} ${sizeText(o.size)}`));
        }
        row.append(actionFor(o));
        box.append(row);
      }
      out.push(box);
    }
  }
  list.replaceChildren(...out);
}

// Announces each change of state once; a map that became ready while the
// page shows none is opened.
function announce(offers) {
  for (const o of offers) {
    const before = seen.get(o.id);
    seen.set(o.id, o.state);
    if (before === undefined || before === o.state) continue;
    const name = offerName(o);
    if (o.state === "ready") {
      say(`${name} is ready.`);
      if (before === "downloading" && !document.getElementById("map")) {
        location.href = `/maps?m=${encodeURIComponent(o.id)}`;
      }
    } else if (o.state === "failed") {
      say(`${name}: download failed.`);
    } else if (o.state === "downloading") {
      say(`Downloading ${name}.`);
    }
  }
}

async function load() {
  let offers;
  try {
    const r = await fetch("/api/device-maps");
    if (!r.ok) throw new Error(`HTTP ${r.status}`);
    offers = overlay((await r.json()).offers || [], pending);
  } catch {
    say("Could not reach Brindlemarsh.");
    return;
  }
  announce(offers);
  draw(offers);
  if (offers.some((o) => o.state === "downloading") && !timer) {
    timer = setTimeout(() => {
      timer = 0;
      load();
    }, 2000);
  }
}

if (list) load();
