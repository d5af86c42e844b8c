// What the messaging pages share: requests to their endpoints, elements
// built from text (never from markup), and the forms of a time.

// Sends a request with "Content-Type: application/json". A POST carries
// fields as its JSON body ({} when there are none) and, unless query is
// false, also as the query string (each value as text, lists joined with
// ","), because some phone web views deliver POST bodies empty. Resolves
// to the answer's JSON; a failed answer rejects with an Error whose message
// is the answer's text trimmed, or "HTTP " and the status when that is
// empty.
export async function call(method, url, fields = null, {query = true} = {}) {
  const init = {method, headers: {"Content-Type": "application/json"}};
  if (method === "POST") {
    init.body = JSON.stringify(fields || {});
    const names = fields ? Object.keys(fields) : [];
    if (query && names.length > 0) {
      const q = new URLSearchParams();
      for (const name of names) {
        const v = fields[name];
        q.set(name, Array.isArray(v) ? v.join(",") : String(v));
      }
      url += (url.includes("?") ? "&" : "?") + q.toString();
    }
  }
  const res = await fetch(url, init);
  if (!res.ok) {
    const text = (await res.text()).trim();
    throw new Error(text || `HTTP ${res.status}`);
  }
  return res.json();
}

// A new element: props sets the class ("class"), the text ("text"), event
// handlers ("on" + event name) and attributes (any other name); children
// are elements or texts.
export function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [name, v] of Object.entries(props)) {
    if (v === undefined || v === null || v === false) continue;
    if (name === "class") {
      e.className = v;
    } else if (name === "text") {
      e.textContent = v;
    } else if (name.startsWith("on")) {
      e.addEventListener(name.slice(2), v);
    } else {
      e.setAttribute(name, v === true ? "" : String(v));
    }
  }
  for (const c of children) {
    if (c === undefined || c === null || c === false) continue;
    e.append(typeof c === "string" ? document.createTextNode(c) : c);
  }
  return e;
}

// Replaces the children of parent with items.
export function fill(parent, items) {
  parent.replaceChildren(...items);
}

// Shows text in an error or status line, or hides the line when it is
// empty.
export function say(line, text) {
  line.textContent = text || "";
  line.hidden = !text;
}

// A time as the browser's short local form: month, day, hour and minute.
export function shortTime(iso) {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleString(undefined, {
    month: "short", day: "numeric", hour: "2-digit", minute: "2-digit",
  });
}

// The number of bytes text takes in UTF-8.
export function utf8Length(text) {
  return new TextEncoder().encode(text).length;
}
