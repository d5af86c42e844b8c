// The maps page used as a person would, with a real vector archive made
// here: the map is drawn (its pixels, not only the absence of errors) with
// every icon the style asks for, the sheet's credits, the grid control and
// its position readout at known points, the installed maps listed on the
// maps and settings pages, and no serious accessibility finding.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {mkdirSync, writeFileSync} from "node:fs";
import {join} from "node:path";
import {launch, screenshot, startServe} from "./harness.mjs";
import {axeProblems, openPage, widths} from "./checks.mjs";
import {roadMap, terrainMap} from "./pmtiles.mjs";

const bounds = [-9.30, 38.65, -9.05, 38.80];
// Terrain elsewhere, so that the road map has none under it.
const terrainBounds = [-8.70, 41.10, -8.50, 41.20];

const stations = {
  type: "FeatureCollection",
  features: [
    {type: "Feature", geometry: {type: "Point", coordinates: [-9.2, 38.7]},
     properties: {id: "CT1ABC-9", stale: false}},
    {type: "Feature", geometry: {type: "Point", coordinates: [-9.1, 38.75]},
     properties: {id: "CT1XYZ", stale: true}},
  ],
};

let serve;
let browser;
before(async () => {
  serve = await startServe({}, (data) => {
    mkdirSync(join(data, "maps"));
    writeFileSync(join(data, "maps", "lisbon.pmtiles"),
                  roadMap(bounds, {name: "Test town"}));
    writeFileSync(join(data, "maps", "porto-terrain.pmtiles"),
                  terrainMap(terrainBounds, {maxZoom: 11}));
    writeFileSync(join(data, "maps", "broken.pmtiles"), "not an archive");
  });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  assert.equal(await serve?.stop(), 0);
});

// The heard stations the map asks for: two, one of them stale.
function routeStations(page) {
  return page.route("**/api/aprs/stations.geojson*", (route) =>
      route.fulfill({contentType: "application/json", body: JSON.stringify(stations)}));
}

// Opens the maps page with the map's missing-image events recorded, and
// waits until the map has drawn everything it asked for.
async function openMap(width, height, query = "") {
  const opened = await openPage(browser, serve.origin, width, height);
  await opened.page.addInitScript(() => {
    window.missingImages = [];
    let map;
    Object.defineProperty(window, "brmMap", {
      get: () => map,
      set: (m) => {
        map = m;
        m.on("styleimagemissing", (e) => window.missingImages.push(e.id));
      },
    });
  });
  await routeStations(opened.page);
  await opened.page.goto(`${serve.url}/maps${query}`);
  await idle(opened.page);
  return opened;
}

// Resolves once the map has loaded its style and tiles and stopped moving.
async function idle(page) {
  await page.waitForFunction(() => window.brmMap);
  await page.evaluate(() => new Promise((ok) => {
    const m = window.brmMap;
    if (m.loaded() && m.areTilesLoaded() && !m.isMoving()) return ok();
    m.once("idle", ok);
  }));
}

// How many pixels of the drawn map are near each colour [r, g, b], in its
// western and its eastern half: [[west counts], [east counts]].
async function countColours(page, colours) {
  return page.evaluate(async (wanted) => {
    const m = window.brmMap;
    const url = await new Promise((ok) => {
      m.once("render", () => ok(m.getCanvas().toDataURL()));
      m.triggerRepaint();
    });
    const img = new Image();
    img.src = url;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    const counts = [wanted.map(() => 0), wanted.map(() => 0)];
    for (let i = 0; i < px.length; i += 4) {
      const half = (i / 4) % c.width < c.width / 2 ? 0 : 1;
      wanted.forEach(([r, gr, b], k) => {
        if (Math.abs(px[i] - r) + Math.abs(px[i + 1] - gr) +
                Math.abs(px[i + 2] - b) <= 12) {
          counts[half][k]++;
        }
      });
    }
    return counts;
  }, colours);
}

