// The APRS page: the TNC, the stations heard, the messages (every 3 s), the
// satellite passes and the orbit-update note (every 60 s), and the forms
// of the position and the transmit gate, which reload the page since they
// change what it offers.
import {call, el, fill, say, shortTime} from "./messaging.js";

const COMPASS = ["N", "NE", "E", "SE", "S", "SW", "W", "NW"];

// The compass point of an azimuth in degrees.
function compass(az) {
  return COMPASS[((Math.round(az / 45) % 8) + 8) % 8];
}

const STATE_TEXT = {
  connected: "Connected",
  connecting: "Connecting…",
  disconnected: "No TNC connected",
};

function start(root) {
  const $ = (id) => document.getElementById(id);
  const desktop = root.dataset.desktop === "true";
  const tncError = $("tnc-error");
  let status = null;

  function drawStatus(st) {
    status = st;
    $("tnc-state").textContent = STATE_TEXT[st.state] || st.state;
    $("tnc-device").textContent = st.device || "";
    let label = "Disconnect";
    if (st.state === "disconnected") label = st.scanning ? "Stop" : "Connect";
    $("tnc-act").textContent = label;
    say(tncError, st.error);
    const found = $("found");
    if (found) {
      const rows = st.state === "disconnected" ? st.found || [] : [];
      fill(found, rows.map((d) => el("li", {class: "row"},
          el("span", {class: "grow", text: d.name || "TNC"}),
          el("button", {type: "button", text: "Connect",
                        onclick: () => act(() => call("POST", "/api/aprs/connect",
                                                      {id: d.id}))}))));
      found.hidden = rows.length === 0;
    }
    const parts = [];
    for (const [name, n] of Object.entries(st.counters || {})) {
      parts.push(`${name} ${n}`);
    }
    for (const [name, n] of Object.entries(st.ignored || {})) {
      parts.push(`ignored ${name} ${n}`);
    }
    $("counters").textContent =
        parts.length ? parts.join(" · ") : "Nothing received yet.";
  }

  function heardText(iso) {
    const min = Math.round((Date.now() - new Date(iso).getTime()) / 60000);
    return min < 1 ? "just now" : `${min} min ago`;
  }

  function drawStations(stations) {
    if (!stations.length) {
      fill($("stations"), [el("li", {class: "muted", text: "No stations heard yet."})]);
      return;
    }
    fill($("stations"), stations.map((s) => {
      let head = s.id;
      if (s.kind !== "station") head += ` (${s.kind})`;
      if (s.via_sat) head += " · via satellite";
      const facts = [];
      if (s.distance_km !== undefined) {
        facts.push(`${s.distance_km.toFixed(1)} km`);
        facts.push(`${Math.round(s.bearing_deg)}° ${s.compass}`);
      }
      if (s.approx) facts.push("approximate");
      if (s.status) facts.push(s.status);
      if (s.comment) facts.push(s.comment);
      if (s.from) facts.push(`from ${s.from}`);
      facts.push(heardText(s.heard));
      return el("li", {class: s.stale ? "station faint" : "station"},
                el("strong", {text: head}),
                el("span", {class: "small muted", text: " " + facts.join(" · ")}));
    }));
  }

  function pending(m) {
    return m.state === "queued" || m.state === "sent" ||
           (m.state || "").startsWith("sent ");
  }

  function drawMessages(messages) {
    if (!messages.length) {
      fill($("messages"), [el("li", {class: "muted", text: "No messages yet."})]);
      return;
    }
    fill($("messages"), messages.map((m) => {
      let who = m.out ? `To ${m.to}` : m.from;
      if (!m.out && !m.for_me) who += ` → ${m.to}`;
      let meta = shortTime(m.time);
      if (m.out && m.state) meta += ` · ${m.state}`;
      const stop = m.out && pending(m) ?
          el("button", {type: "button", class: "ghost small", text: "Stop",
                        onclick: () => act(() => call(
                            "DELETE", `/api/aprs/messages/${encodeURIComponent(m.id)}`))}) :
          null;
      return el("li", {class: m.out ? "bubble out" : "bubble"},
                el("strong", {class: "small", text: who}),
                el("p", {class: "tight", text: m.text}),
                el("p", {class: "small tight meta", text: meta}), stop);
    }));
  }

  async function load() {
    try {
      const [st, stations, messages] = await Promise.all([
        call("GET", "/api/aprs"), call("GET", "/api/aprs/stations"),
        call("GET", "/api/aprs/messages"),
      ]);
      drawStatus(st);
      drawStations(stations.stations);
      drawMessages(messages.messages);
    } catch (e) {
      say(tncError, e.message);
    }
  }

  // Runs a request of the TNC part: success clears its error line, failure
  // shows there, and the data are loaded again either way.
  async function act(request) {
    try {
      await request();
      say(tncError, "");
    } catch (e) {
      say(tncError, e.message);
    }
    await load();
  }

  $("tnc-act").addEventListener("click", () => act(async () => {
    if (status && status.state !== "disconnected") {
      await call("POST", "/api/aprs/disconnect");
    } else if (desktop) {
      const host = $("tcp-host").value.trim();
      await call("POST", "/api/aprs/settings", {tcp_host: host});
      await call("POST", "/api/aprs/connect", {id: host});
    } else {
      await call("POST", "/api/aprs/scan", {on: !(status && status.scanning)});
    }
  }));

  // Saves a position (or clears it) and draws the page anew.
  async function savePosition(fields) {
    try {
      await call("POST", "/api/aprs/settings", fields);
      location.reload();
    } catch (e) {
      say(tncError, e.message);
    }
  }

  function number(text) {
    const t = text.trim();
    return t === "" ? NaN : Number(t);
  }

  $("pos-save").addEventListener("click", () => {
    const lat = number($("lat").value);
    const lon = number($("lon").value);
    if (!Number.isFinite(lat) || !Number.isFinite(lon)) {
      say(tncError, "Type a latitude and a longitude in degrees, such as 49.05 and -72.03.");
      return;
    }
    savePosition({lat, lon});
  });
  $("pos-map").addEventListener("click", () => {
    let centre = null;
    try {
      centre = JSON.parse(localStorage.getItem("brm-map-centre"));
    } catch (e) {
      centre = null;
    }
    if (!centre || !Number.isFinite(centre.lat) || !Number.isFinite(centre.lon)) {
      say(tncError, "Open a map first; its centre is used.");
      return;
    }
    const round = (v) => Math.round(v * 1e5) / 1e5;
    savePosition({lat: round(centre.lat), lon: round(centre.lon)});
  });
  $("pos-clear").addEventListener("click", () => savePosition({clear_position: true}));

  $("stations-clear").addEventListener("click", () =>
    act(() => call("DELETE", "/api/aprs/stations")));

  const sendError = $("send-error");
  const sendForm = $("send-form");
  if (sendForm) {
    sendForm.addEventListener("submit", async (ev) => {
      ev.preventDefault();
      try {
        await call("POST", "/api/aprs/messages",
                   {to: $("to").value.trim(), text: $("text").value});
        $("text").value = "";
        say(sendError, "");
      } catch (e) {
        say(sendError, e.message);
      }
      await load();
    });
    $("beacon").addEventListener("click", async () => {
      try {
        await call("POST", "/api/aprs/beacon");
        say(sendError, "");
      } catch (e) {
        say(sendError, e.message);
      }
    });
  }

  const gateForm = $("gate-form");
  if (gateForm) {
    const setGate = async (fields) => {
      try {
        await call("POST", "/api/aprs/gate", fields);
        location.reload();
      } catch (e) {
        say($("gate-error"), e.message);
      }
    };
    gateForm.addEventListener("submit", (ev) => {
      ev.preventDefault();
      const ssid = parseInt($("ssid").value, 10);
      setGate({callsign: $("callsign").value.trim(),
               ssid: Number.isNaN(ssid) ? 0 : ssid,
               licensed: $("licensed").checked});
    });
    const stop = $("gate-stop");
    if (stop) {
      stop.addEventListener("click",
                            () => setGate({callsign: "", ssid: 0, licensed: false}));
    }
  }

  const passError = $("pass-error");
  const weekdayTime = (iso) => new Date(iso).toLocaleString(
      undefined, {weekday: "short", hour: "2-digit", minute: "2-digit"});

  async function loadPasses() {
    try {
      const list = await call("GET", "/api/aprs/passes");
      let info = `${list.sat.name}, orbit ${list.sat.age_days} days old.`;
      if (list.sat.warning) info += ` ${list.sat.warning}`;
      $("pass-info").textContent = info;
      say(passError, "");
      if (!list.passes.length) {
        fill($("passes"), [el("li", {class: "muted",
                                     text: "No pass above 10° in the next 48 hours."})]);
        return;
      }
      fill($("passes"), list.passes.map((p) => el("li", {
        text: `${weekdayTime(p.start)} up to ${Math.round(p.peak_el)}°, ` +
              `${compass(p.start_az)} to ${compass(p.end_az)}, ` +
              `${Math.round(p.duration_s / 60)} min` + (list.rough ? " (rough)" : ""),
      })));
    } catch (e) {
      $("pass-info").textContent = "";
      fill($("passes"), []);
      say(passError, e.message);
    }
  }

  const defaultNote = "Off by default. CelesTrak sees your IP address and the satellite numbers, nothing else.";
  async function loadNote() {
    try {
      const {update} = await call("GET", "/api/aprs/satellites");
      $("sat-auto").checked = update.auto;
      let note = defaultNote;
      if (update.auto && update.last_error) {
        note = `${update.last_error} Trying again later.`;
      } else if (update.auto && update.last_ok) {
        note = `Last updated ${weekdayTime(update.last_ok)}.`;
      }
      $("sat-note").textContent = note;
    } catch (e) {
      // The note keeps what it showed; the passes show the failure.
    }
  }

  $("tle-save").addEventListener("click", async () => {
    try {
      await call("POST", "/api/aprs/satellites", {tle: $("tle").value});
      $("tle").value = "";
      await loadPasses();
    } catch (e) {
      say(passError, e.message);
    }
  });
  $("sat-auto").addEventListener("change", async (ev) => {
    try {
      await call("POST", "/api/aprs/satellites/auto", {on: ev.target.checked});
      setTimeout(() => {
        loadNote();
        loadPasses();
      }, 3000);
    } catch (e) {
      say(passError, e.message);
    }
  });

  load();
  setInterval(load, 3000);
  loadPasses();
  loadNote();
  setInterval(() => {
    loadPasses();
    loadNote();
  }, 60000);
}

const root = document.getElementById("aprs");
if (root) start(root);
