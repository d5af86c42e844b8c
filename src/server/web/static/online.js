// The online AI panel of the chat page (desktop only): shows whether online
// AI is on, with which provider and model, what it sends where, and turns
// it on or off. The settings live on the server; keys never reach the
// page, only whether a provider has one.

const $ = (id) => document.getElementById(id);

let current = null;       // the last answer of GET or POST /api/online
let changed = () => {};   // called after a change (the model list reloads)

const bare = (label) => label.replace(/^Online: /, "");

function provider(id) {
  return (current.providers || []).find((p) => p.id === id);
}

// Shows what the selected provider and model would mean.
function evaluate() {
  if (!current) return;
  const id = $("online-provider").value;
  const p = provider(id);
  $("online-disclosure").textContent = p ? p.disclosure : current.disclosure;
  const key = $("online-key");
  key.hidden = !p || p.has_key;
  if (p && !p.has_key) {
    key.textContent = `No API key for ${bare(p.label)}. Run: brindlemarsh ` +
                      `online set-key ${p.id}`;
  }
  $("online-on").hidden = current.enabled && id === current.provider &&
                          $("online-model").value.trim() === current.model;
}

function show(s) {
  current = s;
  $("online-toggle").textContent = `Online AI: ${s.enabled ? "on" : "off"}`;
  let state = "Off. Brindlemarsh uses only models on this computer.";
  if (s.enabled) {
    state = `On. ${s.label}, model ${s.model}.`;
    if (s.problem) state += ` Not ready: ${s.problem}.`;
  }
  $("online-state").textContent = state;
  const select = $("online-provider");
  select.replaceChildren(...(s.providers || []).map((p) => {
    const o = document.createElement("option");
    o.value = p.id;
    o.textContent = bare(p.label);
    return o;
  }));
  select.value = s.provider;
  $("online-model").value = s.model;
  $("online-off").hidden = !s.enabled;
  evaluate();
}

async function post(body) {
  try {
    const r = await fetch("/api/online", {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify(body),
    });
    if (!r.ok) throw new Error(await r.text());
    show(await r.json());
    changed();
  } catch (e) {
    $("online-state").textContent =
        `Could not change the setting: ${String(e.message).trim()}`;
  }
}

function open(yes) {
  $("online-panel").hidden = !yes;
  $("online-toggle").setAttribute("aria-expanded", String(yes));
}

// Loads the settings; a failure leaves the panel as it is (offline use
// does not need it).
export async function loadOnline() {
  try {
    const r = await fetch("/api/online");
    if (r.ok) show(await r.json());
  } catch {
    // ignored: the panel stays empty
  }
}

export function initOnline(onChanged) {
  changed = onChanged;
  $("online-provider").addEventListener("change", () => {
    if (!current) return;
    const id = $("online-provider").value;
    $("online-model").value = id === current.provider
        ? current.model
        : (provider(id)?.default_model ?? "");
    evaluate();
  });
  $("online-model").addEventListener("input", evaluate);
  $("online-on").addEventListener("click", () => post({
    enabled: true,
    acknowledged: true,
    provider: $("online-provider").value,
    model: $("online-model").value.trim(),
  }));
  $("online-off").addEventListener(
      "click", () => post({enabled: false, acknowledged: false}));
  $("online-toggle").addEventListener(
      "click", () => open($("online-panel").hidden));
  $("online-close").addEventListener("click", () => open(false));
}
