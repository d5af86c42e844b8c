// The colour theme and text size a reader picks stay with every page and
// every reload, and a phone host hears the theme and the downloads state.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {launch, startServe, watch} from "./harness.mjs";

let serve;
let browser;
before(async () => {
  serve = await startServe();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await serve?.stop();
});

const rootState = (page) => page.evaluate(() => ({
  theme: document.documentElement.getAttribute("data-theme"),
  size: document.documentElement.style.fontSize,
  pixels: getComputedStyle(document.documentElement).fontSize,
}));

test("defaults, then choices that persist across reloads", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems = watch(page, serve.origin);
  await page.goto(`${serve.url}/credits`);
  assert.deepEqual(await rootState(page),
                   {theme: "system", size: "", pixels: "16px"});
  assert.deepEqual(
      await page.evaluate(() => [brmPrefs.theme(), brmPrefs.text()]),
      ["system", "100"]);

  // The settings page will call these; they change the open page at once.
  await page.evaluate(() => {
    brmPrefs.setTheme("red");
    brmPrefs.setText("115");
  });
  assert.deepEqual(await rootState(page),
                   {theme: "red", size: "115%", pixels: "18.4px"});
  const redText = await page.evaluate(
      () => getComputedStyle(document.body).color);

  await page.reload();
  assert.deepEqual(await rootState(page),
                   {theme: "red", size: "115%", pixels: "18.4px"});
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).color),
               redText);
  // Red night mode: black ground, pictures tinted.
  assert.equal(await page.evaluate(
                   () => getComputedStyle(document.body).backgroundColor),
               "rgb(0, 0, 0)");
  assert.match(await page.locator(".brand img").evaluate(
                   (e) => getComputedStyle(e).filter),
               /sepia/);

  // Another page of the same browser follows the choice as well.
  const other = await context.newPage();
  problems.push(...watch(other, serve.origin));
  await other.goto(`${serve.url}/credits`);
  assert.equal((await rootState(other)).theme, "red");
  await other.close();
  await page.evaluate(() => {
    brmPrefs.setTheme("light");
    brmPrefs.setText("100");
  });
  await page.reload();
  assert.deepEqual(await rootState(page),
                   {theme: "light", size: "", pixels: "16px"});
  // Values that are no choice are refused and leave the page as it is.
  await page.evaluate(() => {
    brmPrefs.setTheme("neon");
    brmPrefs.setText("1e3");
  });
  assert.deepEqual(await page.evaluate(
                       () => [brmPrefs.theme(), brmPrefs.text()]),
                   ["light", "100"]);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a platform that sizes text itself keeps its size", async () => {
  const context = await browser.newContext();
  // What iPhone and iPad answer for the style feature theme.js asks about.
  await context.addInitScript(() => {
    const supports = CSS.supports.bind(CSS);
    CSS.supports = (p, v) =>
        (p === "-webkit-touch-callout" && v === "none") || supports(p, v);
    localStorage.setItem("brm-text", "130");
  });
  const page = await context.newPage();
  await page.goto(`${serve.url}/credits`);
  assert.equal(await page.evaluate(() => brmPrefs.dynamicType), true);
  assert.equal((await rootState(page)).size, "");
  await page.evaluate(() => brmPrefs.setText("115"));
  assert.equal((await rootState(page)).size, "");
  assert.equal(await page.evaluate(() => brmPrefs.text()), "115");
  await context.close();
});

test("a phone host hears the theme and whether downloads run", async () => {
  const context = await browser.newContext();
  // The host object a phone app puts on the window.
  await context.addInitScript(() => {
    window.told = [];
    window.Brindlemarsh = {
      setTheme: (t) => window.told.push(["theme", t]),
      setDownloads: (a) => window.told.push(["downloads", a]),
    };
  });
  // The download list answers "running" twice, then "not running".
  let polls = 0;
  await context.route("**/api/downloads", (route) => {
    polls++;
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({active: polls <= 2}),
    });
  });
  const page = await context.newPage();
  await page.goto(`${serve.url}/credits`);
  await page.waitForFunction(() => window.told.length >= 3, null,
                             {timeout: 20000});
  // Told true once, then nothing while it stays true, then false once.
  await page.waitForTimeout(6000);
  assert.deepEqual(await page.evaluate(() => window.told), [
    ["theme", "system"],
    ["downloads", true],
    ["downloads", false],
  ]);
  assert.equal(polls, 3, "polling stops once nothing runs");
  await context.close();
});
