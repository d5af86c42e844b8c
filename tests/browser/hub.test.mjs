// The model hub picker on the settings page as a person uses it: search
// the hub, open a repository, add a file after confirming the warning,
// watch its download until it is ready, and delete it after the question
// inside its card; on a phone and on a desktop screen, with no console
// error, no policy violation and no serious accessibility problem. Inside
// an offline phone host the search form gives way to a note.
//
// The server is the real web application with a fake hub on loopback whose
// files arrive slowly and a fake local model server (server_hub_serve,
// named by BRM_HUB_SERVE).
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {dirname, resolve} from "node:path";
import {fileURLToPath} from "node:url";
import {axeNow} from "./checks.mjs";
import {launch, screenshot, startTestServer, watch} from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const program = process.env.BRM_HUB_SERVE ||
    resolve(here, "..", "..", "build", "release", "src", "server",
            "server_hub_serve");

// Starts the test server on a free port with a data folder of its own,
// inside an offline phone host when network is "offline".
function startHubServe(network) {
  return startTestServer(program, "brm-hub-", network);
}

let serve;
let browser;
before(async () => {
  serve = await startHubServe();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  assert.equal(await serve?.stop(), 0, "the server ends cleanly");
});

async function openSettings(width, server = serve, options = {}) {
  const context = await browser.newContext(
      {viewport: {width, height: 900}, ...options});
  const page = await context.newPage();
  const problems = watch(page, server.url);
  // Counts the page's "brm-models-changed" events.
  await page.addInitScript(() => {
    window.modelsChanged = 0;
    window.addEventListener("brm-models-changed",
                            () => { window.modelsChanged++; });
  });
  const res = await page.goto(`${server.url}/settings`);
  assert.equal(res.status(), 200);
  return {context, page, problems};
}

function status(page) {
  return page.locator("#hf-status");
}

async function waitStatus(page, pattern, timeout = 30000) {
  await page.waitForFunction(
      (source) => new RegExp(source).test(
          document.getElementById("hf-status").textContent),
      pattern.source, {timeout});
}

