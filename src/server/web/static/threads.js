// The Messages page: one thread per contact over every link, the contact
// form, the link picker with each link's notice and readiness, the byte
// count with the link's cost, and sending (RockBLOCK only after a quote).
import {call, el, fill, say, shortTime, utf8Length} from "./messaging.js";

const root = document.getElementById("threads");
if (root) start();

function start() {
  const $ = (id) => document.getElementById(id);
  const listError = $("list-error");
  const sendError = $("send-error");
  const contactError = $("contact-error");
  const text = $("text");
  const picker = $("link");
  const quoteRow = $("quote");

  let threads = [];
  let contacts = [];
  let links = [];
  let selected = "";   // the chosen thread's contact name, in lower case
  let editing = null;  // the stored name being edited; "" for a new contact
  let quoteSeq = 0;    // the newest cost request; older answers are dropped
  let quoteTimer = 0;
  let cost = null;     // the last cost shown: {key, text}

  const lower = (s) => (s || "").toLowerCase();
  const linkOf = (name) => links.find((l) => l.name === name);
  const labelOf = (name) => (linkOf(name) || {}).label || name;

  // Threads with messages, newest last message first, then the stored
  // contacts that have none.
  function rows() {
    const withMessages = threads.filter((t) => t.messages.length)
        .sort((a, b) => lastTime(b) - lastTime(a));
    const seen = new Set(withMessages.map((t) => lower(t.contact.name)));
    const rest = contacts.filter((c) => !seen.has(lower(c.name)))
        .map((c) => ({contact: c, messages: []}));
    return withMessages.concat(rest);
  }
  function lastTime(t) {
    return new Date(t.messages[t.messages.length - 1].time).getTime();
  }

  function current() {
    return rows().find((t) => lower(t.contact.name) === selected) || null;
  }
  function stored(name) {
    return contacts.find((c) => lower(c.name) === lower(name)) || null;
  }

  function drawList() {
    const all = rows();
    if (!all.length) {
      fill($("thread-list"), [el("li", {class: "muted", text: "No contacts yet."})]);
      return;
    }
    fill($("thread-list"), all.map((t) => {
      const last = t.messages[t.messages.length - 1];
      const key = lower(t.contact.name);
      return el("li", {},
          el("button", {type: "button", class: "row-link thread-row",
                        "aria-current": key === selected ? "true" : null,
                        onclick: () => choose(key)},
             el("span", {class: "grow"},
                el("strong", {text: t.contact.name}), el("br"),
                el("span", {class: "small muted",
                            text: last ? last.text : "No messages yet"})),
             el("span", {class: "small muted",
                         text: last ? shortTime(last.time) : ""})));
    }));
  }

  function choose(key) {
    if (key !== selected) {
      text.value = "";
      quoteRow.hidden = true;
      say(sendError, "");
    }
    selected = key;
    draw();
  }

  function drawThread() {
    const t = current();
    $("thread").hidden = !t;
    if (!t) return;
    const name = t.contact.name;
    $("thread-h").textContent = name;
    $("thread-edit").textContent = stored(name) ? "Edit contact" : "Add as contact";
    if (!t.messages.length) {
      fill($("bubbles"), [el("li", {class: "muted", text: "No messages yet."})]);
    } else {
      fill($("bubbles"), t.messages.map((m) => {
        const out = m.dir === "out";
        const meta = [shortTime(m.time), labelOf(m.link)];
        if (out && m.state) meta.push(m.state);
        return el("li", {class: out ? "bubble out" : "bubble"},
                  el("strong", {class: "small", text: out ? `To ${name}` : name}),
                  el("p", {class: "tight", text: m.text}),
                  el("p", {class: "small tight meta", text: meta.join(" · ")}));
      }));
    }
    drawPicker(t.contact);
  }

  // The links for which the contact has an address; the previous choice
  // stays when still listed, else the first ready one is picked.
  function drawPicker(contact) {
    const usable = links.filter((l) => contact[l.name]);
    const before = picker.value;
    fill(picker, usable.map((l) => el("option", {
      value: l.name, text: l.ready ? l.label : `${l.label} (locked)`,
    })));
    if (usable.some((l) => l.name === before)) {
      picker.value = before;
    } else {
      const first = usable.find((l) => l.ready) || usable[0];
      if (first) picker.value = first.name;
    }
    picker.hidden = !usable.length;
    $("link-label").hidden = !usable.length;
    $("no-link").hidden = usable.length > 0;
    drawLink();
  }

  function drawLink() {
    const link = linkOf(picker.value);
    for (const n of document.querySelectorAll(".notice[data-link]")) {
      n.hidden = !link || n.dataset.link !== link.name;
    }
    const locked = $("locked");
    locked.hidden = !link || link.ready;
    if (link && !link.ready) {
      $("locked-why").textContent = link.why || "";
      const a = $("locked-page");
      a.hidden = !link.page;
      if (link.page) {
        a.href = link.page;
        a.textContent = `Open the ${link.label} page`;
      }
    }
    $("send").textContent = link && link.name === "rockblock" ? "Send…" : "Send";
    drawCount(false);
  }

  function limitOf(link) {
    return link.max_bytes * link.max_parts;
  }

  // The count line and the Send button; ask fetches the cost after a pause.
  function drawCount(ask) {
    const link = linkOf(picker.value);
    const n = utf8Length(text.value);
    const count = $("count");
    if (!link) {
      count.textContent = "";
      $("send").disabled = true;
      return;
    }
    const limit = limitOf(link);
    const over = n > limit;
    let line = `${over ? "Too long: " : ""}${n} / ${limit} bytes`;
    if (link.max_parts > 1) {
      line += ` (${link.max_parts} parts of ${link.max_bytes} bytes)`;
    }
    const key = `${link.name}\n${text.value}`;
    count.textContent = cost && cost.key === key ? `${line} · ${cost.text}` : line;
    count.dataset.base = line;
    $("send").disabled = !link.ready || n === 0 || over;
    if (!ask) return;
    clearTimeout(quoteTimer);
    const seq = ++quoteSeq;
    if (n > 0 && !over) {
      quoteTimer = setTimeout(() => askCost(seq, link.name), 300);
    }
  }

  async function askCost(seq, linkName) {
    const t = current();
    if (!t) return;
    const sent = text.value;
    try {
      const {quote} = await call("POST", "/api/messages/send",
                                 {contact: t.contact.name, link: linkName,
                                  text: sent});
      if (seq !== quoteSeq) return;
      cost = {key: `${linkName}\n${sent}`, text: quote.cost};
      const count = $("count");
      count.textContent = `${count.dataset.base} · ${quote.cost}`;
    } catch (e) {
      // A failed quote changes nothing.
    }
  }

  function draw() {
    drawList();
    drawThread();
  }

  async function load() {
    try {
      const [t, l] = await Promise.all([
        call("GET", "/api/messages/threads"), call("GET", "/api/messages/links"),
      ]);
      threads = t.threads;
      contacts = t.contacts;
      links = l.links;
      draw();
      say(listError, "");
    } catch (e) {
      say(listError, e.message);
    }
  }

  async function send() {
    const t = current();
    if (!t) return;
    try {
      await call("POST", "/api/messages/send", {
        contact: t.contact.name, link: picker.value, text: text.value,
        confirm: true,
      });
      text.value = "";
      say(sendError, "");
    } catch (e) {
      say(sendError, e.message);
    }
    quoteRow.hidden = true;
    await load();
  }

  $("compose").addEventListener("submit", async (ev) => {
    ev.preventDefault();
    if ($("send").disabled) return;
    const t = current();
    if (!t) return;
    if (picker.value !== "rockblock") {
      await send();
      return;
    }
    try {
      const {quote} = await call("POST", "/api/messages/send",
                                 {contact: t.contact.name, link: "rockblock",
                                  text: text.value});
      $("quote-text").textContent =
          `Send ${quote.bytes} bytes to ${t.contact.name} by RockBLOCK? ` +
          `This costs ${quote.cost}. Not encrypted; it goes through Iridium ` +
          "and Ground Control.";
      quoteRow.hidden = false;
      say(sendError, "");
      $("quote-send").focus();
    } catch (e) {
      say(sendError, e.message);
    }
  });
  $("quote-send").addEventListener("click", send);
  $("quote-cancel").addEventListener("click", () => {
    quoteRow.hidden = true;
  });
  text.addEventListener("input", () => {
    quoteRow.hidden = true;
    drawCount(true);
  });
  picker.addEventListener("change", () => {
    quoteRow.hidden = true;
    drawLink();
    drawCount(true);
  });

  // The contact form.
  const form = $("contact-form-box");
  const field = (name) => $(`c-${name}`);
  function openForm(contact, stored) {
    editing = stored ? contact.name : "";
    $("contact-h").textContent = stored ? `Edit ${contact.name}` : "Add contact";
    for (const name of ["name", "aprs", "rockblock", "zoleo"]) {
      field(name).value = (contact && contact[name]) || "";
    }
    $("c-delete").hidden = !stored;
    say(contactError, "");
    form.hidden = false;
    field("name").focus();
  }
  function closeForm() {
    form.hidden = true;
    editing = null;
  }
  $("contact-add").addEventListener("click", () => openForm(null, false));
  $("thread-edit").addEventListener("click", () => {
    const t = current();
    if (!t) return;
    const have = stored(t.contact.name);
    openForm(have || t.contact, Boolean(have));
  });
  $("c-cancel").addEventListener("click", closeForm);
  $("contact-form").addEventListener("submit", async (ev) => {
    ev.preventDefault();
    const fields = {old: editing || ""};
    for (const name of ["name", "aprs", "rockblock", "zoleo"]) {
      fields[name] = field(name).value.trim();
    }
    try {
      await call("POST", "/api/messages/contacts", fields);
      selected = lower(fields.name);
      closeForm();
      await load();
    } catch (e) {
      say(contactError, e.message);
    }
  });
  $("c-delete").addEventListener("click", async () => {
    const name = editing;
    if (!name || !confirm(`Delete ${name}? Their messages stay.`)) return;
    try {
      await call("DELETE", `/api/messages/contacts/${encodeURIComponent(name)}`);
      selected = "";
      closeForm();
      await load();
    } catch (e) {
      say(contactError, e.message);
    }
  });

  load();
  setInterval(load, 15000);
}
