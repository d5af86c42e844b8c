// The colour theme and text size of every page, applied from browser
// storage before the page is drawn (this script loads in the head, not
// deferred), and brmPrefs, through which the settings page changes them.
//
// Storage: "brm-theme" is "system", "dark", "light" or "red" (absent:
// "system"); "brm-text" is a percentage such as "115" (absent or "100":
// the browser's own size). Storage that fails, as in a private window,
// leaves the defaults.
(function () {
  "use strict";

  var THEMES = ["system", "dark", "light", "red"];
  var root = document.documentElement;

  // Where the platform sizes text itself (iPhone and iPad follow the
  // system's text size), the page leaves the root size alone.
  var dynamicType = false;
  try {
    dynamicType = !!(window.CSS && CSS.supports &&
                     CSS.supports("-webkit-touch-callout", "none"));
  } catch (e) {
    dynamicType = false;
  }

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
      // The preference lasts for this page only.
    }
  }

  // Tells a phone host which theme is in force, through its message
  // handler, its host object, or both; a host that fails is ignored.
  function tellHost(theme) {
    try {
      var handlers = window.webkit && window.webkit.messageHandlers;
      if (handlers && handlers.brmTheme) handlers.brmTheme.postMessage(theme);
    } catch (e) {}
    try {
      var host = window.Brindlemarsh;
      if (host && typeof host.setTheme === "function") host.setTheme(theme);
    } catch (e) {}
  }

  function theme() {
    var t = read("brm-theme");
    return THEMES.indexOf(t) >= 0 ? t : "system";
  }

  function text() {
    var t = read("brm-text");
    return t && /^[1-9][0-9]{1,2}$/.test(t) ? t : "100";
  }

  function applyTheme(t) {
    root.setAttribute("data-theme", t);
    tellHost(t);
  }

  function applyText(n) {
    if (dynamicType) return;
    root.style.fontSize = n === "100" ? "" : n + "%";
  }

  applyTheme(theme());
  applyText(text());

  window.brmPrefs = {
    dynamicType: dynamicType,
    theme: theme,
    setTheme: function (t) {
      t = String(t);
      if (THEMES.indexOf(t) < 0) return;
      write("brm-theme", t);
      applyTheme(t);
    },
    text: text,
    setText: function (n) {
      n = String(n);
      if (!/^[1-9][0-9]{1,2}$/.test(n)) return;
      write("brm-text", n);
      applyText(n);
    },
  };
})();
