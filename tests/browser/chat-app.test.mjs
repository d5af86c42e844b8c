// The chat page inside an embedding phone app: the host's model downloads
// in the sheet (asking first on mobile data, showing a refused start and
// the progress), and the host's own model answering once it is ready.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {launch, screenshot, watch} from "./harness.mjs";
import {axeNow} from "./checks.mjs";
import {startTestServe} from "./testserve.mjs";


let serve;
let browser;
before(async () => {
  serve = await startTestServe({app: true});
  browser = await launch();
});
after(async () => {
  await browser?.close();
  assert.equal(await serve?.stop(), 0);
});

const nano = {id: "nano", label: "Granite Nano", size: 400e6, have: 0,
              state: "available"};
const big = {id: "big", label: "Granite 3B", size: 2.1e9, have: 0,
             state: "available", metered: true};
const huge = {id: "huge", label: "Granite 30B", size: 18e9, have: 0,
              state: "available", offline: true};

for (const width of [375, 1280]) {
  test(`getting a model on the device, then chatting with it (${width} px)`,
       async () => {
    await serve.command({devices: [], offers: [nano, big, huge]});
    await serve.command({refuse: "nano", text: "Not enough space."});
    await serve.command({asked: true});  // forget the last run's
    const context = await browser.newContext({viewport: {width, height: 900}});
    const page = await context.newPage();
    const problems = watch(page, serve.origin);
    const refused = [];
    page.on("response", (r) => {
      if (r.status() >= 400) refused.push(`${r.status()} ${new URL(r.url()).pathname}`);
    });
    await page.goto(`${serve.url}/chat`);

    // No model and offers to get one: the sheet opens by itself.
    await page.waitForFunction(() => document.querySelector("#sheet").open);
    assert.equal(await page.textContent("#notice-text"),
                 "Download a model on this device to start chatting.");
    assert.ok(await page.isVisible("#offers-title"));
    assert.equal(await page.textContent("#offers-title"), "Get an AI model");
    assert.ok(!(await page.isVisible("#offers-toggle")));
    const cards = page.locator("#offers-list > li");
    assert.equal(await cards.count(), 3);
    assert.match(await cards.nth(0).getAttribute("class"), /\bprimary-offer\b/);
    assert.equal(await cards.nth(0).locator("p").first().textContent(),
                 "400 MB · Small and fast. Works on any phone.");
    assert.equal(await cards.nth(1).locator("p").first().textContent(),
                 "2.1 GB · Better answers. Needs more space.");
    // The offline offer cannot start.
    assert.ok(await cards.nth(2).getByRole("button", {name: "Download"})
                  .isDisabled());
    assert.ok((await cards.nth(2).textContent()).includes(
        "No internet connection. Copy the file in through the Files app instead."));
    assert.deepEqual(await axeNow(page), []);
    await screenshot(page, `chat-app-offers-${width}.png`);

    // On mobile data the card asks first; Cancel asks nothing of the host.
    await cards.nth(1).getByRole("button", {name: "Download"}).click();
    assert.equal(
        await cards.nth(1).locator("p").nth(1).textContent(),
        "You're on cellular or Low Data Mode. Download 2.1 GB anyway?");
    assert.equal(await page.evaluate(() => document.activeElement.textContent),
                 "Download anyway");
    await cards.nth(1).getByRole("button", {name: "Cancel"}).click();
    assert.equal(await cards.nth(1).getByRole("button", {name: "Download"})
                     .count(), 1);
    assert.deepEqual(await serve.command({asked: true}), []);

    // A start that the host refuses shows its reason until it reports more.
    await cards.nth(0).getByRole("button", {name: "Download"}).click();
    await cards.nth(0).getByRole("button", {name: "Try again"}).waitFor();
    assert.ok((await cards.nth(0).textContent())
                  .includes("Download failed: Not enough space."));
    assert.deepEqual(await serve.command({asked: true}), ["nano"]);

    // The host takes the next try and reports progress, then the model.
    await serve.command({refuse: ""});
    await serve.command(
        {offers: [{...nano, state: "downloading", have: 100e6}, big, huge]});
    await cards.nth(0).getByRole("button", {name: "Try again"}).click();
    // The page's own "downloading" shows at once; the host's progress
    // comes with the next poll.
    await cards.nth(0).locator("progress").waitFor();
    await page.waitForFunction(
        () => document.querySelector("#offers-list > li").textContent
                  .includes("100 MB of 400 MB · 25%"));
    assert.equal(await page.textContent("#offers-count"), "Downloading");
    await serve.command({
      offers: [{...nano, state: "ready", have: nano.size}, big, huge],
      devices: [{model: "granite-nano", label: "Granite Nano"}],
    });
    // The page polls while a download runs.
    await page.waitForFunction(
        () => document.querySelector("#offers-status").textContent ===
              "Granite Nano is ready.");
    assert.ok(await page.isVisible("#offers-toggle"));
    assert.equal(await page.textContent("#offers-count"), "1 ready");
    // Ready and no longer downloading: a collapsed row, which the toggle
    // opens, with the note on adding a model and no heading.
    assert.ok(await page.isHidden("#offers-body"));
    await page.click("#offers-toggle");
    assert.equal(await page.getAttribute("#offers-toggle", "aria-expanded"),
                 "true");
    assert.ok(!(await page.isVisible("#offers-title")));
    assert.ok(await page.isVisible("#offers-add"));
    assert.equal(await cards.nth(0).locator(".tag").textContent(), "Built in");
    assert.ok(await page.isHidden("#notice"));
    assert.equal(await page.locator("#model option:checked").textContent(),
                 "Granite Nano");

    await page.click("#sheet-close");
    await page.fill("#input", "How do I purify water?");
    await page.keyboard.press("Enter");
    await page.locator(".answerfoot").waitFor();
    assert.equal(await page.locator(".msg.assistant").textContent(),
                 "Answered on the phone.");
    assert.deepEqual(await axeNow(page), []);
    await screenshot(page, `chat-app-answer-${width}.png`);
    // The one failed request is the refused start, which the browser also
    // logs as a console error.
    assert.deepEqual(refused, ["400 /api/device-models"]);
    assert.deepEqual(
        problems.filter((p) => !p.endsWith("status of 400 (Bad Request)")), []);
    await context.close();
  });
}