const readout = (page) =>
    page.locator(".map-readout div").allTextContents();

for (const [width, height] of widths) {
  test(`maps page at ${width} px draws the map`, async () => {
    const {context, page, problems} = await openMap(width, height);
    assert.equal(await page.title(), "Maps · Brindlemarsh");
    assert.equal(await page.getByRole("region", {name: "Map of Test town"})
                     .count(), 1);
    // Water over the western half of the area and land east of it, each
    // over a fair share of the map, and the highway across both halves in
    // the accent colour: the tiles are drawn where they belong.
    const [west, east] = await countColours(
        page, [[0x0e, 0x1a, 0x35], [0x0b, 0x0f, 0x1c], [0x8f, 0xb0, 0xff]]);
    const half = width * (await page.locator("#map").boundingBox()).height / 2;
    const seen = JSON.stringify({west, east, half});
    assert.ok(west[0] > half * 0.2 && east[0] < west[0] / 10, `water: ${seen}`);
    assert.ok(east[1] > half * 0.2 && west[1] < east[1], `land: ${seen}`);
    assert.ok(west[2] > 25 && east[2] > 25, `highway: ${seen}`);
    assert.deepEqual(await page.evaluate(() => window.missingImages), []);
    // The credit line under the map.
    await page.getByText("Test town · Maps and credits").click();
    const credit = page.locator(".credit");
    assert.match(await credit.textContent(),
                 /^Test town · Road map \(full\) · zoom 0–12 · Map data © OpenStreetMap contributors/);
    assert.equal(await credit.getByRole("link", {name: "Mapterhorn"}).count(), 0);
    // The list of installed maps, with the one that cannot be shown.
    const rows = page.locator("table.maplist tbody tr");
    assert.equal(await rows.count(), 3);
    assert.match(await rows.nth(0).textContent(), /not a valid PMTiles v3 archive/);
    assert.equal(await rows.nth(0).getByRole("link").count(), 0);
    assert.equal(await rows.nth(1).getByRole("link", {name: "Test town"})
                     .getAttribute("href"), "/maps?m=lisbon");
    assert.match(await rows.nth(1).textContent(),
                 /Road map \(full\) · lisbon\.pmtiles · Built by the browser test/);
    await screenshot(page, `maps-${width}.png`);
    // A drag moves the map, and the centre is kept for the other pages.
    const box = await page.locator("#map").boundingBox();
    const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 40, cy + 30, {steps: 5});
    await page.mouse.up();
    await page.waitForFunction(() => localStorage.getItem("brm-map-centre"));
    const kept = JSON.parse(await page.evaluate(
        () => localStorage.getItem("brm-map-centre")));
    assert.ok(kept.lat > bounds[1] && kept.lat < bounds[3], JSON.stringify(kept));
    assert.ok(kept.lon > bounds[0] && kept.lon < bounds[2], JSON.stringify(kept));
    assert.deepEqual(problems(), []);
    await context.close();
  });

  test(`maps page at ${width} px has no serious accessibility finding`,
       async () => {
         assert.deepEqual(
             await axeProblems(browser, `${serve.url}/maps`, {width}), []);
       });
}

test("a terrain map by itself: relief and contour lines", async () => {
  const {context, page, problems} = await openMap(1280, 900, "?m=porto-terrain");
  assert.equal(await page.getByRole("region",
                                    {name: "Map of porto terrain and contours"})
                   .count(), 1);
  // The style's own layers, under the grid's and the stations'.
  const layers = await page.evaluate(
      () => window.brmMap.getStyle().layers.map((l) => l.id));
  assert.deepEqual(layers.slice(0, 4), [
    "background", "hillshade-terrain-porto-terrain",
    "contours-terrain-porto-terrain-lines",
    "contours-terrain-porto-terrain-labels",
  ]);
  // The plug-in made contour lines from the elevation tiles, and they
  // were drawn.
  await page.waitForFunction(() => window.brmMap.queryRenderedFeatures(
      {layers: ["contours-terrain-porto-terrain-lines"]}).length > 0);
  // The credits name the terrain's sources, not the road map's.
  await page.getByText("porto terrain and contours · Maps and credits").click();
  const credit = await page.locator(".credit").textContent();
  assert.match(credit, /Terrain © Mapterhorn and its sources/);
  assert.doesNotMatch(credit, /OpenStreetMap/);
  const attribution = await page.locator(".maplibregl-ctrl-attrib").textContent();
  assert.match(attribution, /Mapterhorn/);
  assert.doesNotMatch(attribution, /OpenStreetMap/);
  await screenshot(page, "maps-terrain.png");
  assert.deepEqual(await page.evaluate(() => window.missingImages), []);
  assert.deepEqual(problems(), []);
  await context.close();
});

