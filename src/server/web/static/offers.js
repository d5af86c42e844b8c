// The host's model downloads on the chat page, in an embedding phone app:
// the area "Models on this device" in the sheet lists the host's offers
// with their state and starts a download (asking first on mobile data).
// The host does the download itself; this page only asks for it and shows
// what the host reports with the model list.

const $ = (id) => document.getElementById(id);

function make(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Sizes as the offers show them: "1.2 GB", "350 MB".
export function size(bytes) {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  return `${Math.round(bytes / 1e6)} MB`;
}

const last = {offers: [], selected: false};
// The state last announced, per offer id.
const announced = new Map();
// What this page set right after it asked for a download, per offer id,
// until the host reports something new.
const overrides = new Map();
let asking = null;     // the offer whose mobile-data question is open
let userOpen = null;   // the user's own choice with the toggle, if any
let wasDownloading = false;
let reloadTimer = 0;
let reloadList = () => {};

// reload loads the chat page's model list again (which calls showOffers).
export function initOffers(reload) {
  reloadList = reload;
  $("offers-toggle").addEventListener("click", () => {
    userOpen = $("offers-body").hidden;
    draw();
  });
}

// Draws the area for the host's offers; selected tells whether the chat
// has a model to use.
export function showOffers(offers, selected) {
  last.offers = offers.map((o) => {
    const mine = overrides.get(o.id);
    return mine ? {...o, ...mine} : o;
  });
  last.selected = selected;
  for (const [id, mine] of overrides) {
    const o = offers.find((x) => x.id === id);
    if (!o || o.state !== "available" || mine.state === "downloading") {
      overrides.delete(id);
    }
  }
  announce();
  draw();
  const downloading = last.offers.some((o) => o.state === "downloading");
  if (downloading) {
    if (!wasDownloading) window.brmDownloads?.check();
    if (!reloadTimer) {
      reloadTimer = setTimeout(() => {
        reloadTimer = 0;
        reloadList();
      }, 2000);
    }
  }
  wasDownloading = downloading;
}

function announce() {
  const lines = [];
  for (const o of last.offers) {
    const before = announced.get(o.id);
    announced.set(o.id, o.state);
    if (before === undefined || before === o.state) continue;
    if (o.state === "ready") lines.push(`${o.label} is ready.`);
    if (o.state === "failed") lines.push(`${o.label}: download failed.`);
    if (o.state === "downloading") lines.push(`Downloading ${o.label}.`);
  }
  if (lines.length) $("offers-status").textContent = lines.join(" ");
}

function draw() {
  const offers = last.offers;
  $("offers").hidden = offers.length === 0;
  const ready = last.selected || offers.some((o) => o.state === "ready");
  const downloading = offers.some((o) => o.state === "downloading");
  const body = $("offers-body");
  const toggle = $("offers-toggle");
  toggle.hidden = !ready;
  $("offers-title").hidden = ready;
  $("offers-intro").hidden = ready;
  $("offers-add").hidden = !ready;
  body.hidden = ready && !(userOpen ?? downloading);
  toggle.setAttribute("aria-expanded", String(!body.hidden));
  $("offers-count").textContent = downloading
      ? "Downloading"
      : `${offers.filter((o) => o.state === "ready").length} ready`;
  $("offers-list").replaceChildren(
      ...offers.map((o, i) => card(o, i, ready)));
}

function card(o, i, ready) {
  const li = make("li", i === 0 && !ready ? "card offer primary-offer" : "card offer");
  li.append(make("strong", "", o.label));
  li.append(make("p", "small muted tight",
                 `${size(o.size)} · ${
                     i === 0 ? "Small and fast. Works on any phone."
                             : "Better answers. Needs more space."}`));
  if (o.note) li.append(make("p", "small muted tight", o.note));
  if (o.state === "downloading") {
    const bar = make("progress");
    bar.max = o.size || 1;
    bar.value = o.have;
    bar.setAttribute("aria-label", `Downloading ${o.label}`);
    const pct = o.size ? Math.floor((100 * o.have) / o.size) : 0;
    li.append(bar, make("p", "small tight",
                        `${size(o.have)} of ${size(o.size)} · ${pct}%`));
  } else if (o.state !== "ready" && asking === o.id && o.metered &&
             !o.offline) {
    li.append(make("p", "small",
                   `You're on cellular or Low Data Mode. Download ${
                       size(o.size - o.have)} anyway?`));
    const go = make("button", "primary", "Download anyway");
    go.type = "button";
    go.addEventListener("click", () => {
      asking = null;
      start(o.id, go);
    });
    const no = make("button", "ghost", "Cancel");
    no.type = "button";
    no.addEventListener("click", () => {
      asking = null;
      draw();
    });
    const row = make("div", "row");
    row.append(go, no);
    li.append(row);
  } else if (o.state === "ready") {
    li.append(make("span", "tag ok", i === 0 ? "Built in" : "Ready"));
  } else {
    if (o.state === "failed") {
      li.append(make("p", "small offer-error",
                     "Download failed" + (o.error ? `: ${o.error}` : ".")));
    }
    const b = make("button", i === 0 && !ready ? "primary" : "",
                   o.state === "failed" ? "Try again" : "Download");
    b.type = "button";
    b.disabled = !!o.offline;
    b.addEventListener("click", () => {
      if (o.metered) {
        asking = o.id;
        draw();
        [...document.querySelectorAll("#offers-list button")]
            .find((x) => x.textContent === "Download anyway")?.focus();
        return;
      }
      start(o.id, b);
    });
    li.append(b);
    if (o.offline) {
      li.append(make("p", "small muted tight",
                     "No internet connection. Copy the file in through the " +
                         "Files app instead."));
    }
  }
  return li;
}

// Asks the host to fetch the offer. A phone web view may drop a POST's
// body, so the id goes in the query as well.
async function start(id, button) {
  button.disabled = true;
  try {
    const r = await fetch(`/api/device-models?id=${encodeURIComponent(id)}`, {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({id}),
    });
    if (r.ok) {
      overrides.set(id, {state: "downloading", have: 0});
    } else {
      overrides.set(id, {state: "failed", error: (await r.text()).trim()});
    }
  } catch (e) {
    overrides.set(id, {state: "failed", error: String(e.message).trim()});
  }
  reloadList();
}
