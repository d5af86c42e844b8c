// The shared layout, seen through the credits page: it loads clean (no
// console error, no policy violation, nothing from another origin), is
// accessible, and fits a phone and a desktop screen.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {readFileSync} from "node:fs";
import {createRequire} from "node:module";
import {launch, screenshot, startServe, watch} from "./harness.mjs";

const axeSource = readFileSync(createRequire(import.meta.url)
                                   .resolve("axe-core/axe.min.js"), "utf8");

let serve;
let browser;
before(async () => {
  serve = await startServe();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  assert.equal(await serve?.stop(), 0, "serve ends cleanly on an interrupt");
});

for (const [width, height] of [[375, 812], [1280, 900]]) {
  test(`credits page at ${width} px loads clean`, async () => {
    const context = await browser.newContext({viewport: {width, height}});
    const page = await context.newPage();
    const problems = watch(page, serve.origin);
    const requests = [];
    page.on("request", (r) => requests.push(new URL(r.url()).pathname));
    const res = await page.goto(`${serve.url}/credits`);
    assert.equal(res.status(), 200);
    await page.waitForLoadState("networkidle");
    assert.equal(await page.title(), "Credits · Brindlemarsh");
    assert.equal(await page.locator("h1").textContent(),
                 "Credits and licences");
    assert.equal(await page.locator("html").getAttribute("data-theme"),
                 "system");
    const current = page.locator(".tabs a[aria-current=page]");
    assert.equal(await current.count(), 1);
    assert.equal(await current.getAttribute("href"), "/settings");
    // The style sheet is in force: the page is no plain unstyled document.
    const bg = await page.evaluate(
        () => getComputedStyle(document.body).backgroundColor);
    assert.notEqual(bg, "rgba(0, 0, 0, 0)");
    if (width < 640) {
      // Narrow screens show the tab icons only; the labels stay for screen
      // readers.
      const label = page.locator(".tabs .label").first();
      assert.equal(await label.evaluate((e) => e.getBoundingClientRect().width),
                   1);
      assert.equal(await page.getByRole("link", {name: "Library", exact: true}).count(), 1);
    }
    // A desktop browser never asks whether downloads run.
    assert.ok(!requests.includes("/api/downloads"), requests.join(" "));
    // Every licence the page links to is there.
    const hrefs = await page.$$eval("a[href^='/static/licenses/']",
                                    (as) => as.map((a) => a.href));
    assert.ok(hrefs.length >= 10);
    for (const href of new Set(hrefs)) {
      const r = await page.request.get(href);
      assert.equal(r.status(), 200, href);
      assert.match(r.headers()["content-type"], /^text\/plain/);
    }
    await screenshot(page, `credits-${width}.png`);
    assert.deepEqual(problems, []);
    await context.close();
  });
}

test("the layout has no serious accessibility problem", async () => {
  for (const theme of ["system", "dark", "light", "red"]) {
    // axe runs as a script of its own, which the page's policy would
    // refuse, so this context leaves the policy out.
    const context = await browser.newContext({bypassCSP: true});
    await context.addInitScript((t) => {
      localStorage.setItem("brm-theme", t);
    }, theme);
    const page = await context.newPage();
    await page.goto(`${serve.url}/credits`);
    await page.evaluate(axeSource);
    const result = await page.evaluate(() => window.axe.run(document));
    const bad = result.violations.filter(
        (v) => v.impact === "serious" || v.impact === "critical");
    assert.deepEqual(
        bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(", ")}`),
        [], `theme ${theme}`);
    await context.close();
  }
});
