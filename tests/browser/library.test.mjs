// The library page as a person uses it: the shelves and the starter set,
// a download with its live progress that finishes as an installed book,
// pause and resume, cancel, and deleting a book through its confirmation
// sheet; on a phone and on a desktop screen, with no console error, no
// policy violation and no serious accessibility problem.
//
// The server is the real web application with a test catalogue whose files
// come slowly from an HTTPS mirror on loopback (server_library_serve,
// named by BRM_LIBRARY_SERVE).
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {dirname, resolve} from "node:path";
import {fileURLToPath} from "node:url";
import {axeNow} from "./checks.mjs";
import {launch, screenshot, startTestServer, watch} from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const program = process.env.BRM_LIBRARY_SERVE ||
    resolve(here, "..", "..", "build", "release", "src", "server",
            "server_library_serve");

// Starts the test server on a free port with a data folder of its own;
// network, when given, is the network a phone host reports ("metered" or
// "offline").
function startLibraryServe(network) {
  return startTestServer(program, "brm-library-", network);
}

let serve;
let browser;
before(async () => {
  serve = await startLibraryServe();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  assert.equal(await serve?.stop(), 0, "the server ends cleanly");
});

async function openLibrary(width, server = serve) {
  const context = await browser.newContext({viewport: {width, height: 900}});
  const page = await context.newPage();
  const problems = watch(page, server.url);
  const res = await page.goto(`${server.url}/library`);
  assert.equal(res.status(), 200);
  // The first answer of GET /api/packs has been drawn: the script sized the
  // storage bar.
  await page.waitForFunction(
      () => document.getElementById("storage-used").style.width !== "");
  return {context, page, problems};
}

function card(page, id) {
  return page.locator(`[data-pack="${id}"]`);
}

async function packState(page, id) {
  return page.evaluate(async (id) => {
    const r = await fetch("/api/packs");
    return (await r.json()).packs.find((p) => p.id === id);
  }, id);
}

test("shelves, starter set and storage at 375 px", async () => {
  const {context, page, problems} = await openLibrary(375);
  assert.equal(await page.title(), "Library · Brindlemarsh");
  for (const shelf of ["Survival and first aid", "Medicine",
                       "Encyclopedias and reference"]) {
    assert.equal(await page.getByRole("heading", {name: shelf}).count(), 1);
  }
  assert.match(await card(page, "knots").textContent(), /Knots and lashings/);
  assert.match(await page.locator("#starter-get").textContent(),
               /^Download all · 0 MB$/);
  // The field guide is built in: no Delete button for it.
  const guide = page.locator('[data-book="brindlemarsh-field-guide"]');
  assert.match(await guide.textContent(), /Built in/);
  assert.equal(await guide.locator("button").count(), 0);
  assert.match(await page.locator("#storage-text").textContent(),
               /MB used · .* free$/);
  // Nothing is wider than the phone's screen.
  const width = await page.evaluate(
      () => document.documentElement.scrollWidth);
  assert.ok(width <= 375, `page is ${width} px wide`);
  await screenshot(page, "library-375.png");
  assert.deepEqual(problems, []);
  await context.close();
});

test("a download shows its progress, pauses, resumes and is cancelled",
     async () => {
  const {context, page, problems} = await openLibrary(1280);
  const atlas = card(page, "atlas");
  await atlas.getByRole("button", {name: /^Download · 6 MB$/}).click();
  const bar = atlas.locator("progress");
  await bar.waitFor();
  // The bar moves with the bytes that arrive.
  const first = Number(await bar.getAttribute("value"));
  await page.waitForFunction((v) => {
    const p = document.querySelector('[data-pack="atlas"] progress');
    return p && Number(p.value) > v && Number(p.value) < p.max;
  }, first, {timeout: 20000});
  assert.match(await atlas.textContent(), /\d+% · \d+ MB of 6 MB/);

  await atlas.getByRole("button", {name: "Pause"}).click();
  const resume = atlas.getByRole("button", {name: /^Resume · \d+ MB$/});
  await resume.waitFor();
  const paused = await packState(page, "atlas");
  assert.equal(paused.state, "available");
  assert.ok(paused.have > 0, "the paused bytes stay");

  await resume.click();
  await bar.waitFor();
  await atlas.getByRole("button", {name: "Cancel"}).click();
  await atlas.getByRole("button", {name: /^Download · 6 MB$/}).waitFor();
  const cancelled = await packState(page, "atlas");
  assert.equal(cancelled.state, "available");
  assert.equal(cancelled.have, 0);
  await screenshot(page, "library-cancelled.png");
  assert.deepEqual(problems, []);
  await context.close();
});

