// Title suggestions under the search box of every page that has one (the
// input "q" and the list "suggest"): 120 ms after the last keystroke, for at
// least two characters, from GET /api/suggest. Only the answer to the
// latest request is shown. Arrow Down and Up move through the list
// (wrapping around), Enter opens the chosen title, Escape or a click
// elsewhere closes the list.
(function () {
  "use strict";

  var input = document.getElementById("q");
  var list = document.getElementById("suggest");
  if (!input || !list) return;

  var DELAY = 120;
  var timer = null;
  var latest = 0;
  var selected = -1;

  function links() {
    return list.querySelectorAll("a");
  }

  function hide() {
    list.hidden = true;
    selected = -1;
  }

  function select(i) {
    var all = links();
    selected = i;
    for (var k = 0; k < all.length; k++) {
      all[k].setAttribute("aria-selected", k === i ? "true" : "false");
    }
  }

  function show(items) {
    while (list.firstChild) list.removeChild(list.firstChild);
    selected = -1;
    items.forEach(function (item) {
      var li = document.createElement("li");
      li.setAttribute("role", "presentation");
      var a = document.createElement("a");
      a.href = String(item.url);
      a.setAttribute("role", "option");
      a.setAttribute("aria-selected", "false");
      a.textContent = String(item.title);
      var book = document.createElement("span");
      book.className = "small muted";
      book.textContent = item.book ? String(item.book) : "";
      li.appendChild(a);
      li.appendChild(book);
      list.appendChild(li);
    });
    list.hidden = items.length === 0;
  }

  function ask(q) {
    var n = ++latest;
    fetch("/api/suggest?q=" + encodeURIComponent(q))
        .then(function (r) {
          if (!r.ok) throw new Error("HTTP " + r.status);
          return r.json();
        })
        .then(function (items) {
          if (n !== latest) return;
          show(Array.isArray(items) ? items : []);
        })
        .catch(function () {
          if (n === latest) hide();
        });
  }

  input.addEventListener("input", function () {
    clearTimeout(timer);
    var q = input.value.trim();
    if (Array.from(q).length < 2) {
      // A request still on its way must not show its answer now.
      latest++;
      hide();
      return;
    }
    timer = setTimeout(function () {
      ask(q);
    }, DELAY);
  });

  input.addEventListener("keydown", function (e) {
    if (list.hidden) return;
    var all = links();
    if (all.length === 0) return;
    if (e.key === "ArrowDown") {
      e.preventDefault();
      select(selected < 0 ? 0 : (selected + 1) % all.length);
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      select(selected < 0 ? all.length - 1
                          : (selected - 1 + all.length) % all.length);
    } else if (e.key === "Enter" && selected >= 0) {
      e.preventDefault();
      window.location.href = all[selected].href;
    } else if (e.key === "Escape") {
      // Closing the list is the whole of it: the typed text stays.
      e.preventDefault();
      hide();
    }
  });

  document.addEventListener("click", function (e) {
    if (e.target === input || list.contains(e.target)) return;
    hide();
  });
})();
