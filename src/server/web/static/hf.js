// The model hub picker of the chat and settings pages: the models added
// from Hugging Face with their download and import states, and a panel to
// search the hub, open a repository and add one of its GGUF files after a
// warning. Pause, resume, cancel and delete act on the listed models.
//
// The script talks only to the server (/api/hf/ and the download
// endpoints), never to the hub. The list is loaded once when the page
// opens, then every 2 s while a model is queued, downloading or checking.
// Every element is built from text, never from markup; nothing is kept in
// browser storage.
(function () {
  "use strict";

  var root = document.getElementById("hf");
  if (!root) return;
  var list = document.getElementById("hf-list");
  var openButton = document.getElementById("hf-open");
  var panel = document.getElementById("hf-panel");
  var offlineNote = document.getElementById("hf-offline");
  var form = document.getElementById("hf-form");
  var query = document.getElementById("hf-q");
  var uncensored = document.getElementById("hf-uncensored");
  var results = document.getElementById("hf-results");
  var repoBox = document.getElementById("hf-repo");
  var statusLine = document.getElementById("hf-status");

  var seen = {};     // model id -> the state it had at the last load
  var reload = 0;    // the pending reload's timer
  var asking = "";   // the model whose delete question is open
  var unreachable = "Could not reach Brindlemarsh.";

  function bytesd(n) {
    if (!(n > 0)) n = 0;
    if (n >= 1e9) return (n / 1e9).toFixed(1) + " GB";
    return Math.round(n / 1e6) + " MB";
  }

  function say(text) {
    statusLine.textContent = text;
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
    b.addEventListener("click", onClick);
    return b;
  }

  function request(url, options) {
    var o = {credentials: "same-origin", cache: "no-store"};
    for (var k in options || {}) o[k] = options[k];
    return fetch(url, o);
  }

  // A refused request's answer, trimmed, or its status.
  function failure(res) {
    return res.text().then(function (t) {
      return t.trim() || "HTTP " + res.status;
    });
  }

  function packPath(id) {
    return "/api/packs/" + encodeURIComponent(id);
  }

  function changed() {
    window.dispatchEvent(new Event("brm-models-changed"));
  }

  // "From <maker> · Licence: <licence>", the licence a link when the hub
  // gives one, and any further parts after it.
  function origin(maker, licence, link, more) {
    var p = el("p", "small muted tight");
    p.appendChild(document.createTextNode("From " + maker + " · Licence: "));
    if (link) {
      var a = el("a", "", licence);
      a.href = link;
      a.target = "_blank";
      a.rel = "noopener noreferrer";
      p.appendChild(a);
    } else {
      p.appendChild(document.createTextNode(licence));
    }
    if (more) p.appendChild(document.createTextNode(" · " + more));
    return p;
  }

  function warningTag() {
    return el("span", "tag warn", "Not checked by Brindlemarsh");
  }

  // ---- The list of added models.

  function load() {
    return request("/api/hf/models").then(function (res) {
      if (!res.ok) return failure(res).then(say);
      return res.json().then(draw);
    }, function () {
      say(unreachable);
    });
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

  function draw(a) {
    offlineNote.hidden = !a.offline;
    form.hidden = !!a.offline;
    var models = a.models || [];
    list.textContent = "";
    var busy = false;
    models.forEach(function (m) {
      list.appendChild(card(m));
      var before = seen[m.id];
      if (before !== undefined && before !== m.state) {
        if (m.state === "installed") {
          say(m.name + " is ready.");
          changed();
        } else if (m.state === "failed") {
          say(m.name + ": " + (m.error || "download failed."));
        }
      }
      seen[m.id] = m.state;
      if (isBusy(m.state)) busy = true;
    });
    if (busy) {
      if (window.brmDownloads && typeof window.brmDownloads.check ===
          "function") {
        window.brmDownloads.check();
      }
      later();
    }
  }

  function card(m) {
    var li = el("li", "card hf-model");
    li.dataset.id = m.id;
    var title = el("p", "tight");
    title.appendChild(el("strong", "", m.name));
    li.appendChild(title);
    li.appendChild(origin(m.maker, m.licence, m.licence_link, bytesd(m.size)));
    li.appendChild(warningTag());
    var action = el("div", "action");
    li.appendChild(action);
    if (asking === m.id && !isBusy(m.state)) {
      question(m, action, false);
    } else {
      actions(m, action);
    }
    return li;
  }

  function actions(m, action) {
    var row = el("div", "row");
    function add(node) {
      row.appendChild(node);
    }
    var del = function () {
      return button("Delete", "", function () {
        asking = m.id;
        action.textContent = "";
        question(m, action, true);
      });
    };
    switch (m.state) {
      case "downloading":
        var bar = el("progress");
        bar.max = m.size > 0 ? m.size : 1;
        bar.value = m.have > 0 ? m.have : 0;
        bar.setAttribute("aria-label", "Downloading " + m.name);
        action.appendChild(bar);
        var pct = m.size > 0 ? Math.floor(m.have * 100 / m.size) : 0;
        action.appendChild(el("p", "small tight",
            pct + "% · " + bytesd(m.have) + " of " + bytesd(m.size)));
        add(button("Pause", "", function () { stop(m, true); }));
        add(button("Cancel", "", function () { stop(m, false); }));
        break;
      case "queued":
        add(el("span", "small muted", "Waiting to download"));
        add(button("Cancel", "", function () { stop(m, false); }));
        break;
      case "checking":
        add(el("span", "small muted", "Checking…"));
        break;
      case "installed":
        add(el("span", "tag ok", "Ready"));
        add(del());
        break;
      case "waiting":
        add(el("span", "small muted", m.error || "Waiting for Ollama"));
        add(del());
        break;
      default:  // "available", "failed"
        if (m.error) action.appendChild(el("p", "small tight", m.error));
        var parts = m.id.split("/");
        var repo = parts.slice(1, 3).join("/");
        var file = parts.slice(3).join("/");
        add(button(m.have > 0 ? "Resume" : "Try again", "primary",
            function () { addModel(repo, file); }));
        add(del());
    }
    action.appendChild(row);
  }

  // Pause (the partial file stays) or cancel a download.
  function stop(m, keep) {
    request(packPath(m.id) + "/cancel" + (keep ? "?keep=1" : ""),
            {method: "POST"})
        .then(function (res) {
          if (!res.ok) return failure(res).then(say);
        }, function () {
          say(unreachable);
        })
        .then(load);
  }

  // The delete question, inside the card: a phone web view may not show
  // the browser's own dialogs.
  function question(m, action, focus) {
    var size = m.have > 0 ? m.have : m.size;
    action.appendChild(el("p", "tight",
        "Delete " + m.name + "? This frees " + bytesd(size) + "."));
    var row = el("div", "row");
    var del = button("Delete", "danger", function () {
      del.disabled = true;
      asking = "";
      request("/api/hf/models/" + encodeURIComponent(m.id),
              {method: "DELETE"})
          .then(function (res) {
            if (!res.ok) return failure(res).then(say);
            say(m.name + " deleted.");
            delete seen[m.id];
          }, function () {
            say(unreachable);
          })
          .then(function () {
            changed();
            return load();
          });
    });
    var keep = button("Keep it", "", function () {
      asking = "";
      load();
    });
    row.appendChild(del);
    row.appendChild(keep);
    action.appendChild(row);
    if (focus) keep.focus();
  }

  // ---- Adding a model.

  function addModel(repo, file) {
    // The fields go in the query as well, for a phone web view that drops
    // request bodies.
    var url = "/api/hf/models?repo=" + encodeURIComponent(repo) +
        "&file=" + encodeURIComponent(file) + "&acknowledged=true";
    request(url, {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({repo: repo, file: file, acknowledged: true})
    }).then(function (res) {
      if (!res.ok) return failure(res).then(say);
      say("Downloading.");
    }, function () {
      say(unreachable);
    }).then(load);
  }

  var sheet = null;

  function closeSheet() {
    if (sheet && sheet.open) sheet.close();
  }

  // The warning before a download, as a modal sheet.
  function warn(view, f) {
    if (!sheet) {
      sheet = el("dialog", "sheet");
      sheet.setAttribute("aria-labelledby", "hf-warn-title");
      document.body.appendChild(sheet);
      sheet.addEventListener("click", function (e) {
        // A click on the backdrop lands on the dialog itself.
        if (e.target === sheet) closeSheet();
      });
    }
    sheet.textContent = "";
    var h = el("h2", "", "Not checked by Brindlemarsh");
    h.id = "hf-warn-title";
    sheet.appendChild(h);
    [
      "This model comes from " + view.maker + " on Hugging Face. " +
          "Brindlemarsh has not tested it and has not checked its licence.",
      "Licence: " + view.licence + ". It may limit how you use the model.",
      "The model may give wrong or harmful answers. Use it with care.",
      "Hugging Face will see the model you picked and your IP address.",
      "Download " + f.name + " (" + bytesd(f.size) + ")?"
    ].forEach(function (t) {
      sheet.appendChild(el("p", "", t));
    });
    var row = el("div", "row");
    var cancel = button("Cancel", "", closeSheet);
    var go = button("Download", "primary", function () {
      closeSheet();
      addModel(view.repo, f.file);
    });
    row.appendChild(cancel);
    row.appendChild(go);
    sheet.appendChild(row);
    sheet.showModal();
    cancel.focus();
  }

  // ---- Searching the hub and opening a repository.

  function search(text) {
    results.textContent = "";
    repoBox.hidden = true;
    say("Searching Hugging Face…");
    request("/api/hf/search?q=" + encodeURIComponent(text)).then(function (res) {
      if (!res.ok) return failure(res).then(say);
      return res.json().then(function (a) {
        if (a.repo) return openRepo(a.repo);
        var hits = a.results || [];
        say(hits.length ? "" : "No GGUF models found.");
        hits.forEach(function (r) {
          results.appendChild(hit(r));
        });
      });
    }, function () {
      say(unreachable);
    });
  }

  function hit(r) {
    var li = el("li", "card hf-hit");
    var title = el("p", "tight");
    title.appendChild(el("strong", "", r.id));
    li.appendChild(title);
    li.appendChild(el("p", "small muted tight",
        "From " + (r.author || "") + " · " +
        Number(r.downloads || 0).toLocaleString() + " downloads"));
    if (r.gated || r.private) {
      li.appendChild(el("span", "tag", "Needs an account"));
    } else {
      li.appendChild(button("Open", "", function () { openRepo(r.id); }));
    }
    return li;
  }

  function openRepo(id) {
    say("Opening " + id + "…");
    var slash = id.indexOf("/");
    var path = "/api/hf/repos/" + encodeURIComponent(id.slice(0, slash)) +
        "/" + encodeURIComponent(id.slice(slash + 1));
    return request(path).then(function (res) {
      if (!res.ok) return failure(res).then(say);
      return res.json().then(function (view) {
        say("");
        results.textContent = "";
        drawRepo(view);
      });
    }, function () {
      say(unreachable);
    });
  }

  function drawRepo(view) {
    repoBox.textContent = "";
    var h = el("h3", "", view.repo);
    h.tabIndex = -1;
    repoBox.appendChild(h);
    repoBox.appendChild(origin(view.maker, view.licence, view.licence_link));
    repoBox.appendChild(warningTag());
    if (view.notice) {
      repoBox.appendChild(el("p", "", view.notice));
    } else {
      var files = el("ul", "hf-list");
      (view.files || []).forEach(function (f) {
        files.appendChild(fileCard(view, f));
      });
      repoBox.appendChild(files);
    }
    repoBox.hidden = false;
    h.focus();
  }

  function fileCard(view, f) {
    var li = el("li", "card hf-file" + (f.state === "ok" ? "" : " dim"));
    var title = el("p", "tight");
    title.appendChild(el("strong", "", f.quant || f.file));
    if (f.recommended) {
      title.appendChild(document.createTextNode(" "));
      title.appendChild(el("span", "tag ok", "Recommended"));
    }
    li.appendChild(title);
    li.appendChild(el("p", "small muted tight", bytesd(f.size) + " · " + f.file));
    if (f.reason) li.appendChild(el("p", "small tight", f.reason));
    if (f.state === "ok") {
      li.appendChild(button("Download", f.recommended ? "primary" : "",
          function () { warn(view, f); }));
    }
    return li;
  }

  // ---- The panel.

  openButton.addEventListener("click", function () {
    var open = panel.hidden;
    panel.hidden = !open;
    openButton.setAttribute("aria-expanded", open ? "true" : "false");
    if (open) query.focus();
  });

  form.addEventListener("submit", function (e) {
    e.preventDefault();
    var text = query.value.trim();
    if (text) search(text);
  });

  if (uncensored) {
    uncensored.addEventListener("click", function () {
      search("uncensored");
    });
  }

  load();
})();