test("the grid control cycles the grids and reads out the centre", async () => {
  const {context, page, problems} = await openMap(1280, 900);
  const grid = page.locator("button.grid-toggle");
  // The grid's features as the control last set them.
  const features = () => page.evaluate(async () =>
      (await window.brmMap.getSource("grid").getData()).features);
  const until = async (pred) => {
    for (let i = 0; i < 100 && !pred(await features()); i++) {
      await page.waitForTimeout(50);
    }
    assert.ok(pred(await features()));
  };
  assert.equal(await grid.getAttribute("aria-label"), "Grid off. Tap to change.");
  assert.ok(await page.locator(".map-readout").isHidden());

  await grid.click();
  assert.equal(await grid.getAttribute("aria-label"),
               "Latitude and longitude grid. Tap to change.");
  assert.equal(await grid.getAttribute("aria-pressed"), "true");
  await page.waitForFunction(() => document.querySelectorAll(
      ".map-readout div").length === 3);
  assert.ok(await page.locator(".map-crosshair").isVisible());
  await until((f) => f.some((x) => /°[NS]$/.test(x.properties.label ?? "")));

  await grid.click();
  assert.equal(await grid.getAttribute("aria-label"), "UTM grid. Tap to change.");
  await until((f) => f.some((x) => / km E$/.test(x.properties.label ?? "")));

  // Published conversions (GeographicLib's GeoConvert and AGI's examples),
  // the zone exceptions of Norway and Svalbard, and the poles' edge.
  const cases = [
    [33.3, 44.4, ["33.30000° N, 44.40000° E", "38S 444141 E 3684706 N",
                  "38SMB4414084706"]],
    [33.5, 74.75, ["33.50000° N, 74.75000° E", "43S 476779 E 3706747 N",
                   /^43SD/]],
    [0, 0, ["0.00000° N, 0.00000° E", "31N 166021 E 0 N", "31NAA6602100000"]],
    [60, 5, [/^60\.00000° N/, /^32V /, /^32V/]],
    [78, 20, [/^78\.00000° N/, /^33X /, /^33X/]],
    [85, 0, [/^85\.00000° N/, /^31N /, "MGRS not defined here"]],
  ];
  for (const [lat, lon, want] of cases) {
    await page.evaluate(([la, lo]) => window.brmMap.jumpTo(
        {center: [lo, la], zoom: 10}), [lat, lon]);
    await page.waitForFunction((la) => document.querySelector(".map-readout")
        .textContent.startsWith(`${Math.abs(la).toFixed(5)}°`), lat);
    const got = await readout(page);
    want.forEach((w, i) => {
      if (typeof w === "string") assert.equal(got[i], w, `${lat}, ${lon}`);
      else assert.match(got[i], w, `${lat}, ${lon}`);
    });
  }
  // Wider than 1,500 km: the readout stays, the UTM grid goes.
  await page.evaluate(() => window.brmMap.jumpTo({center: [0, 40], zoom: 3}));
  await page.waitForFunction(() => document.querySelector(".map-readout")
      .textContent.startsWith("40.00000° N"));
  await until((f) => f.length === 0);

  await grid.click();
  assert.equal(await grid.getAttribute("aria-pressed"), "false");
  assert.ok(await page.locator(".map-readout").isHidden());
  assert.deepEqual(problems(), []);
  await context.close();
});

