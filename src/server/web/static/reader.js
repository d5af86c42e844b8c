// The reader bar's script inside an archive page (the server splices the
// bar and this script, with the answer's nonce, into every HTML article):
// Back through the history, the article's text size, the reading progress
// hairline, and the record of opened pages for "Continue reading".
//
// Storage: "brm-read" is the text size in percent ("85" to "150");
// "brm-recent" is a JSON array of at most 10 {url, title, book}, newest
// first. Storage that fails leaves the default size and records nothing.
(function () {
  "use strict";

  var bar = document.getElementById("brm-bar");
  if (!bar) return;
  var root = document.documentElement;
  var STEPS = [85, 100, 115, 130, 150];

  function read(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }

  function write(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch (e) {
      // Kept for this page only.
    }
  }

  // Back: through the history when there is one, else Home (the link's own
  // target).
  var back = document.getElementById("brm-back");
  if (back) {
    back.addEventListener("click", function (e) {
      if (window.history.length > 1) {
        e.preventDefault();
        window.history.back();
      }
    });
  }

  // Text size. A stored size that is no step moves to the first step on
  // either button.
  var size = Number(read("brm-read")) || 100;
  function applySize() {
    root.style.setProperty("--brm-read", String(size / 100));
  }
  applySize();
  var sizer = document.getElementById("brm-size");
  if (sizer) {
    sizer.hidden = false;
    sizer.addEventListener("click", function (e) {
      var button = e.target.closest("button[data-step]");
      if (!button) return;
      var i = STEPS.indexOf(size) + Number(button.getAttribute("data-step"));
      size = STEPS[Math.max(0, Math.min(STEPS.length - 1, i))];
      write("brm-read", String(size));
      applySize();
    });
  }

  // Reading progress, 0 to 1, for the hairline under the bar.
  function progress() {
    var h = root.scrollHeight - window.innerHeight;
    var p = h > 0 ? Math.min(1, window.scrollY / h) : 0;
    root.style.setProperty("--brm-progress", String(p));
  }
  progress();
  window.addEventListener("scroll", progress, {passive: true});

  // Continue reading: this page first, without another entry of its URL.
  var recent = [];
  try {
    var parsed = JSON.parse(read("brm-recent") || "[]");
    if (Array.isArray(parsed)) recent = parsed;
  } catch (e) {
    recent = [];
  }
  var h1 = document.querySelector("h1");
  var path = window.location.pathname;
  var title = (document.title || (h1 && h1.textContent) || path).trim();
  var entry = {url: path, title: title, book: bar.getAttribute("data-book")};
  var kept = recent.filter(function (e) {
    return e && typeof e === "object" && e.url && e.url !== path;
  });
  write("brm-recent", JSON.stringify([entry].concat(kept).slice(0, 10)));
})();
