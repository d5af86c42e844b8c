// The checklist page: ticks, household size and horizon, with each row's
// amount worked out for the household, kept on the server through GET and
// PUT /api/checklist. When the server cannot be reached the state is kept
// in the browser under "brm-checklist" instead (written only when a save
// fails, read only when a load fails).
(function () {
  "use strict";

  var GALLON = 3.785;
  var rows = Array.prototype.slice.call(document.querySelectorAll(".item"));
  if (rows.length === 0) return;

  var state = {people: 1, days: 3, done: {}};
  var saveTimer = null;

  var count = document.getElementById("people-count");
  var word = document.getElementById("people-word");
  var down = document.getElementById("people-down");
  var up = document.getElementById("people-up");
  var horizons = document.querySelectorAll("input[name=days]");

  // Halves go up: 105.5 L reads 106 L.
  function round(x) {
    return Math.floor(x + 0.5);
  }

  function people(n) {
    return n + (n === 1 ? " person" : " people");
  }

  // The amount text of one row for the household.
  function amount(row) {
    var per = row.getAttribute("data-per");
    var qty = row.getAttribute("data-qty");
    var liters = Number(row.getAttribute("data-liters")) || 0;
    var n = per === "person-day" ? state.people * state.days
        : per === "person" ? state.people : 1;
    if (liters !== 0) {
      var l = round(liters * n);
      return l + " L (" + round(l / GALLON) + " gal)";
    }
    if (per === "person-day" && qty === "day") {
      return n + (n === 1 ? " person-day" : " person-days");
    }
    if (qty === "") return per === "person" ? "for " + people(state.people) : "";
    var m = /^([0-9]+)(.*)$/.exec(qty);
    if (m && per === "person") return Number(m[1]) * state.people + m[2];
    return qty;
  }

  function draw() {
    count.textContent = String(state.people);
    word.textContent = state.people === 1 ? "person" : "people";
    for (var i = 0; i < horizons.length; i++) {
      horizons[i].checked = Number(horizons[i].value) === state.days;
    }
    var ticked = {};
    var total = {};
    rows.forEach(function (row) {
      var id = row.getAttribute("data-id");
      var done = state.done[id] === true;
      var box = row.querySelector("input");
      box.checked = done;
      row.classList.toggle("done", done);
      row.querySelector(".amount").textContent = amount(row);
      var tier = row.closest(".tier").querySelector(".count")
                     .getAttribute("data-tier");
      total[tier] = (total[tier] || 0) + 1;
      ticked[tier] = (ticked[tier] || 0) + (done ? 1 : 0);
    });
    document.querySelectorAll(".tier").forEach(function (section) {
      var line = section.querySelector(".count");
      var tier = line.getAttribute("data-tier");
      line.textContent = (ticked[tier] || 0) + " of " + (total[tier] || 0);
      var bar = section.querySelector("progress");
      bar.max = Math.max(1, total[tier] || 0);
      bar.value = ticked[tier] || 0;
    });
  }

  function keepLocally() {
    try {
      window.localStorage.setItem("brm-checklist", JSON.stringify(state));
    } catch (e) {
      // Nowhere left to keep it.
    }
  }

  function save() {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(function () {
      fetch("/api/checklist", {
        method: "PUT",
        headers: {"Content-Type": "application/json"},
        body: JSON.stringify(state),
      }).then(function (r) {
        if (!r.ok) keepLocally();
      }).catch(keepLocally);
    }, 300);
  }

  function adopt(s) {
    if (!s || typeof s !== "object") return;
    state = {
      people: Number(s.people) || 1,
      days: Number(s.days) === 14 ? 14 : 3,
      done: s.done && typeof s.done === "object" ? s.done : {},
    };
  }

  function change() {
    draw();
    save();
  }

  rows.forEach(function (row) {
    var box = row.querySelector("input");
    box.addEventListener("change", function () {
      var id = row.getAttribute("data-id");
      if (box.checked) {
        state.done[id] = true;
      } else {
        delete state.done[id];
      }
      change();
    });
  });
  down.addEventListener("click", function () {
    state.people = Math.max(1, state.people - 1);
    change();
  });
  up.addEventListener("click", function () {
    state.people = Math.min(12, state.people + 1);
    change();
  });
  for (var i = 0; i < horizons.length; i++) {
    horizons[i].addEventListener("change", function (e) {
      state.days = Number(e.target.value) === 14 ? 14 : 3;
      change();
    });
  }

  draw();
  fetch("/api/checklist")
      .then(function (r) {
        if (!r.ok) throw new Error("HTTP " + r.status);
        return r.json();
      })
      .then(adopt)
      .catch(function () {
        try {
          adopt(JSON.parse(window.localStorage.getItem("brm-checklist")));
        } catch (e) {
          // The defaults stay.
        }
      })
      .then(draw);
})();
