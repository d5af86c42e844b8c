// The mesh radio's pages: the radio row and the conversation list on
// /messages, and one conversation's bubbles with the compose form on
// /messages/{conv}. Both reload every 2 s; nothing is kept in the browser.
import {call, el, fill, say, utf8Length} from "./messaging.js";

// The mesh endpoints read a POST's fields from its JSON body only.
const post = (url, fields = null) =>
  call("POST", url, fields, {query: false});
const get = (url) => call("GET", url);

const SVG = "http://www.w3.org/2000/svg";

// The glyph of a conversation row: a channel sign or a person.
function glyph(channel) {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "icon");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  const shapes = channel ?
      [["path", {d: "M9 4 7 20M17 4l-2 16M4 9h16M3 15h16"}]] :
      [["circle", {cx: "12", cy: "8", r: "4"}],
       ["path", {d: "M4 21a8 8 0 0 1 16 0"}]];
  for (const [tag, attrs] of shapes) {
    const s = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs)) s.setAttribute(k, v);
    svg.append(s);
  }
  return svg;
}

function subLine(c) {
  if (c.last) return c.last;
  if (c.channel) return "Channel";
  if (c.hops === 0) return "Direct";
  if (c.hops > 0) return `${c.hops} hops`;
  return "Contact";
}

function startList() {
  const $ = (id) => document.getElementById(id);
  const error = $("radio-error");
  const button = $("radio-act");
  let state = null;

  function drawState(st) {
    state = st;
    let name = "No radio connected";
    if (st.connected) name = st.self ? st.self.name : "Connected";
    else if (st.connecting) name = "Connecting…";
    $("radio-name").textContent = name;
    let sub = "Turn the radio on and keep it near you.";
    if (st.connected) sub = st.device || "";
    else if (st.scanning) sub = "Looking for MeshCore radios…";
    $("radio-sub").textContent = sub;
    button.textContent =
        st.connected ? "Disconnect" : st.scanning ? "Stop" : "Find radios";
    button.className = st.connected || st.scanning ? "ghost" : "primary";
    button.disabled = Boolean(st.connecting);
    $("radio").dataset.connected = String(Boolean(st.connected));
    say(error, st.error);
    const found = st.connected || st.connecting ? [] : st.found || [];
    fill($("found"), found.map((d) => el("li", {class: "row"},
        el("span", {class: "grow"},
           el("strong", {text: d.name || "MeshCore radio"}), el("br"),
           el("span", {class: "small muted", text: `Signal ${d.rssi} dBm`})),
        el("button", {type: "button", text: "Connect",
                      onclick: () => act(() => post("/api/mesh/connect",
                                                    {id: d.id}))}))));
    $("found").hidden = found.length === 0;
  }

  function drawConvs(convs) {
    if (!convs.length) return;
    fill($("convs"), convs.map((c) => el("li", {},
        el("a", {class: "row-link conv-row",
                 href: `/messages/${encodeURIComponent(c.id)}`},
           glyph(c.channel),
           el("span", {class: "grow"}, el("strong", {text: c.name}), el("br"),
              el("span", {class: "small muted", text: subLine(c)})),
           c.unread > 0 ? el("span", {class: "tag", text: String(c.unread)}) :
                          null))));
  }

  async function load() {
    try {
      const answer = await get("/api/mesh");
      drawState(answer.state);
      drawConvs(answer.conversations);
    } catch (e) {
      say(error, e.message);
    }
  }

  async function act(request) {
    try {
      await request();
    } catch (e) {
      say(error, e.message);
      return;
    }
    await load();
  }

  button.addEventListener("click", () => {
    if (!state) return;
    if (state.connected) {
      act(() => post("/api/mesh/disconnect"));
    } else {
      act(() => post("/api/mesh/scan", {on: !state.scanning}));
    }
  });

  load();
  setInterval(load, 2000);
}

function startConversation(main) {
  const $ = (id) => document.getElementById(id);
  const conv = main.dataset.conv;
  const limit = Number(main.dataset.max) || 160;
  const text = $("text");
  const sendButton = $("send");
  const count = $("count");
  const sendError = $("send-error");

  const localTime = (iso) => new Date(iso).toLocaleString(undefined, {
    month: "short", day: "numeric", hour: "2-digit", minute: "2-digit",
  });

  function bubble(m) {
    let meta = localTime(m.time);
    if (m.out) meta += ` · ${m.status || ""}`;
    else if (m.snr) meta += ` · SNR ${m.snr}`;
    return el("li", {class: m.out ? "bubble out" : "bubble"},
              !m.out && m.from ? el("strong", {class: "small", text: m.from}) :
                                 null,
              el("p", {text: m.text}),
              el("p", {class: "small tight meta", text: meta}));
  }

  async function load() {
    let answer;
    try {
      answer = await get(`/api/mesh/messages?conv=${encodeURIComponent(conv)}`);
    } catch (e) {
      return;  // the next load tries again
    }
    const list = $("bubbles");
    if (!answer.messages.length) {
      fill(list, [el("li", {id: "empty", class: "muted",
                            text: "No messages yet."})]);
    } else {
      fill(list, answer.messages.map(bubble));
      list.lastElementChild.scrollIntoView({block: "nearest"});
    }
    const connected = Boolean(answer.state.connected);
    text.disabled = !connected;
    sendButton.disabled = !connected;
    text.placeholder = connected ? "Message" : "Connect a radio to send";
  }

  function drawCount() {
    const n = utf8Length(text.value);
    count.textContent = n === 0 ? "" : `${n} of ${limit} bytes`;
    count.className = n > limit ? "small tight offer-error" : "small tight muted";
  }
  text.addEventListener("input", drawCount);

  $("compose").addEventListener("submit", async (ev) => {
    ev.preventDefault();
    const message = text.value.trim();
    if (!message) return;
    say(sendError, "");
    try {
      await post("/api/mesh/send", {conv, text: message});
      text.value = "";
      drawCount();
      await load();
    } catch (e) {
      say(sendError, e.message);
    }
  });

  load();
  setInterval(load, 2000);
}

const conversation = document.querySelector("main.conversation");
if (conversation) {
  startConversation(conversation);
} else if (document.getElementById("radio-act")) {
  startList();
}