test("a downloaded book can be opened and deleted after asking",
     async () => {
  const {context, page, problems} = await openLibrary(375);
  const knots = card(page, "knots");
  await knots.getByRole("button", {name: /^Download · /}).click();
  const open = knots.getByRole("link", {name: "Open"});
  await open.waitFor({timeout: 30000});
  assert.equal(await open.getAttribute("href"), "/book/knots/");
  await page.waitForFunction(() => /Knots and lashings is ready\./.test(
      document.getElementById("library-status").textContent));
  // The starter set now asks only for the rest.
  assert.match(await page.locator("#starter-get").textContent(),
               /^Download the rest · /);

  const row = page.locator('#installed [data-book="knots"]');
  await row.waitFor();
  const del = row.getByRole("button", {name: "Delete"});

  // The sheet asks first, with "Keep it" focused; Escape keeps the book.
  await del.click();
  const sheet = page.getByRole("dialog", {name: "Delete Knots and lashings?"});
  await sheet.waitFor();
  assert.match(await sheet.textContent(),
               /This frees 0 MB\. You can download it again later\./);
  assert.equal(await page.evaluate(() => document.activeElement.textContent),
               "Keep it");
  await page.keyboard.press("Escape");
  await sheet.waitFor({state: "hidden"});
  assert.equal(await row.count(), 1);

  // "Keep it" keeps it too.
  await del.click();
  await sheet.getByRole("button", {name: "Keep it"}).click();
  await sheet.waitFor({state: "hidden"});
  assert.equal(await row.count(), 1);

  await del.click();
  await screenshot(page, "library-delete-sheet.png");
  await sheet.getByRole("button", {name: "Delete"}).click();
  await row.waitFor({state: "detached"});
  await page.waitForFunction(() => /Knots and lashings deleted\./.test(
      document.getElementById("library-status").textContent));
  await knots.getByRole("button", {name: /^Download · /}).waitFor();
  assert.equal((await packState(page, "knots")).state, "available");
  assert.deepEqual(problems, []);
  await context.close();
});

test("on a metered network a download asks first; offline none starts",
     async () => {
  const metered = await startLibraryServe("metered");
  try {
    const {context, page, problems} = await openLibrary(375, metered);
    const knots = card(page, "knots");
    const meds = card(page, "meds");
    const question =
        /You're on cellular or Low Data Mode\. Download 0 MB anyway\?/;
    await knots.getByRole("button", {name: /^Download · /}).click();
    await knots.getByText(question).waitFor();
    await knots.getByRole("button", {name: "Cancel"}).click();
    await knots.getByRole("button", {name: /^Download · /}).waitFor();
    assert.equal((await packState(page, "knots")).state, "available");
    // One question at a time.
    await knots.getByRole("button", {name: /^Download · /}).click();
    await meds.getByRole("button", {name: /^Download · /}).click();
    await meds.getByText(question).waitFor();
    assert.equal(await knots.getByText(question).count(), 0);
    await meds.getByRole("button", {name: "Download anyway"}).click();
    await meds.getByRole("link", {name: "Open"}).waitFor({timeout: 30000});
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    assert.equal(await metered.stop(), 0);
  }

  const offline = await startLibraryServe("offline");
  try {
    const {context, page, problems} = await openLibrary(1280, offline);
    assert.equal(await page.locator("#offline").isVisible(), true);
    const knots = card(page, "knots");
    assert.equal(
        await knots.getByRole("button", {name: /^Download · /}).isDisabled(),
        true);
    assert.match(await knots.textContent(), /You are offline\./);
    assert.equal(await page.locator("#starter-get").isDisabled(), true);
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    assert.equal(await offline.stop(), 0);
  }
});

test("the library page has no serious accessibility problem", async () => {
  for (const [theme, width] of [["system", 1280], ["light", 375],
                                ["red", 375]]) {
    // axe runs as a script of its own, which the page's policy would
    // refuse, so this context leaves the policy out.
    const context = await browser.newContext(
        {bypassCSP: true, viewport: {width, height: 900}});
    await context.addInitScript((t) => {
      localStorage.setItem("brm-theme", t);
    }, theme);
    const page = await context.newPage();
    await page.goto(`${serve.url}/library`);
    await page.waitForFunction(
        () => document.getElementById("storage-used").style.width !== "");
    assert.deepEqual(await axeNow(page), [],
                     `theme ${theme} at ${width} px`);
    await context.close();
  }
});