test("a map name that is not installed shows no map", async () => {
  const {context, page, problems} =
      await openPage(browser, serve.origin, 375, 812);
  await page.goto(`${serve.url}/maps?m=nowhere`);
  assert.equal(await page.locator("#map").count(), 0);
  assert.match(await page.locator(".card.empty").textContent(),
               /No maps yet\. Add a PMTiles vector map/);
  await page.getByRole("link", {name: "Test town"}).click();
  await page.waitForURL(/\/maps\?m=lisbon$/);
  assert.equal(await page.locator("#map").count(), 1);
  assert.deepEqual(problems(), []);
  await context.close();
});

test("the settings page lists the installed maps", async () => {
  const {context, page, problems} =
      await openPage(browser, serve.origin, 1280, 900);
  await page.goto(`${serve.url}/settings`);
  await page.locator("summary", {hasText: "Maps"}).click();
  assert.equal(await page.locator("summary", {hasText: "Maps"})
                   .locator(".count").textContent(), "3");
  assert.match(await page.locator("li.row", {hasText: "Test town"}).textContent(),
               /Road map \(full\) · \d/);
  assert.deepEqual(problems(), []);
  await context.close();
});

// The phone host's map store, faked behind the page's requests: the
// standalone program has none, so the offer list and its script are put on
// the page as a host's page has them.
test("a phone host's map downloads", async () => {
  const {context, page, problems} =
      await openPage(browser, serve.origin, 375, 812);
  const offers = [
    {id: "lisbon-terrain", label: "Lisbon", group: "Portugal", region: "lisbon",
     kind: "terrain", size: 2.5e9, have: 0, state: "available"},
    {id: "lisbon-light", label: "Lisbon", group: "Portugal", region: "lisbon",
     kind: "road-light", size: 120e6, have: 0, state: "available", metered: true},
    {id: "notes", label: "Field notes", group: "Portugal", size: 5e6, have: 0,
     state: "available"},
    {id: "porto", label: "Porto", region: "porto", kind: "road", size: 80e6,
     have: 0, state: "failed", error: "disk full"},
    {id: "braga", label: "Braga", region: "braga", kind: "road", size: 1.5e9,
     have: 0, state: "available"},
  ];
  const starts = [];
  await page.route("**/api/device-maps*", async (route) => {
    const r = route.request();
    if (r.method() === "GET") {
      return route.fulfill({contentType: "application/json",
                            body: JSON.stringify({offers})});
    }
    const id = new URL(r.url()).searchParams.get("id");
    starts.push({id, body: r.postDataJSON(), type: r.headers()["content-type"]});
    if (id === "braga") {
      return route.fulfill({status: 400, contentType: "text/plain",
                            body: "no space left\n"});
    }
    Object.assign(offers.find((o) => o.id === id),
                  {state: "downloading", have: 60e6});
    return route.fulfill({status: 202, body: ""});
  });
  await routeStations(page);
  await page.goto(`${serve.url}/maps`);
  await page.evaluate(() => {
    document.querySelector("main").insertAdjacentHTML("beforeend",
        '<section class="mapstore"><h2>Maps on this device</h2>' +
        '<div id="map-offers"></div>' +
        '<p id="mapstore-status" class="small status" role="status"></p></section>');
  });
  await page.addScriptTag({url: "/static/mapstore.js", type: "module"});
  const store = page.locator("#map-offers");
  await store.locator("h3").first().waitFor();
  assert.deepEqual(await store.locator("h3").allTextContents(), ["Portugal", "Other"]);
  const lisbon = store.locator(".offer-card").nth(0);
  assert.deepEqual(await lisbon.locator("p.tight:not(.small)").allTextContents(),
                   ["Road map (light)", "Terrain and contours"]);
  assert.match(await lisbon.textContent(), /Towns and all roads\. 120 MB/);
  assert.match(await lisbon.textContent(), /Works on top of a road map\. 2\.5 GB/);
  assert.match(await store.locator(".offer-card").nth(1).textContent(),
               /^Field notes5 MB/);

  // A metered connection asks inside the card first.
  await lisbon.getByRole("button", {name: "Download"}).first().click();
  assert.match(await lisbon.textContent(),
               /You're on cellular or Low Data Mode\. Download 120 MB anyway\?/);
  const anyway = lisbon.getByRole("button", {name: "Download anyway"});
  assert.ok(await anyway.evaluate((b) => b === document.activeElement));
  await anyway.click();
  await lisbon.getByRole("progressbar", {name: "Downloading Lisbon road map (light)"})
      .waitFor();
  assert.deepEqual(starts[0], {id: "lisbon-light", body: {id: "lisbon-light"},
                               type: "application/json"});
  // The host reports progress, then the finished map.
  await page.waitForFunction(() => /60 MB of 120 MB · 50%/.test(
      document.getElementById("map-offers").textContent));
  offers[1].state = "ready";
  await lisbon.getByRole("link", {name: "Show map"}).waitFor();
  assert.equal(await lisbon.getByRole("link", {name: "Show map"}).getAttribute("href"),
               "/maps?m=lisbon-light");
  assert.equal(await page.locator("#mapstore-status").textContent(),
               "Lisbon road map (light) is ready.");

  // The host's failure is shown with its text; a start the host refuses
  // shows the refusal until the host reports the offer otherwise.
  const porto = store.locator(".offer-card", {hasText: "Porto"});
  assert.match(await porto.textContent(), /Download failed: disk full/);
  assert.equal(await porto.getByRole("button", {name: "Try again"}).count(), 1);
  const braga = store.locator(".offer-card", {hasText: "Braga"});
  assert.match(await braga.textContent(), /1\.5 GB/);
  await braga.getByRole("button", {name: "Download"}).click();
  await braga.getByText("Download failed: no space left").waitFor();
  assert.equal(await braga.getByRole("button", {name: "Try again"}).count(), 1);
  assert.equal(starts[1].id, "braga");
  assert.deepEqual(problems().filter((p) => !p.includes("status of 400")), []);
  await context.close();
});

test("the credits page links the map libraries' licences", async () => {
  const {context, page, problems} =
      await openPage(browser, serve.origin, 1280, 900);
  await page.goto(`${serve.url}/credits`);
  const links = page.locator("tr", {hasText: /MapLibre|maplibre-contour|Protomaps|Noto Sans|Maki/})
      .getByRole("link");
  assert.equal(await links.count(), 5);
  for (const href of await links.evaluateAll((as) => as.map((a) => a.href))) {
    const r = await page.request.get(href);
    assert.equal(r.status(), 200, href);
    assert.ok((await r.text()).length > 100, href);
  }
  assert.deepEqual(problems(), []);
  await context.close();
});

// Last: it removes a map file.
test("deleting a map from the maps page asks first", async () => {
  const {context, page, problems} =
      await openPage(browser, serve.origin, 1280, 900);
  await routeStations(page);
  await page.goto(`${serve.url}/maps?m=nowhere`);
  const del = page.getByRole("button", {name: "Delete broken"});
  await del.click();
  const sheet = page.getByRole("dialog");
  assert.equal(await sheet.locator("h2").textContent(), "Delete broken?");
  await sheet.getByRole("button", {name: "Delete"}).click();
  await page.waitForFunction(() =>
      document.getElementById("settings-status").textContent ===
      "broken deleted.");
  assert.equal(await page.locator("table.maplist tbody tr").count(), 2);
  await page.reload();
  assert.deepEqual(
      await page.locator("table.maplist tbody tr td:first-child > :first-child")
          .allTextContents(),
      ["Test town", "porto terrain and contours"]);
  assert.deepEqual(problems(), []);
  await context.close();
});
