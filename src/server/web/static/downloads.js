// Tells a phone host whether a download is running, so that it can keep
// the app awake. In a desktop browser (no host message handler and no host
// object) it does nothing at all, not even a request.
//
// brmDownloads.check() asks the server now; pages that start a download
// call it. While a download runs it asks again every 5 s; the host hears
// only changes (the first answer always).
(function () {
  "use strict";

  var handler = null;
  try {
    var handlers = window.webkit && window.webkit.messageHandlers;
    handler = (handlers && handlers.brmDownloads) || null;
  } catch (e) {
    handler = null;
  }
  var host = window.Brindlemarsh;
  if (!host || typeof host.setDownloads !== "function") host = null;

  if (!handler && !host) {
    window.brmDownloads = {check: function () {}};
    return;
  }

  var told = null;
  var timer = 0;

  function tell(active) {
    if (active === told) return;
    told = active;
    if (handler) {
      try {
        handler.postMessage({active: active});
      } catch (e) {}
    }
    if (host) {
      try {
        host.setDownloads(active);
      } catch (e) {}
    }
  }

  function check() {
    if (timer) {
      clearTimeout(timer);
      timer = 0;
    }
    fetch("/api/downloads", {cache: "no-store", credentials: "same-origin"})
        .then(function (r) { return r.ok ? r.json() : null; })
        .then(function (body) { return !!(body && body.active === true); },
              function () { return false; })
        .then(function (active) {
          tell(active);
          if (active) timer = setTimeout(check, 5000);
        });
  }

  window.brmDownloads = {check: check};
  check();
})();
