// The RockBLOCK page: the modem and its serial port, the device's own
// serial, the contacts, and the messages with a quote before every send.
// The state is read every 3 s; the reads never start a satellite session.
import {call, el, fill, say, shortTime} from "./messaging.js";

const root = document.getElementById("rockblock");
if (root) start();

function start() {
  const $ = (id) => document.getElementById(id);
  const modemError = $("modem-error");
  const sendError = $("send-error");
  const contactError = $("contact-error");
  const quoteRow = $("quote");
  let status = null;

  const hideQuote = () => {
    quoteRow.hidden = true;
  };

  function drawStatus(st) {
    status = st;
    const connected = st.state === "connected";
    $("modem-state").textContent =
        connected ? "Connected" : "No RockBLOCK connected";
    $("modem-device").textContent = st.device || "";
    $("modem-act").textContent = connected ? "Disconnect" : "Connect";
    if (st.error) say(modemError, st.error);
    const contacts = st.contacts || [];
    if (!contacts.length) {
      fill($("contacts"), [el("li", {class: "muted", text: "No contacts yet."})]);
    } else {
      fill($("contacts"), contacts.map((c) => el("li", {class: "row"},
          el("span", {class: "grow"}, el("strong", {text: c.name}), " ",
             el("span", {class: "muted", text: c.serial})),
          el("button", {type: "button", class: "ghost", text: "Remove",
                        "aria-label": `Remove ${c.name}`,
                        onclick: () => removeContact(c.serial)}))));
    }
    fill($("contact-names"),
         contacts.map((c) => el("option", {value: c.name})));
    let busy = "";
    if (st.busy === "sending") busy = "Sending…";
    if (st.busy === "checking") busy = "Checking…";
    $("busy").textContent = busy;
    $("counters").textContent =
        `SBD sessions ${st.sessions || 0} · bad frames ${st.bad_frames || 0}`;
  }

  function who(m) {
    const name = m.name || m.peer || "Unknown RockBLOCK";
    return m.out ? `To ${name}` : name;
  }

  function drawMessages(messages) {
    if (!messages.length) {
      fill($("messages"), [el("li", {class: "muted", text: "No messages yet."})]);
      return;
    }
    fill($("messages"), messages.map((m) => {
      const meta = [shortTime(m.time)];
      if (m.out && m.state) meta.push(m.state);
      if (m.out && m.cost) meta.push(m.cost);
      if (m.incomplete) meta.push("incomplete: some parts never came");
      return el("li", {class: m.out ? "bubble out" : "bubble"},
                el("strong", {class: "small", text: who(m)}),
                el("p", {class: "tight", text: m.text}),
                el("p", {class: "small tight meta", text: meta.join(" · ")}));
    }));
  }

  async function load() {
    try {
      const [st, list] = await Promise.all([
        call("GET", "/api/rockblock"), call("GET", "/api/rockblock/messages"),
      ]);
      drawStatus(st);
      drawMessages(list.messages);
    } catch (e) {
      say(modemError, e.message);
    }
  }

  async function loadPorts() {
    const chooser = $("port");
    const keep = chooser.value || chooser.dataset.saved ||
                 (status && status.device) || "";
    try {
      const {ports} = await call("GET", "/api/rockblock/ports");
      fill(chooser, ports.map((p) => el("option", {value: p, text: p})));
      if (ports.includes(keep)) chooser.value = keep;
      if (!ports.length) {
        say(modemError,
            "No serial ports found. Plug the RockBLOCK in and tap Refresh.");
      }
    } catch (e) {
      say(modemError, e.message);
    }
  }

  // Runs a request whose failure belongs in line; success clears the line.
  // The state is loaded again either way.
  async function act(line, request) {
    try {
      await request();
      say(line, "");
    } catch (e) {
      say(line, e.message);
    }
    await load();
  }

  $("modem-act").addEventListener("click", () => act(modemError, () =>
    status && status.state === "connected" ?
        call("POST", "/api/rockblock/disconnect") :
        call("POST", "/api/rockblock/connect", {device: $("port").value})));
  $("ports-refresh").addEventListener("click", loadPorts);
  $("own-save").addEventListener("click", () => act(modemError, () =>
    call("POST", "/api/rockblock/settings",
         {own_serial: $("own-serial").value.trim()})));
  $("check").addEventListener("click", () =>
    act(modemError, () => call("POST", "/api/rockblock/check")));

  $("contact-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    act(contactError, async () => {
      await call("POST", "/api/rockblock/contacts", {
        name: $("contact-name").value.trim(),
        serial: $("contact-serial").value.trim(),
      });
      $("contact-name").value = "";
      $("contact-serial").value = "";
    });
  });
  function removeContact(serial) {
    act(contactError, () => call(
        "DELETE", `/api/rockblock/contacts/${encodeURIComponent(serial)}`));
  }

  const fields = () => ({to: $("to").value.trim(), text: $("text").value});

  $("send-form").addEventListener("submit", async (ev) => {
    ev.preventDefault();
    try {
      const {quote} = await call("POST", "/api/rockblock/send", fields());
      const to = quote.name ? `${quote.name} (${quote.to})` : quote.to;
      const parts = quote.parts === 1 ? "part" : "parts";
      $("quote-text").textContent =
          `Send ${quote.bytes} bytes in ${quote.parts} ${parts} to ${to}? ` +
          `This costs ${quote.cost}. Not encrypted; it passes through ` +
          "Iridium and Ground Control.";
      quoteRow.hidden = false;
      say(sendError, "");
      $("quote-send").focus();
    } catch (e) {
      hideQuote();
      say(sendError, e.message);
    }
  });
  $("quote-send").addEventListener("click", async () => {
    try {
      await call("POST", "/api/rockblock/send", {...fields(), confirm: true});
      $("text").value = "";
      say(sendError, "");
    } catch (e) {
      say(sendError, e.message);
    }
    hideQuote();
    await load();
  });
  $("quote-cancel").addEventListener("click", hideQuote);
  // A changed message is always quoted again.
  $("to").addEventListener("input", hideQuote);
  $("text").addEventListener("input", hideQuote);

  loadPorts();
  load();
  setInterval(load, 3000);
}
