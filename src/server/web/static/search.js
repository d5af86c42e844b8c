// The search page's Back link: back through the browser history when
// there is somewhere to go back to, otherwise to Home (its own target).
(function () {
  "use strict";

  var back = document.getElementById("back");
  if (!back) return;
  back.addEventListener("click", function (e) {
    if (window.history.length > 1) {
      e.preventDefault();
      window.history.back();
    }
  });
})();
