// The checklist as a household uses it: ticks and the household's size
// survive a reload (kept by the server), the amounts follow the household,
// and the page works at phone width.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {launch, screenshot, startServe} from "./harness.mjs";
import {axeProblems, openPage, widths} from "./checks.mjs";

let serve;
let browser;
before(async () => {
  serve = await startServe();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  assert.equal(await serve?.stop(), 0);
});

const row = (page, id) => page.locator(`.item[data-id="${id}"]`);
const amount = (page, id) => row(page, id).locator(".amount").textContent();

// Waits until the page's 300 ms save has reached the server: the stored
// state, asked from here, passes check.
async function saved(check) {
  for (let i = 0; i < 50; i++) {
    const s = await (await fetch(`${serve.url}/api/checklist`)).json();
    if (check(s)) return;
    await new Promise((ok) => setTimeout(ok, 100));
  }
  assert.fail("the checklist was not saved");
}

test("a tick and the household survive a reload", async () => {
  const {context, page, problems} =
      await openPage(browser, serve.origin, 375, 812);
  await page.goto(`${serve.url}/checklist`);
  const critical = page.locator(".tier").first();
  assert.equal(await critical.locator("h2").textContent(), "Critical");
  assert.equal(await critical.locator(".count").textContent(), "0 of 33");
  assert.equal(await amount(page, "water"), "11 L (3 gal)");

  await row(page, "water").click();
  await page.getByRole("button", {name: "One person more"}).click();
  await page.getByText("2 weeks").click();
  assert.equal(await page.locator("#people").textContent(), "2 people");
  assert.equal(await critical.locator(".count").textContent(), "1 of 33");
  assert.equal(await critical.locator("progress").evaluate((p) => p.value), 1);
  await saved((s) => s.people === 2 && s.days === 14 && s.done.water === true);

  await page.reload();
  await page.waitForFunction(() =>
      document.getElementById("people-count").textContent === "2");
  assert.ok(await row(page, "water").locator("input").isChecked());
  assert.match(await row(page, "water").getAttribute("class"), /\bdone\b/);
  assert.ok(await page.getByLabel("2 weeks").isChecked());
  // 2 people for 2 weeks.
  assert.equal(await amount(page, "water"), "106 L (28 gal)");
  assert.equal(await amount(page, "ready-food"), "28 person-days");
  assert.equal(await amount(page, "mess-kit"), "2");
  assert.equal(await amount(page, "work-gloves"), "2 pair");
  assert.equal(await amount(page, "rx"), "for 2 people");
  assert.equal(await amount(page, "bleach"), "1");
  assert.equal(await amount(page, "cash"), "");
  await screenshot(page, "checklist-375.png");

  // Unticking and the stepper's lower end.
  await row(page, "water").click();
  for (let i = 0; i < 3; i++) {
    await page.getByRole("button", {name: "One person fewer"}).click();
  }
  assert.equal(await page.locator("#people").textContent(), "1 person");
  await saved((s) => s.people === 1 && !s.done.water);
  assert.deepEqual(problems(), []);
  await context.close();
});

test("without the server the ticks stay in the browser", async () => {
  const {context, page} = await openPage(browser, serve.origin, 1280, 900);
  await page.goto(`${serve.url}/checklist`);
  await context.route("**/api/checklist", (r) => r.abort());
  await row(page, "radio").click();
  await page.waitForFunction(() =>
      (localStorage.getItem("brm-checklist") || "").includes('"radio":true'));
  await page.reload();
  await page.waitForFunction(() =>
      document.querySelector('.item[data-id="radio"] input').checked);
  await context.close();
});

test("the checklist has no serious accessibility problem", async () => {
  for (const [width] of widths) {
    for (const theme of ["system", "dark", "red"]) {
      assert.deepEqual(
          await axeProblems(browser, `${serve.url}/checklist`, {theme, width}),
          [], `${width} ${theme}`);
    }
  }
});
