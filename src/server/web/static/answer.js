// The chat's answer view: one bubble per message, the model's Markdown
// turned into page elements as it streams in, and the footer under a
// finished answer (source cards, Copy, the report link, the disclaimer).
//
// Model output is never taken as markup: every element is made here and
// every piece of text is inserted as text. Links are kept only to web
// addresses and to this program's own book and article pages; any other
// target (javascript:, data:, another scheme) leaves the link text alone.
// No image is ever made, so an answer can fetch nothing.

const NS = "http://www.w3.org/2000/svg";

function make(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Link targets an answer may keep: web addresses and the app's own pages.
const SAFE_LINK = /^(https?:\/\/|\/content\/|\/book\/)/i;
const LINK = /^\[([^\]]*)\]\((\S+?)\)/;

// The inline rules, left to right at the earliest match: `code`, **bold**,
// *italic* (not opened by a blank or a second asterisk) and [text](target).
// Unbalanced markers stay as plain text.
export function inline(text) {
  const out = [];
  let plain = "";
  const flush = () => {
    if (plain) out.push(document.createTextNode(plain));
    plain = "";
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === "`") {
      const end = text.indexOf("`", i + 1);
      if (end > i + 1) {
        flush();
        out.push(make("code", "", text.slice(i + 1, end)));
        i = end + 1;
        continue;
      }
    } else if (text.startsWith("**", i)) {
      const end = text.indexOf("**", i + 2);
      if (end > i + 2) {
        flush();
        const b = make("strong");
        b.append(...inline(text.slice(i + 2, end)));
        out.push(b);
        i = end + 2;
        continue;
      }
    } else if (c === "*" && i + 1 < text.length && !/[\s*]/.test(text[i + 1])) {
      const end = text.indexOf("*", i + 1);
      if (end > i + 1) {
        flush();
        const em = make("em");
        em.append(...inline(text.slice(i + 1, end)));
        out.push(em);
        i = end + 1;
        continue;
      }
    } else if (c === "[") {
      const m = LINK.exec(text.slice(i));
      if (m) {
        flush();
        if (SAFE_LINK.test(m[2])) {
          const a = make("a", "", m[1]);
          a.href = m[2];
          if (/^https?:/i.test(m[2])) a.rel = "noopener";
          out.push(a);
        } else {
          out.push(document.createTextNode(m[1]));
        }
        i += m[0].length;
        continue;
      }
    }
    plain += c;
    i++;
  }
  flush();
  return out;
}

