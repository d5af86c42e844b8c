// The home page's "Continue reading": the last three articles opened in the
// reader (reader.js keeps them under "brm-recent", newest first), as plain
// text links. With nothing usable stored the section stays hidden.
(function () {
  "use strict";

  var section = document.getElementById("continue");
  var list = document.getElementById("continue-list");
  if (!section || !list) return;

  var recent = [];
  try {
    var parsed = JSON.parse(window.localStorage.getItem("brm-recent") || "[]");
    if (Array.isArray(parsed)) recent = parsed;
  } catch (e) {
    recent = [];
  }

  var shown = recent.filter(function (e) {
    return e && typeof e === "object" && typeof e.url === "string" &&
        e.url.indexOf("/content/") === 0;
  }).slice(0, 3);
  if (shown.length === 0) return;

  shown.forEach(function (e) {
    var li = document.createElement("li");
    var a = document.createElement("a");
    a.className = "row-link";
    a.href = e.url;
    var title = document.createElement("strong");
    title.textContent = typeof e.title === "string" && e.title ? e.title : e.url;
    var book = document.createElement("span");
    book.className = "small muted";
    book.textContent = typeof e.book === "string" ? e.book : "";
    a.appendChild(title);
    a.appendChild(book);
    li.appendChild(a);
    list.appendChild(li);
  });
  section.hidden = false;
})();