test("search, add after the warning, watch it arrive, delete it",
     async () => {
  const {context, page, problems} = await openSettings(375);
  const picker = page.getByRole("region", {name: "Models from Hugging Face"});
  await picker.waitFor();
  const open = page.locator("#hf-open");
  assert.equal(await open.getAttribute("aria-expanded"), "false");
  assert.equal(await page.locator("#hf-panel").isVisible(), false);
  await open.click();
  assert.equal(await open.getAttribute("aria-expanded"), "true");
  assert.equal(await page.evaluate(() => document.activeElement.id), "hf-q");
  assert.equal(await page.locator("#hf-uncensored").isVisible(), true);

  // Nothing is found for a word the hub does not know.
  await page.getByLabel("Search Hugging Face").fill("nothing-like-this");
  await page.getByRole("button", {name: "Search", exact: true}).click();
  await waitStatus(page, /^No GGUF models found\.$/);

  await page.getByLabel("Search Hugging Face").fill("tiny");
  await page.keyboard.press("Enter");
  const results = page.locator("#hf-results");
  await results.getByText("maker/Tiny-GGUF", {exact: true}).waitFor();
  const hits = results.locator("li");
  assert.equal(await hits.count(), 3);
  assert.match(await hits.nth(0).textContent(), /From maker · 12,345 downloads/);
  // A gated repo cannot be opened.
  const locked = hits.filter({hasText: "maker/Tiny-Locked-GGUF"});
  assert.match(await locked.textContent(), /Needs an account/);
  assert.equal(await locked.getByRole("button").count(), 0);

  await hits.nth(0).getByRole("button", {name: "Open"}).click();
  const repo = page.locator("#hf-repo");
  await repo.getByRole("heading", {name: "maker/Tiny-GGUF"}).waitFor();
  assert.equal(await status(page).textContent(), "");
  assert.match(await repo.textContent(), /Not checked by Brindlemarsh/);
  const files = repo.locator("li");
  assert.equal(await files.count(), 2);
  const q4 = files.filter({hasText: "Q4_K_M"});
  assert.match(await q4.textContent(), /Recommended/);
  assert.match(await q4.textContent(), /3 MB · tiny-Q4_K_M\.gguf/);

  // The warning first; Cancel is focused and keeps everything as it was.
  await q4.getByRole("button", {name: "Download"}).click();
  const sheet = page.getByRole("dialog", {name: "Not checked by Brindlemarsh"});
  await sheet.waitFor();
  assert.match(await sheet.textContent(),
               /This model comes from maker on Hugging Face\./);
  assert.match(await sheet.textContent(), /Download Tiny Q4_K_M \(3 MB\)\?/);
  assert.equal(await page.evaluate(() => document.activeElement.textContent),
               "Cancel");
  await page.keyboard.press("Escape");
  await sheet.waitFor({state: "hidden"});
  assert.equal(await page.locator("#hf-list li").count(), 0);

  await q4.getByRole("button", {name: "Download"}).click();
  await screenshot(page, "hub-warning-375.png");
  await sheet.getByRole("button", {name: "Download"}).click();
  await sheet.waitFor({state: "hidden"});

  // The card shows the bytes as they arrive.
  const card = page.locator("#hf-list li").filter({hasText: "Tiny Q4_K_M"});
  const bar = card.getByRole("progressbar", {name: "Downloading Tiny Q4_K_M"});
  await bar.waitFor({timeout: 20000});
  await page.waitForFunction(() => {
    const p = document.querySelector("#hf-list progress");
    return p && Number(p.value) > 0 && Number(p.value) < p.max;
  }, null, {timeout: 20000});
  assert.match(await card.textContent(), /\d+% · \d+ MB of 3 MB/);
  assert.match(await card.textContent(), /From maker · Licence: /);
  const width = await page.evaluate(
      () => document.documentElement.scrollWidth);
  assert.ok(width <= 375, `page is ${width} px wide`);
  await screenshot(page, "hub-downloading-375.png");

  // Imported into the model server: announced once, and the chat page's
  // model list is told.
  await waitStatus(page, /^Tiny Q4_K_M is ready\.$/);
  await card.getByText("Ready", {exact: true}).waitFor();
  assert.equal(await page.evaluate(() => window.modelsChanged), 1);

  // Deleting asks inside the card, with "Keep it" focused.
  await card.getByRole("button", {name: "Delete"}).click();
  await card.getByText("Delete Tiny Q4_K_M? This frees 3 MB.").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.textContent),
               "Keep it");
  await card.getByRole("button", {name: "Keep it"}).click();
  await card.getByRole("button", {name: "Delete"}).waitFor();
  await card.getByRole("button", {name: "Delete"}).click();
  await screenshot(page, "hub-delete-375.png");
  await card.getByRole("button", {name: "Delete"}).click();
  await waitStatus(page, /^Tiny Q4_K_M deleted\.$/);
  await card.waitFor({state: "detached"});
  assert.equal(await page.evaluate(() => window.modelsChanged), 2);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a paused download offers to resume", async () => {
  const {context, page, problems} = await openSettings(1280);
  await page.locator("#hf-open").click();
  await page.getByLabel("Search Hugging Face").fill(
      "https://huggingface.co/maker/Tiny-GGUF");
  await page.keyboard.press("Enter");
  const repo = page.locator("#hf-repo");
  await repo.getByRole("heading", {name: "maker/Tiny-GGUF"}).waitFor();
  const q8 = repo.locator("li").filter({hasText: "Q8_0"});
  await q8.getByRole("button", {name: "Download"}).click();
  await page.getByRole("dialog").getByRole("button", {name: "Download"})
      .click();
  const card = page.locator("#hf-list li").filter({hasText: "Tiny Q8_0"});
  await card.getByRole("progressbar").waitFor({timeout: 20000});
  await page.waitForFunction(() => {
    const p = document.querySelector("#hf-list progress");
    return p && Number(p.value) > 0;
  }, null, {timeout: 20000});
  await card.getByRole("button", {name: "Pause"}).click();
  await card.getByRole("button", {name: "Resume"}).waitFor();
  await card.getByRole("button", {name: "Delete"}).click();
  await card.getByRole("button", {name: "Delete"}).click();
  await waitStatus(page, /^Tiny Q8_0 deleted\.$/);
  await card.waitFor({state: "detached"});
  assert.deepEqual(problems, []);
  await context.close();
});

test("inside an offline host the search gives way to a note", async () => {
  const offline = await startHubServe("offline");
  try {
    const {context, page, problems} = await openSettings(375, offline);
    await page.locator("#hf-open").click();
    await page.locator("#hf-offline").waitFor();
    assert.equal(await page.locator("#hf-offline").textContent(),
                 "No internet connection.");
    assert.equal(await page.locator("#hf-form").isVisible(), false);
    assert.equal(await page.locator("#hf-uncensored").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    assert.equal(await offline.stop(), 0);
  }
});

test("the picker has no serious accessibility problem", async () => {
  for (const [theme, width] of [["system", 1280], ["light", 375],
                                ["red", 375]]) {
    // axe runs as a script of its own, which the page's policy would
    // refuse, so this context leaves the policy out.
    const {context, page} = await openSettings(width, serve,
                                               {bypassCSP: true});
    await page.evaluate((t) => {
      document.documentElement.dataset.theme = t;
    }, theme);
    await page.locator("#hf-open").click();
    await page.getByLabel("Search Hugging Face").fill("maker/Tiny-GGUF");
    await page.keyboard.press("Enter");
    await page.locator("#hf-repo li").first().waitFor();
    assert.deepEqual(await axeNow(page, "#hf"), [],
                     `theme ${theme} at ${width} px`);
    await context.close();
  }
});
