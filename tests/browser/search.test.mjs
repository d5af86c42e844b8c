// Searching as a person does: suggestions while typing (after 120 ms, from
// two characters, chosen with the arrow keys, closed with Escape), the
// search page with its hits, and its Back link.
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
    const pages = {"index.html": article("Wells", "Where water comes from.")};
    for (const t of ["Wash basins", "Washing clothes", "Wasps and bees"]) {
      pages[`${t.split(" ")[0].toLowerCase()}.html`] =
          article(t, `Notes on ${t.toLowerCase()}.`);
    }
    makeZim(join(data, "zim", "house.zim"), "House book", "index.html", pages);
  });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  assert.equal(await serve?.stop(), 0);
});

// The time from the last keystroke to the suggestion request, measured in
// the page.
async function typeAndTime(page, text) {
  await page.evaluate(() => {
    window.__asked = [];
    const fetch0 = window.fetch;
    window.fetch = function(url, ...rest) {
      if (String(url).startsWith("/api/suggest")) {
        window.__asked.push({url: String(url), at: performance.now()});
      }
      return fetch0.call(window, url, ...rest);
    };
    document.getElementById("q").addEventListener("input", () => {
      window.__typed = performance.now();
    });
  });
  await page.locator("#q").pressSequentially(text);
}

for (const [width, height] of widths) {
  test(`suggestions as you type at ${width} px`, async () => {
    const {context, page, problems} =
        await openPage(browser, serve.origin, width, height);
    await page.goto(`${serve.url}/`);
    const list = page.locator("#suggest");
    await typeAndTime(page, "w");
    await page.waitForTimeout(400);
    assert.ok(await list.isHidden(), "one character shows nothing");
    assert.deepEqual(await page.evaluate(() => window.__asked), []);

    await page.locator("#q").pressSequentially("a");
    await list.waitFor({state: "visible"});
    const [asked, typed] =
        await page.evaluate(() => [window.__asked, window.__typed]);
    assert.equal(asked.length, 1);
    assert.equal(asked[0].url, "/api/suggest?q=wa");
    assert.ok(asked[0].at - typed >= 110, `asked after ${asked[0].at - typed}`);
    const links = list.locator("a");
    const titles = await links.allTextContents();
    assert.ok(titles.includes("Wash basins") && titles.includes("Wasps and bees"),
              titles.join(" | "));
    const n = titles.length;
    const selected = () => links.evaluateAll((as) =>
        as.findIndex((a) => a.getAttribute("aria-selected") === "true"));

    // Up from nothing picks the last; Down wraps to the first.
    await page.keyboard.press("ArrowUp");
    assert.equal(await selected(), n - 1);
    await page.keyboard.press("ArrowDown");
    assert.equal(await selected(), 0);
    await page.keyboard.press("ArrowDown");
    assert.equal(await selected(), 1);
    // Escape closes the list and keeps what was typed.
    await page.keyboard.press("Escape");
    assert.ok(await list.isHidden());
    assert.equal(await page.locator("#q").inputValue(), "wa");
    await screenshot(page, `suggest-${width}.png`);

    // Typing again shows them again; Enter opens the chosen one.
    await page.locator("#q").pressSequentially("s");
    await list.waitFor({state: "visible"});
    const first = await links.first().getAttribute("href");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForURL((u) => u.pathname === first);
    assert.deepEqual(problems(), []);
    await context.close();
  });
}

test("the search page lists hits and goes back", async () => {
  const {context, page, problems} =
      await openPage(browser, serve.origin, 375, 812);
  await page.goto(`${serve.url}/`);
  await page.locator("#q").fill("water");
  await page.keyboard.press("Enter");
  await page.waitForURL(/\/search\?q=water$/);
  assert.match(await page.locator(".ask strong").textContent(),
               /^Ask Brindlemarsh about “water”$/);
  const marks = await page.locator(".results mark").allTextContents();
  assert.ok(marks.length > 0 && marks.every((m) => /^water$/i.test(m)),
            marks.join(" "));
  // The field guide has its index, so these are full-text hits.
  assert.equal(await page.getByText("so these are title matches").count(), 0);
  await screenshot(page, "search-375.png");
  await page.locator("#back").click();
  await page.waitForURL(`${serve.url}/`);

  await page.goto(`${serve.url}/search?q=zzyzx`);
  assert.match(await page.locator("main").textContent(),
               /Nothing found for “zzyzx”\./);
  assert.deepEqual(problems(), []);
  await context.close();
});

test("home and search have no serious accessibility problem", async () => {
  for (const path of ["/", "/search", "/search?q=water"]) {
    for (const [theme, width] of [["system", 375], ["dark", 1280],
                                  ["red", 375]]) {
      assert.deepEqual(
          await axeProblems(browser, `${serve.url}${path}`, {theme, width}),
          [], `${path} ${theme} ${width}`);
    }
  }
});
