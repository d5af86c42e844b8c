// The chat page: picks the model, asks one question at a time and shows
// the answer as it streams in. The conversation lives only in this page's
// memory; nothing is stored on the server or in the browser, and a reload
// starts over.
//
// The answer is read from POST /api/chat as one JSON object a line: "via"
// (which model answers; "online" or, when the offline model takes over,
// "fallback"), "sources", the text pieces "t", then "done" or "error".

import {bubble, render, showFooter} from "./answer.js";
import {initOffers, showOffers} from "./offers.js";
import {initOnline, loadOnline} from "./online.js";

const $ = (id) => document.getElementById(id);

const log = $("log");
const form = $("form");
const input = $("input");
const send = $("send");
const select = $("model");
const librarySwitch = $("library");
const sheet = $("sheet");
const inApp = $("offers") !== null;
const welcome = $("welcome").cloneNode(true);

let messages = [];   // {"role", "content"}, newest last
let about = null;    // {"book", "path"} of the page asked about
let abort = null;    // the streaming answer's abort handle

const chip = $("pagechip");
if (chip) about = {book: chip.dataset.book, path: chip.dataset.path};

function make(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function showNotice(text) {
  const notice = $("notice");
  notice.hidden = !text;
  if (text) $("notice-text").textContent = text;
}

function option(value, text, disabled, online) {
  const o = make("option", "", text);
  o.value = value;
  o.disabled = disabled;
  if (online) o.dataset.online = "1";
  return o;
}

function selected() {
  const o = select.selectedOptions[0];
  return o && !o.disabled ? o : null;
}

// Loads the model list into the selector, keeping the selected model
// unless online AI was just turned on.
async function loadModels() {
  let answer;
  try {
    const r = await fetch("/api/models");
    if (!r.ok) throw new Error(await r.text());
    answer = await r.json();
  } catch {
    showNotice("Could not reach Brindlemarsh.");
    return;
  }
  const before = select.value;
  const hadOnline = !!select.querySelector("option[data-online]");
  select.replaceChildren();
  const chat = (answer.models || []).filter((m) => m.role === "chat");
  const local = chat.filter((m) => !m.online);
  const online = chat.filter((m) => m.online);
  if (local.length) {
    const group = make("optgroup");
    group.label = `On this ${inApp ? "device" : "computer"}`;
    for (const m of local) {
      let text = m.label || m.ollama;
      if (m.source === "huggingface") text += " · Hugging Face · not checked";
      if (!m.usable) text += ` (${m.problem})`;
      group.append(option(m.ollama, text, !m.usable, false));
    }
    select.append(group);
  }
  if (online.length) {
    const group = make("optgroup");
    group.label = "Online (sends data over the internet)";
    for (const m of online) {
      group.append(option(m.ollama, `${m.label} (${m.ollama})`, false, true));
    }
    select.append(group);
  }
  const enabled = [...select.options].filter((o) => !o.disabled);
  const justOnline = online.length > 0 && !hadOnline;
  const pick = (!justOnline && enabled.find((o) => o.value === before)) ||
               enabled.find((o) => o.dataset.online) || enabled[0];
  select.selectedIndex = pick ? pick.index : -1;

  if (answer.notice) {
    showNotice(answer.notice);
  } else if (answer.error) {
    showNotice(`${answer.error}. Start Ollama, then reload this page.`);
  } else if (!pick) {
    showNotice(inApp ? "No AI model on this device yet. Get one below."
                     : "No catalogue chat model is installed. Run: " +
                           "brindlemarsh models");
  } else {
    showNotice("");
  }
  if (inApp) {
    const offers = answer.offers || [];
    showOffers(offers, !!pick);
    if (!pick && offers.length && !sheet.open) openSheet();
  }
}

function busy(yes) {
  send.setAttribute("aria-label", yes ? "Stop" : "Send");
  send.querySelector(".send").toggleAttribute("hidden", yes);
  send.querySelector(".stop").toggleAttribute("hidden", !yes);
}

// Reads the reply stream line by line, handing each object to onLine.
async function readLines(response, onLine) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = "";
  for (;;) {
    const {done, value} = await reader.read();
    buffered += decoder.decode(value || new Uint8Array(), {stream: !done});
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      if (line.trim()) onLine(JSON.parse(line));
    }
    if (done) break;
  }
  if (buffered.trim()) onLine(JSON.parse(buffered));
}