const FENCE = /^```/;
const HEADING = /^(#{1,6})\s+(.*)$/;
const BULLET = /^[-*•]\s+/;
const NUMBER = /^\d+[.)]\s+/;
const SEPARATOR = /^:?-+:?$/;

function listKind(line) {
  const t = line.trimStart();
  if (BULLET.test(t)) return "ul";
  if (NUMBER.test(t)) return "ol";
  return "";
}

function startsBlock(line) {
  const t = line.trim();
  return FENCE.test(t) || HEADING.test(t) || t.startsWith("|") ||
         listKind(line) !== "";
}

function cells(row) {
  let t = row.trim();
  if (t.startsWith("|")) t = t.slice(1);
  if (t.endsWith("|")) t = t.slice(0, -1);
  return t.split("|").map((c) => c.trim());
}

function table(rows) {
  const parsed = rows.map(cells);
  const isSeparator = (r) => r.every((c) => SEPARATOR.test(c));
  const t = make("table");
  let start = 0;
  if (parsed.length >= 2 && isSeparator(parsed[1])) {
    const head = make("thead");
    const tr = make("tr");
    for (const c of parsed[0]) {
      const th = make("th");
      th.scope = "col";
      th.append(...inline(c));
      tr.append(th);
    }
    head.append(tr);
    t.append(head);
    start = 1;
  }
  const body = make("tbody");
  for (const r of parsed.slice(start)) {
    if (isSeparator(r)) continue;
    const tr = make("tr");
    for (const c of r) {
      const td = make("td");
      td.append(...inline(c));
      tr.append(td);
    }
    body.append(tr);
  }
  t.append(body);
  const wrap = make("div", "tablewrap");
  wrap.append(t);
  return wrap;
}

// The blocks of a Markdown text: code fences, headings (one "#" gives a
// second-level heading, more a third-level one), tables, bullet and
// numbered lists, and paragraphs.
export function blocks(text) {
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  const out = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const t = line.trim();
    if (t === "") {
      i++;
      continue;
    }
    if (FENCE.test(t)) {
      const code = [];
      for (i++; i < lines.length && !FENCE.test(lines[i].trim()); i++) {
        code.push(lines[i]);
      }
      i++;  // the closing fence, or past the end
      const pre = make("pre");
      pre.append(make("code", "", code.join("\n")));
      out.push(pre);
      continue;
    }
    const h = HEADING.exec(t);
    if (h) {
      const e = make(`h${Math.min(h[1].length + 1, 3)}`);
      e.append(...inline(h[2]));
      out.push(e);
      i++;
      continue;
    }
    if (t.startsWith("|")) {
      const rows = [];
      for (; i < lines.length && lines[i].trim().startsWith("|"); i++) {
        rows.push(lines[i]);
      }
      out.push(table(rows));
      continue;
    }
    const kind = listKind(line);
    if (kind) {
      const marker = kind === "ul" ? BULLET : NUMBER;
      const items = [];
      while (i < lines.length) {
        const l = lines[i];
        if (listKind(l) === kind) {
          items.push(l.trimStart().replace(marker, ""));
        } else if (l.trim() === "") {
          // A blank line between two items of the list keeps it going.
          if (i + 1 >= lines.length || listKind(lines[i + 1]) !== kind) break;
        } else if (/^\s/.test(l)) {
          items[items.length - 1] += " " + l.trim();
        } else {
          break;
        }
        i++;
      }
      const list = make(kind);
      for (const item of items) {
        const li = make("li");
        li.append(...inline(item));
        list.append(li);
      }
      out.push(list);
      continue;
    }
    const para = [];
    while (i < lines.length && lines[i].trim() !== "" &&
           (para.length === 0 || !startsBlock(lines[i]))) {
      para.push(lines[i].trim());
      i++;
    }
    const p = make("p");
    p.append(...inline(para.join(" ")));
    out.push(p);
  }
  return out;
}

// Replaces the element's content with the text rendered as Markdown.
export function render(el, text) {
  el.replaceChildren(...blocks(text));
}

// A new message bubble at the end of the log: kind "user" holds the text as
// it is, every other kind ("assistant", with "thinking" while no text has
// come) the text rendered as Markdown. The first bubble removes the
// welcome.
export function bubble(kind, text) {
  document.getElementById("welcome")?.remove();
  const b = make("div", `msg ${kind}`);
  if (kind === "user") {
    b.textContent = text;
  } else {
    render(b, text);
  }
  document.getElementById("log").append(b);
  b.scrollIntoView({behavior: "smooth", block: "end"});
  return b;
}

function bookIcon() {
  const svg = document.createElementNS(NS, "svg");
  svg.setAttribute("class", "icon");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  for (const d of ["M5 4.5h10.5a3 3 0 0 1 3 3v12H8a3 3 0 0 1-3-3z",
                   "M5 16.5a3 3 0 0 1 3-3h10.5"]) {
    const p = document.createElementNS(NS, "path");
    p.setAttribute("d", d);
    svg.append(p);
  }
  return svg;
}

// The first n characters of text, and "…" when it was longer.
function cut(text, n) {
  const chars = Array.from(text);
  return chars.length > n ? chars.slice(0, n).join("") + "…" : text;
}

// The mail the report link opens in the user's own mail program: the page
// itself sends nothing.
export function reportLink(address, question, answer) {
  const body = ["What is wrong with this answer?", "", "", "Question:",
                cut(question, 500), "", "Answer:", cut(answer, 1400)]
                   .join("\n");
  return `mailto:${address}?subject=${
      encodeURIComponent("Report: Brindlemarsh answer")}&body=${
      encodeURIComponent(body)}`;
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // A refused clipboard: the browser's copy command on a temporary,
    // off-screen text area.
    const area = make("textarea", "vh");
    area.value = text;
    area.setAttribute("readonly", "");
    document.body.append(area);
    area.select();
    let ok = false;
    try {
      ok = document.execCommand("copy");
    } catch {
      ok = false;
    }
    area.remove();
    return ok;
  }
}

// Puts the footer of a finished answer after el: the source cards, Copy and
// the report link (to the address the page names in data-support), and the
// disclaimer.
export function showFooter(el, sources, question, answer) {
  const support = document.querySelector("main").dataset.support;
  const foot = make("div", "answerfoot");
  if (sources && sources.length) {
    const row = make("nav", "sources");
    row.setAttribute("aria-label", "Sources");
    for (const s of sources) {
      const a = make("a", "source");
      a.href = s.url;
      const text = make("span", "grow");
      text.append(make("strong", "", `[${s.n}] ${s.title}`), " ",
                  make("em", "", s.book));
      a.append(bookIcon(), text);
      row.append(a);
    }
    foot.append(row);
  }
  const actions = make("div", "row actions");
  const copy = make("button", "ghost", "Copy");
  copy.type = "button";
  let timer = 0;
  copy.addEventListener("click", async () => {
    const ok = await copyText(answer);
    copy.textContent = ok ? "Copied" : "Could not copy";
    clearTimeout(timer);
    timer = setTimeout(() => { copy.textContent = "Copy"; }, 2000);
  });
  const report = make("a", "button ghost", "Report this answer");
  report.href = reportLink(support, question, answer);
  actions.append(copy, report);
  foot.append(actions);
  foot.append(make(
      "p", "small muted disclaimer",
      "This answer comes from the sources listed above, written by others. " +
          "Brindlemarsh does not check them and is not responsible for them " +
          "or for how they are used. Not medical advice. In an emergency, " +
          "call your local emergency number."));
  el.after(foot);
  return foot;
}
