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
import {roadMap} from "./pmtiles.mjs";

const bounds = [-9.30, 38.65, -9.05, 38.80];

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
    writeFileSync(join(data, "maps", "broken.pmtiles"), "not an archive");
  });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  assert.equal(await serve?.stop(), 0);
});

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
  // The heard stations: two, one of them stale.
  await opened.page.route("**/api/aprs/stations.geojson*", (route) =>
      route.fulfill({contentType: "application/json", body: JSON.stringify(stations)}));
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

// How many pixels of the drawn map are near each colour [r, g, b].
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
    const counts = wanted.map(() => 0);
    for (let i = 0; i < px.length; i += 4) {
      wanted.forEach(([r, gr, b], k) => {
        if (Math.abs(px[i] - r) + Math.abs(px[i + 1] - gr) +
                Math.abs(px[i + 2] - b) <= 12) {
          counts[k]++;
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
    // Water over the western half, land beside it and the highway drawn in
    // the accent colour, each over a fair share of the map.
    const [water, land, highway] = await countColours(
        page, [[0x0e, 0x1a, 0x35], [0x0b, 0x0f, 0x1c], [0x8f, 0xb0, 0xff]]);
    const total = width * (await page.locator("#map").boundingBox()).height;
    assert.ok(water > total * 0.1, `water pixels: ${water} of ${total}`);
    assert.ok(land > total * 0.1, `land pixels: ${land} of ${total}`);
    assert.ok(highway > 50, `highway pixels: ${highway}`);
    assert.deepEqual(await page.evaluate(() => window.missingImages), []);
    // The credit line under the map.
    await page.getByText("Test town · Maps and credits").click();
    const credit = page.locator(".credit");
    assert.match(await credit.textContent(),
                 /^Test town · Road map \(full\) · zoom 0–12 · Map data © OpenStreetMap contributors/);
    assert.equal(await credit.getByRole("link", {name: "Mapterhorn"}).count(), 0);
    // The list of installed maps, with the one that cannot be shown.
    const rows = page.locator("table.maplist tbody tr");
    assert.equal(await rows.count(), 2);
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
                   .locator(".count").textContent(), "2");
  assert.match(await page.locator("li.row", {hasText: "Test town"}).textContent(),
               /Road map \(full\) · \d/);
  assert.deepEqual(problems(), []);
  await context.close();
});
