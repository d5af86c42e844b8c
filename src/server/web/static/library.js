// The library page's downloads, kept up to date without a reload: each
// pack's action area (download, progress with pause and cancel, checking,
// open), the storage bar, the starter set, the installed books and their
// deletion. The home page runs this script too for its download offer,
// which carries the same element names.
//
// The state comes from GET /api/packs; while any pack is queued,
// downloading or checking the packs are loaded again every 2 s. Every
// element is built from text, never from markup.
(function () {
  "use strict";

  var statusLine = document.getElementById("library-status");
  var last = null;       // the last answer
  var states = {};       // pack id -> its last state
  var metered = "";      // the pack whose metered question is open
  var reload = 0;        // the pending reload's timer
  var busy = false;      // whether the last answer had work in progress

  function bytesd(n) {
    if (!(n > 0)) n = 0;
    if (n >= 1e9) return (n / 1e9).toFixed(1) + " GB";
    return Math.round(n / 1e6) + " MB";
  }

  function say(text) {
    if (statusLine) statusLine.textContent = text;
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function button(text, cls, onClick) {
    var b = el("button", cls, text);
    b.type = "button";
    if (onClick) b.addEventListener("click", onClick);
    return b;
  }

  function packPath(id) {
    return "/api/packs/" + encodeURIComponent(id);
  }

  // The answer's text, trimmed, or the failure's message.
  function failure(res) {
    return res.text().then(function (t) {
      return t.trim() || res.status + " " + res.statusText;
    });
  }

  function load() {
    return fetch("/api/packs", {cache: "no-store", credentials: "same-origin"})
        .then(function (res) {
          if (!res.ok) throw new Error("status");
          return res.json();
        })
        .then(draw, function () { say("Could not reach Brindlemarsh."); });
  }

  function later() {
    if (reload) return;
    reload = setTimeout(function () {
      reload = 0;
      load();
    }, 2000);
  }

  function isBusy(state) {
    return state === "queued" || state === "downloading" ||
        state === "checking";
  }

  function drawStorage(a) {
    var bar = document.getElementById("storage-used");
    var text = document.getElementById("storage-text");
    // The bar is read out as one labelled image; the home page's hidden
    // bar is drawn without a role of its own.
    if (bar) bar.setAttribute("role", "img");
    var label;
    if (a.free >= 0) {
      var pct = Math.min(100, 100 * a.used / Math.max(1, a.used + a.free));
      if (bar) bar.style.width = pct + "%";
      label = bytesd(a.used) + " used · " + bytesd(a.free) + " free";
      if (bar) {
        bar.setAttribute("aria-label", bytesd(a.used) + " used, " +
            bytesd(a.free) + " free");
      }
    } else {
      label = bytesd(a.used) + " used";
      if (bar) {
        bar.setAttribute("aria-label",
            bytesd(a.used) + " used, free space unknown");
      }
    }
    if (text) text.textContent = label;
  }

  function start(p, area) {
    return fetch(packPath(p.id) + "/download",
                 {method: "POST", credentials: "same-origin"})
        .then(function (res) {
          if (res.ok) return null;
          return failure(res);
        }, function (e) { return e.message; })
        .then(function (err) {
          if (err === null) return load();
          say(err);
          if (area) area.appendChild(el("p", "small offer-error tight", err));
        });
  }

  function stop(p, keep) {
    return fetch(packPath(p.id) + "/cancel" + (keep ? "?keep=1" : ""),
                 {method: "POST", credentials: "same-origin"})
        .then(function (res) {
          if (!res.ok) return failure(res).then(say);
        }, function (e) { say(e.message); })
        .then(load);
  }

  function progress(p, area) {
    var bar = el("progress");
    bar.max = p.size > 0 ? p.size : 1;
    bar.value = p.have;
    bar.setAttribute("aria-label", p.name);
    area.appendChild(bar);
    var text;
    if (p.state === "queued") {
      text = "Waiting";
    } else {
      var pct = p.size > 0 ? Math.floor(100 * p.have / p.size) : 0;
      text = pct + "% · " + bytesd(p.have) + " of " + bytesd(p.size);
    }
    var row = el("div", "row");
    row.appendChild(el("span", "small muted grow", text));
    row.appendChild(button("Pause", "ghost", function () { stop(p, true); }));
    row.appendChild(button("Cancel", "ghost", function () { stop(p, false); }));
    area.appendChild(row);
    if (p.in_app) {
      area.appendChild(el("p", "small muted tight",
          "Keep Brindlemarsh open until this finishes. Background download " +
          "failed: " + p.in_app));
    }
  }

  function offer(p, a, area) {
    if (p.state === "failed") {
      area.appendChild(el("p", "small offer-error tight",
          "Download failed" + (p.error ? ": " + p.error : ".")));
    }
    var need = p.size - p.have;
    if (metered === p.id && a.metered && !a.offline) {
      area.appendChild(el("p", "small tight",
          "You're on cellular or Low Data Mode. Download " + bytesd(need) +
          " anyway?"));
      var row = el("div", "row");
      row.appendChild(button("Download anyway", "primary", function () {
        metered = "";
        start(p, area);
      }));
      row.appendChild(button("Cancel", "ghost", function () {
        metered = "";
        drawPack(p, a);
      }));
      area.appendChild(row);
      return;
    }
    var label;
    if (p.have > 0) {
      label = "Resume · " + bytesd(need);
    } else if (p.state === "failed") {
      label = "Try again · " + bytesd(p.size);
    } else {
      label = "Download · " + bytesd(p.size);
    }
    var b = button(label, "get primary");
    area.appendChild(b);
    if (!p.fits) {
      b.disabled = true;
      area.appendChild(el("span", "small muted",
          " Needs " + bytesd(need) + ", " + bytesd(a.free) + " free"));
    } else if (a.offline) {
      b.disabled = true;
      area.appendChild(el("span", "small muted", " You are offline."));
    } else {
      b.addEventListener("click", function () {
        if (a.metered) {
          // One question at a time: an open one elsewhere closes.
          var before = metered;
          metered = p.id;
          a.packs.forEach(function (q) {
            if (q.id === before) drawPack(q, a);
          });
          drawPack(p, a);
          return;
        }
        b.disabled = true;
        start(p, area);
      });
    }
  }

  function drawPack(p, a) {
    var card = document.querySelector('[data-pack="' + CSS.escape(p.id) + '"]');
    if (!card) return;
    var area = card.querySelector(".action");
    if (!area) return;
    area.textContent = "";
    if (p.state === "installed" && p.book) {
      var open = el("a", "button", "Open");
      open.href = "/book/" + encodeURIComponent(p.book) + "/";
      area.appendChild(open);
    } else if (p.state === "checking" || p.state === "installed") {
      area.appendChild(el("span", "small muted", "Checking"));
    } else if (p.state === "downloading" || p.state === "queued") {
      progress(p, area);
    } else {
      offer(p, a, area);
    }
  }

  function addBook(p) {
    var list = document.getElementById("installed");
    if (!list || !p.book) return;
    if (list.querySelector('[data-book="' + CSS.escape(p.book) + '"]')) return;
    var li = el("li", "row");
    li.dataset.book = p.book;
    var svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.setAttribute("class", "icon");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("aria-hidden", "true");
    ["M5 4.5h10.5a3 3 0 0 1 3 3v12H8a3 3 0 0 1-3-3z",
     "M5 16.5a3 3 0 0 1 3-3h10.5"].forEach(function (d) {
      var path = document.createElementNS("http://www.w3.org/2000/svg", "path");
      path.setAttribute("d", d);
      svg.appendChild(path);
    });
    li.appendChild(svg);
    var link = el("a", "grow");
    link.href = "/book/" + encodeURIComponent(p.book) + "/";
    link.appendChild(el("strong", "", p.name));
    link.appendChild(document.createTextNode(" "));
    link.appendChild(el("span", "small muted",
        bytesd(p.size) + " · Preparing search"));
    li.appendChild(link);
    var del = button("Delete", "delete-book");
    del.dataset.id = p.book;
    del.dataset.title = p.name;
    del.dataset.size = String(p.size);
    li.appendChild(del);
    list.appendChild(li);
  }

  function drawStarter(a) {
    var b = document.getElementById("starter-get");
    if (!b || !a.starter) return;
    var wanted = a.starter.packs || [];
    var packs = a.packs.filter(function (p) {
      return wanted.indexOf(p.id) >= 0;
    });
    var todo = packs.filter(function (p) {
      return p.state === "available" || p.state === "failed";
    });
    var left = todo.reduce(function (n, p) { return n + p.size - p.have; }, 0);
    var done = packs.filter(function (p) {
      return p.state === "installed";
    }).length;
    var working = packs.filter(function (p) { return isBusy(p.state); });
    b.disabled = todo.length === 0 || a.offline || (a.free >= 0 && left > a.free);
    if (todo.length > 0) {
      b.textContent = (done > 0 ? "Download the rest · " : "Download all · ") +
          bytesd(left);
    } else if (working.length > 0) {
      var have = working.reduce(function (n, p) { return n + p.have; }, 0);
      var size = working.reduce(function (n, p) { return n + p.size; }, 0);
      b.textContent = "Downloading · " + done + " of " + packs.length +
          " done · " + Math.floor(100 * have / Math.max(1, size)) + "%";
    } else {
      b.textContent = "All " + packs.length + " books are on this device";
    }
    b.onclick = function () {
      b.disabled = true;
      // One request after another, each awaited, then one reload.
      todo.reduce(function (chain, p) {
        return chain.then(function () {
          return fetch(packPath(p.id) + "/download",
                       {method: "POST", credentials: "same-origin"})
              .then(function (res) {
                if (!res.ok) return failure(res).then(say);
              }, function (e) { say(e.message); });
        });
      }, Promise.resolve()).then(load);
    };
  }

  function draw(a) {
    last = a;
    var note = document.getElementById("offline");
    if (note) note.hidden = !a.offline;
    drawStorage(a);
    var working = false;
    a.packs.forEach(function (p) {
      drawPack(p, a);
      var before = states[p.id];
      if (before !== undefined && before !== p.state) {
        if (p.state === "installed") {
          addBook(p);
          say(p.name + " is ready.");
        } else if (p.state === "failed") {
          say(p.name + ": download failed.");
        }
      }
      states[p.id] = p.state;
      if (isBusy(p.state)) working = true;
    });
    drawStarter(a);
    if (working) {
      if (!busy && window.brmDownloads) window.brmDownloads.check();
      later();
    }
    busy = working;
  }

  // The buttons the server drew work before the first answer arrives.
  document.addEventListener("click", function (e) {
    var b = e.target.closest && e.target.closest("button.get");
    if (!b || last) return;
    var card = b.closest("[data-pack]");
    if (!card) return;
    b.disabled = true;
    start({id: card.dataset.pack}, card.querySelector(".action"));
  });

  // Deleting a book: a modal sheet asks first.
  var sheet = null;

  function closeSheet() {
    if (sheet && sheet.open) sheet.close();
  }

  function ask(id, title, size) {
    if (!sheet) {
      sheet = el("dialog", "sheet");
      sheet.setAttribute("aria-labelledby", "delete-title");
      document.body.appendChild(sheet);
      sheet.addEventListener("click", function (e) {
        // A click on the backdrop lands on the dialog itself.
        if (e.target === sheet) closeSheet();
      });
    }
    sheet.textContent = "";
    var h = el("h2", "", "Delete " + title + "?");
    h.id = "delete-title";
    sheet.appendChild(h);
    sheet.appendChild(el("p", "", "This frees " + bytesd(size) +
        ". You can download it again later."));
    var row = el("div", "row");
    var keep = button("Keep it", "", closeSheet);
    var del = button("Delete", "danger", function () {
      del.disabled = true;
      fetch("/api/books/" + encodeURIComponent(id),
            {method: "DELETE", credentials: "same-origin"})
          .then(function (res) {
            closeSheet();
            if (!res.ok) return failure(res).then(say);
            var li = document.querySelector(
                '#installed [data-book="' + CSS.escape(id) + '"]');
            if (li) li.remove();
            say(title + " deleted.");
            return load();
          }, function (e) {
            closeSheet();
            say(e.message);
          });
    });
    row.appendChild(keep);
    row.appendChild(del);
    sheet.appendChild(row);
    sheet.showModal();
    keep.focus();
  }

  document.addEventListener("click", function (e) {
    var b = e.target.closest && e.target.closest("button.delete-book");
    if (!b) return;
    var menu = b.closest("details[open]");
    if (menu) menu.open = false;
    ask(b.dataset.id, b.dataset.title, Number(b.dataset.size));
  });

  load();
})();