async function ask(question) {
  const handle = new AbortController();
  abort = handle;
  busy(true);
  // This question's conversation: New chat starts another one, which a
  // stopped answer of this one must not reach.
  const convo = messages;
  convo.push({role: "user", content: question});
  bubble("user", question);
  const b = bubble("assistant thinking",
                   about ? "Reading the page"
                         : librarySwitch.checked ? "Searching the library"
                                                 : "Thinking");
  let reply = "";
  let sources = null;
  let badge = null;
  let offline = null;
  try {
    const o = selected();
    const request = {
      model: o ? o.value : "",
      messages: convo,
      library: librarySwitch.checked,
      online: !!(o && o.dataset.online),
    };
    if (about) request.page = about;
    const r = await fetch("/api/chat", {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify(request),
      signal: handle.signal,
    });
    if (!r.ok) throw new Error(await r.text());
    await readLines(r, (line) => {
      if (line.via && line.via.online) {
        badge = make("p", "badge-online", line.via.label || "Online");
        b.before(badge);
      } else if (line.via && line.via.fallback) {
        badge?.remove();
        badge = null;
        let text = "Offline answer";
        if (line.via.label) text += ` (${line.via.label})`;
        offline = make("p", "badge-offline",
                       `${text}: ${line.via.fallback}.`);
        b.after(offline);
      } else if ("sources" in line) {
        sources = line.sources;
      } else if ("t" in line) {
        b.classList.remove("thinking");
        reply += line.t;
        render(b, reply);
      } else if ("error" in line) {
        throw new Error(line.error);
      }
    });
    convo.push({role: "assistant", content: reply});
    showFooter(offline || b, sources, question, reply);
  } catch (e) {
    b.classList.remove("thinking");
    if (handle.signal.aborted) {
      if (reply) {
        convo.push({role: "assistant", content: reply});
      } else {
        render(b, "Stopped.");
        convo.pop();
      }
      (offline || b).after(make("p", "badge-offline", "Stopped"));
    } else {
      b.classList.add("error");
      b.textContent = `Error: ${String(e.message).trim()}`;
      convo.pop();
    }
  } finally {
    if (abort === handle) abort = null;
    busy(false);
    input.focus();
  }
}

// The text area grows with its content up to four lines.
function grow() {
  input.style.height = "auto";
  const line = parseFloat(getComputedStyle(input).lineHeight) || 24;
  input.style.height = `${Math.min(input.scrollHeight, 4 * line + 24)}px`;
}

function submit(text) {
  text = text.trim();
  if (!text || abort || !selected()) return;
  input.value = "";
  grow();
  ask(text);
}

form.addEventListener("submit", (e) => {
  e.preventDefault();
  if (abort) {
    abort.abort();
    return;
  }
  submit(input.value);
});
input.addEventListener("keydown", (e) => {
  if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
    e.preventDefault();
    form.requestSubmit();
  }
});
input.addEventListener("input", grow);
log.addEventListener("click", (e) => {
  const quick = e.target.closest(".quick button");
  if (quick) submit(quick.textContent);
});

$("clear").addEventListener("click", () => {
  abort?.abort();
  messages = [];
  log.replaceChildren(welcome.cloneNode(true));
  input.focus();
});

$("pagechip-x")?.addEventListener("click", () => {
  about = null;
  $("pagechip").remove();
  input.placeholder = "Ask anything…";
  history.replaceState(null, "", "/chat");
  input.focus();
});

// The sheet: a modal dialog that gives the focus back when it closes.
let opener = null;
function openSheet() {
  opener = document.activeElement;
  sheet.showModal();
  $("sheet-close").focus();
}
function closeSheet() {
  if (!sheet.open) return;
  sheet.close();
  opener?.focus?.();
}
$("settings-open").addEventListener("click", openSheet);
$("sheet-close").addEventListener("click", closeSheet);
sheet.addEventListener("cancel", (e) => {
  e.preventDefault();
  closeSheet();
});
sheet.addEventListener("click", (e) => {
  // A click on the scrim lands on the dialog itself, outside its box.
  if (e.target !== sheet) return;
  const box = sheet.getBoundingClientRect();
  if (e.clientX < box.left || e.clientX > box.right || e.clientY < box.top ||
      e.clientY > box.bottom) {
    closeSheet();
  }
});

window.addEventListener("brm-models-changed", loadModels);
if (inApp) initOffers(loadModels);
if ($("online-toggle")) initOnline(loadModels);

async function start() {
  await loadModels();
  const q = new URLSearchParams(location.search).get("q");
  if (q !== null) {
    history.replaceState(null, "", "/chat");
    if (selected()) {
      submit(q);
    } else {
      input.value = q;
      grow();
    }
  } else {
    input.focus();
  }
  if ($("online-toggle")) loadOnline();
}

start();
