// The reader: archive pages in the reader bar, as a person reads them.
// The archive's own scripts never run, the text size steps and is kept,
// Back goes back, and the home page lists what was read.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {join} from "node:path";
import {launch, screenshot, startServe} from "./harness.mjs";
import {axeProblems, openPage, widths} from "./checks.mjs";
import {article, makeZim} from "./zim.mjs";

let serve;
let browser;
before(async () => {
  serve = await startServe({}, (data) => {
    const pages = {
      "index.html": article("Camp book", "Welcome to the camp book.",
                            '<p><a href="knots.html">Knots</a></p>'),
      // The archive's own scripts, inline and from a file of the archive.
      "trap.html": article(
          "Trap", "This page carries scripts.",
          "<script>window.ranInline = true;</script>" +
              '<script src="trap.js"></script>'),
      "trap.js": "window.ranFile = true;",
    };
    for (const t of ["Knots", "Fire", "Water", "Shelter", "Food"]) {
      pages[`${t.toLowerCase()}.html`] = article(t, `All about ${t}.`);
    }
    makeZim(join(data, "zim", "camp.zim"), "Camp <Book>", "index.html", pages);
  });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  assert.equal(await serve?.stop(), 0);
});

for (const [width, height] of widths) {
  test(`the reader bar at ${width} px`, async () => {
    const opened = await openPage(browser, serve.origin, width, height);
    const {context, page} = opened;
    const res = await page.goto(`${serve.url}/book/camp/`);
    assert.equal(res.status(), 200);
    assert.equal(new URL(page.url()).pathname, "/content/camp/index.html");
    const bar = page.locator("#brm-bar");
    await bar.waitFor();
    assert.equal(await bar.getAttribute("data-book"), "Camp <Book>");
    assert.equal(await page.locator(".brm-title").textContent(), "Camp <Book>");
    assert.equal(await page.getByRole("link", {name: "Ask about this page"})
                     .getAttribute("href"),
                 "/chat?book=camp&path=index.html");
    // The script showed the size buttons; the bar stays on top when the
    // page scrolls.
    await page.locator("#brm-size").waitFor({state: "visible"});
    await page.mouse.wheel(0, 800);
    await page.waitForFunction(() =>
        Number(document.documentElement.style.getPropertyValue(
            "--brm-progress")) > 0);
    const top = await bar.evaluate((b) => b.getBoundingClientRect().top);
    assert.ok(Math.abs(top) < 1, `bar at ${top}`);
    await screenshot(page, `reader-${width}.png`);
    assert.deepEqual(opened.problems(), []);
    await context.close();
  });
}

test("an archive's own scripts do not run", async () => {
  const {context, page, problems} =
      await openPage(browser, serve.origin, 1280, 900);
  await page.goto(`${serve.url}/content/camp/trap.html`);
  await page.locator("#brm-size").waitFor({state: "visible"});
  assert.equal(await page.evaluate(() => window.ranInline), undefined);
  assert.equal(await page.evaluate(() => window.ranFile), undefined);
  // The only policy violations are the two refused scripts.
  const violations = problems().filter((p) => p.includes("CSP violation"));
  assert.equal(violations.length, 2, problems().join("\n"));
  assert.ok(violations.every((v) => v.includes("script-src")), violations);
  await context.close();
});

test("the text size steps, stops at both ends and is kept", async () => {
  const opened = await openPage(browser, serve.origin, 1280, 900);
  const {context, page} = opened;
  await page.goto(`${serve.url}/content/camp/fire.html`);
  const larger = page.getByRole("button", {name: "Larger text"});
  const smaller = page.getByRole("button", {name: "Smaller text"});
  const size = () => page.evaluate(() =>
      document.documentElement.style.getPropertyValue("--brm-read"));
  await larger.waitFor();
  assert.equal(await size(), "1");
  const seen = [];
  for (let i = 0; i < 4; i++) {
    await larger.click();
    seen.push(await size());
  }
  assert.deepEqual(seen, ["1.15", "1.3", "1.5", "1.5"]);
  // The article grows; the bar does not.
  const zoom = await page.evaluate(() => [
    getComputedStyle(document.querySelector("h1")).zoom,
    getComputedStyle(document.getElementById("brm-bar")).zoom,
  ]);
  assert.deepEqual(zoom, ["1.5", "1"]);
  await page.reload();
  await larger.waitFor();
  assert.equal(await size(), "1.5");
  for (let i = 0; i < 6; i++) await smaller.click();
  assert.equal(await size(), "0.85");
  assert.equal(await page.evaluate(() => localStorage.getItem("brm-read")),
               "85");
  assert.deepEqual(opened.problems(), []);
  await context.close();
});

test("Back goes back, and Continue reading shows the last three", async () => {
  const opened = await openPage(browser, serve.origin, 375, 812);
  const {context, page} = opened;
  await page.goto(`${serve.url}/`);
  // An entry from elsewhere is never listed.
  await page.evaluate(() => localStorage.setItem(
      "brm-recent", JSON.stringify([{url: "https://example.org/", title: "x"}])));
  await page.goto(`${serve.url}/content/camp/index.html`);
  await page.getByRole("link", {name: "Knots", exact: true}).click();
  await page.waitForURL(/knots\.html$/);
  await page.locator("#brm-back").click();
  await page.waitForURL(/index\.html$/);
  for (const t of ["water", "shelter", "food", "water"]) {
    await page.goto(`${serve.url}/content/camp/${t}.html`);
    await page.locator("#brm-size").waitFor({state: "visible"});
  }
  const recent = await page.evaluate(
      () => JSON.parse(localStorage.getItem("brm-recent")));
  assert.deepEqual(recent.map((e) => e.title),
                   ["Water", "Food", "Shelter", "Camp book", "Knots", "x"]);
  assert.equal(recent[0].book, "Camp <Book>");

  await page.goto(`${serve.url}/`);
  const rows = page.locator("#continue-list a");
  await page.locator("#continue").waitFor({state: "visible"});
  assert.equal(await rows.count(), 3);
  assert.deepEqual(await rows.locator("strong").allTextContents(),
                   ["Water", "Food", "Shelter"]);
  assert.equal(await rows.first().getAttribute("href"),
               "/content/camp/water.html");
  await rows.first().click();
  await page.waitForURL(/water\.html$/);
  assert.deepEqual(opened.problems(), []);
  await context.close();
});

test("the reader has no serious accessibility problem", async () => {
  for (const theme of ["system", "light", "red"]) {
    assert.deepEqual(
        await axeProblems(browser, `${serve.url}/content/camp/fire.html`, {theme}),
        [], theme);
  }
});
