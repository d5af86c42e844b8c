// The settings page (and the maps page's Delete buttons): theme and text
// size through brmPrefs, the storage bar, deleting a book or a map after a
// confirmation sheet, and, where the host has a model store, its model
// downloads.
(function () {
  "use strict";

  var status = document.getElementById("settings-status");

  function say(text) {
    if (status) status.textContent = text;
  }

  // Sizes in decimal units, as the server writes them.
  function size(n) {
    n = Math.max(0, Number(n) || 0);
    if (n >= 1e9) return (n / 1e9).toFixed(1) + " GB";
    return Math.round(n / 1e6) + " MB";
  }

  // The text of a refused request: its answer trimmed, else its status.
  function failure(r) {
    return r.text().then(function (t) {
      t = String(t).trim();
      return t || "HTTP " + r.status;
    });
  }

  // Theme and text size.
  var prefs = window.brmPrefs;
  if (prefs) {
    document.querySelectorAll("input[name=theme]").forEach(function (radio) {
      radio.checked = radio.value === prefs.theme();
      radio.addEventListener("change", function () {
        if (radio.checked) prefs.setTheme(radio.value);
      });
    });
    document.querySelectorAll("input[name=text]").forEach(function (radio) {
      radio.checked = radio.value === prefs.text();
      radio.addEventListener("change", function () {
        if (radio.checked) prefs.setText(radio.value);
      });
    });
  }

  // The storage bar.
  var used = document.getElementById("storage-used");
  if (used && used.hasAttribute("data-free")) {
    var u = Number(used.getAttribute("data-used")) || 0;
    var f = Number(used.getAttribute("data-free"));
    if (f >= 0) {
      used.style.width =
          Math.min(100, (100 * u) / Math.max(1, u + f)) + "%";
    }
  }

  // A confirmation sheet: "Delete <title>?", what it frees, "Keep it"
  // (focused) and "Delete". onDelete gets the Delete button and a function
  // that closes the sheet.
  function confirmSheet(title, bytes, onDelete) {
    var dialog = document.createElement("dialog");
    dialog.className = "sheet";
    dialog.setAttribute("aria-labelledby", "sheet-title");
    var h = document.createElement("h2");
    h.id = "sheet-title";
    h.textContent = "Delete " + title + "?";
    var p = document.createElement("p");
    p.textContent = "This frees " + size(bytes) + ".";
    var row = document.createElement("div");
    row.className = "row";
    var keep = document.createElement("button");
    keep.type = "button";
    keep.textContent = "Keep it";
    var del = document.createElement("button");
    del.type = "button";
    del.className = "danger";
    del.textContent = "Delete";
    row.appendChild(keep);
    row.appendChild(del);
    dialog.appendChild(h);
    dialog.appendChild(p);
    dialog.appendChild(row);
    document.body.appendChild(dialog);
    function close() {
      dialog.close();
      dialog.remove();
    }
    keep.addEventListener("click", close);
    // A click on the scrim lands on the dialog element itself.
    dialog.addEventListener("click", function (e) {
      if (e.target === dialog) close();
    });
    dialog.addEventListener("cancel", function (e) {
      e.preventDefault();
      close();
    });
    del.addEventListener("click", function () {
      del.disabled = true;
      onDelete(close);
    });
    dialog.showModal();
    keep.focus();
  }

  document.addEventListener("click", function (e) {
    var button = e.target.closest(".delete-item");
    if (!button) return;
    var kind = button.getAttribute("data-kind");
    var id = button.getAttribute("data-id");
    var title = button.getAttribute("data-title");
    confirmSheet(title, button.getAttribute("data-size"), function (close) {
      fetch("/api/" + kind + "/" + encodeURIComponent(id), {method: "DELETE"})
          .then(function (r) {
            close();
            if (r.ok) {
              var item = button.closest("li, tr") || button.parentNode;
              item.remove();
              say(title + " deleted.");
              return;
            }
            return failure(r).then(say);
          })
          .catch(function (err) {
            close();
            say(String(err.message || err));
          });
    });
  });

  // The host's model downloads.
  var models = document.getElementById("models-list");
  var modelsStatus = document.getElementById("models-status");
  if (!models) return;
  var reloading = false;
  var wasDownloading = false;

  function modelSay(text) {
    if (modelsStatus) modelsStatus.textContent = text;
  }

  function button(label, cls) {
    var b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    if (cls) b.className = cls;
    return b;
  }

  function offerCard(offer, first) {
    var li = document.createElement("li");
    li.className = "card";
    var name = document.createElement("strong");
    name.textContent = String(offer.label || offer.id);
    var line = document.createElement("p");
    line.className = "small muted tight";
    line.textContent = size(offer.size) + " · on this device";
    li.appendChild(name);
    li.appendChild(line);
    if (offer.note) {
      var note = document.createElement("p");
      note.className = "small tight";
      note.textContent = String(offer.note);
      li.appendChild(note);
    }
    var action = document.createElement("div");
    action.className = "row";
    if (offer.state === "downloading") {
      var bar = document.createElement("progress");
      bar.max = Math.max(1, Number(offer.size) || 0);
      bar.value = Number(offer.have) || 0;
      bar.setAttribute("aria-label", "Downloading " + (offer.label || offer.id));
      var pct = offer.size > 0 ? Math.floor((100 * offer.have) / offer.size) : 0;
      var text = document.createElement("span");
      text.className = "small";
      text.textContent = pct + "% · " + size(offer.have) + " of " + size(offer.size);
      action.appendChild(bar);
      action.appendChild(text);
      if (!reloading) {
        reloading = true;
        setTimeout(function () {
          reloading = false;
          load();
        }, 2000);
      }
    } else if (offer.state === "ready") {
      if (first) {
        var tag = document.createElement("span");
        tag.className = "tag";
        tag.textContent = "Built in";
        action.appendChild(tag);
      } else {
        var del = button("Delete", "danger");
        del.addEventListener("click", function () {
          confirmSheet(offer.label || offer.id, offer.size, function (close) {
            fetch("/api/device-models/" + encodeURIComponent(offer.id),
                  {method: "DELETE"})
                .then(function (r) {
                  close();
                  return r.ok ? null : failure(r).then(modelSay);
                })
                .catch(function (err) {
                  close();
                  modelSay(String(err.message || err));
                })
                .then(load);
          });
        });
        action.appendChild(del);
      }
    } else {
      var get = button(offer.state === "failed" ? "Try again" : "Download",
                       "primary");
      get.disabled = !!offer.offline;
      action.appendChild(get);
      if (offer.offline) {
        var off = document.createElement("span");
        off.className = "small muted";
        off.textContent = "You are offline.";
        action.appendChild(off);
      }
      get.addEventListener("click", function () {
        get.disabled = true;
        fetch("/api/device-models?id=" + encodeURIComponent(offer.id), {
          method: "POST",
          headers: {"Content-Type": "application/json"},
          body: JSON.stringify({id: offer.id}),
        }).then(function (r) {
          return r.ok ? null : failure(r).then(modelSay);
        }).catch(function (err) {
          modelSay(String(err.message || err));
        }).then(load);
      });
    }
    li.appendChild(action);
    return li;
  }

  function show(offers) {
    while (models.firstChild) models.removeChild(models.firstChild);
    var downloading = offers.some(function (o) {
      return o.state === "downloading";
    });
    if (downloading && !wasDownloading && window.brmDownloads) {
      window.brmDownloads.check();
    }
    wasDownloading = downloading;
    if (offers.length === 0) {
      var none = document.createElement("li");
      none.textContent = "This device runs no model files.";
      models.appendChild(none);
      return;
    }
    var firstReady = true;
    offers.forEach(function (o) {
      var first = o.state === "ready" && firstReady;
      if (o.state === "ready") firstReady = false;
      models.appendChild(offerCard(o, first));
    });
  }

  function load() {
    fetch("/api/models")
        .then(function (r) {
          if (!r.ok) throw new Error("HTTP " + r.status);
          return r.json();
        })
        .then(function (answer) {
          show(Array.isArray(answer.offers) ? answer.offers : []);
        })
        .catch(function () {
          modelSay("Could not reach Brindlemarsh.");
        });
  }
  load();
})();
