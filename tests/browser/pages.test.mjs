// The home and settings pages used as a person would: the home page's
// guide tiles and books, the settings page's theme and text size (applied
// at once), and deleting a book through its confirmation sheet.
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
    makeZim(join(data, "zim", "garden.zim"), "Garden book", "index.html",
            {"index.html": article("Garden", "Beans grow fast.")});
  });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  assert.equal(await serve?.stop(), 0);
});

for (const [width, height] of widths) {
  test(`home page at ${width} px`, async () => {
    const {context, page, problems} =
        await openPage(browser, serve.origin, width, height);
    await page.goto(`${serve.url}/`);
    assert.equal(await page.title(), "Home · Brindlemarsh");
    assert.equal(await page.locator(".tabs a[aria-current=page]")
                     .getAttribute("href"), "/");
    // The field guide as tiles, the checklist last in its group.
    const gear = page.locator("h3.group", {hasText: "Gear and vehicles"});
    const tiles = gear.locator("xpath=following-sibling::ul[1]//a/strong");
    assert.deepEqual(await tiles.allTextContents(), [
      "Go-bag checklist", "Vehicle emergencies: stranded, flooded, overheated",
      "Prepper checklist",
    ]);
    // The user's book is a cover that opens it.
    const cover = page.locator("a.cover", {hasText: "Garden book"});
    assert.equal(await cover.getAttribute("href"), "/book/garden/");
    await screenshot(page, `home-${width}.png`);
    await cover.click();
    await page.waitForURL(/\/content\/garden\/index\.html$/);
    await page.goto(`${serve.url}/`);
    await page.getByRole("link", {name: /^Prepper checklist/}).click();
    await page.waitForURL(/\/checklist$/);
    assert.deepEqual(problems(), []);
    await context.close();
  });

  test(`settings page at ${width} px`, async () => {
    const {context, page, problems} =
        await openPage(browser, serve.origin, width, height);
    await page.goto(`${serve.url}/settings`);
    assert.ok(await page.getByLabel("System").isChecked());
    await page.getByLabel("Red night").check();
    assert.equal(await page.locator("html").getAttribute("data-theme"), "red");
    await page.getByLabel("Larger").check();
    assert.equal(await page.evaluate(() =>
        document.documentElement.style.fontSize), "130%");
    await page.reload();
    assert.ok(await page.getByLabel("Red night").isChecked());
    assert.ok(await page.getByLabel("Larger").isChecked());
    assert.match(await page.locator("#storage-text").textContent(),
                 /^\d+ MB used · [\d.]+ [MG]B free$/);
    const books = page.locator("summary", {hasText: "Books"});
    await books.click();
    assert.equal(await page.locator(".fold .tag", {hasText: "Built in"}).count(),
                 1);
    await screenshot(page, `settings-${width}.png`);
    await page.getByLabel("System").check();
    await page.getByLabel("Text: normal").check();
    assert.deepEqual(problems(), []);
    await context.close();
  });
}

test("deleting a book asks first", async () => {
  const {context, page, problems} =
      await openPage(browser, serve.origin, 375, 812);
  await page.goto(`${serve.url}/settings`);
  await page.locator("summary", {hasText: "Books"}).click();
  const del = page.locator(".delete-item[data-id=garden]");
  // Keep it: focused, and it closes the sheet with nothing sent.
  const sent = [];
  page.on("request", (r) => {
    if (r.method() === "DELETE") sent.push(new URL(r.url()).pathname);
  });
  await del.click();
  const sheet = page.getByRole("dialog");
  assert.equal(await sheet.locator("h2").textContent(), "Delete Garden book?");
  assert.match(await sheet.textContent(), /This frees \d+ MB\./);
  assert.equal(await page.evaluate(() => document.activeElement.textContent),
               "Keep it");
  await page.getByRole("button", {name: "Keep it"}).click();
  assert.equal(await sheet.count(), 0);

  // A refusal shows the server's text; the row stays.
  await context.route("**/api/books/garden", (r) => r.fulfill(
      {status: 403, contentType: "text/plain",
       body: "This book is built in and cannot be deleted.\n"}));
  await del.click();
  await page.getByRole("dialog").getByRole("button", {name: "Delete"}).click();
  await page.waitForFunction(() =>
      document.getElementById("settings-status").textContent ===
      "This book is built in and cannot be deleted.");
  assert.equal(await del.count(), 1);

  // Success removes the row and says so.
  await context.unroute("**/api/books/garden");
  await context.route("**/api/books/garden", (r) => r.fulfill({status: 204}));
  await del.click();
  await page.getByRole("dialog").getByRole("button", {name: "Delete"}).click();
  await page.waitForFunction(() =>
      document.getElementById("settings-status").textContent ===
      "Garden book deleted.");
  assert.equal(await del.count(), 0);
  assert.deepEqual(sent, ["/api/books/garden", "/api/books/garden"]);
  // The refused request is the one failed answer of the page.
  assert.deepEqual(problems(), [
    "console: Failed to load resource: the server responded with a status " +
        "of 403 (Forbidden)",
  ]);
  await context.close();
});

test("home and settings have no serious accessibility problem", async () => {
  for (const path of ["/", "/settings"]) {
    for (const [theme, width] of [["system", 375], ["light", 1280],
                                  ["dark", 375], ["red", 1280]]) {
      assert.deepEqual(
          await axeProblems(browser, `${serve.url}${path}`, {theme, width}),
          [], `${path} ${theme} ${width}`);
    }
  }
});
