// LAN mode in a browser: HTTPS with the self-signed certificate, the login
// page, a wrong and a right password, and logout.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {launch, passwordRecord, screenshot, startServe, watch} from "./harness.mjs";

let serve;
let browser;
before(async () => {
  serve = await startServe({
    lan: {enabled: true, password_hash: passwordRecord("correct horse")},
  });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await serve?.stop();
});

test("log in and out over HTTPS", async () => {
  assert.match(serve.log(),
               /LAN mode: HTTPS with a self-signed certificate, SHA-256 fingerprint [0-9a-f]{64}\n/);
  // The browser is told to accept the self-signed certificate.
  const context = await browser.newContext({ignoreHTTPSErrors: true,
                                            viewport: {width: 375, height: 812}});
  const page = await context.newPage();
  const problems = watch(page, serve.origin);

  // Without a session every page leads to the login.
  await page.goto(`${serve.url}/credits`);
  assert.equal(new URL(page.url()).pathname, "/login");
  assert.equal(await page.title(), "Log in · Brindlemarsh");
  const password = page.getByLabel("Password");
  assert.ok(await password.evaluate((e) => e === document.activeElement),
            "the password field has the focus");
  await screenshot(page, "login-375.png");

  await password.fill("wrong horse");
  await page.getByRole("button", {name: "Log in"}).click();
  await page.waitForLoadState();
  assert.equal(await page.getByRole("alert").textContent(), "Wrong password.");

  await page.getByLabel("Password").fill("correct horse");
  await Promise.all([
    page.waitForURL((u) => u.pathname === "/"),
    page.getByRole("button", {name: "Log in"}).click(),
  ]);
  const [cookie] = await context.cookies();
  assert.equal(cookie.name, "brindlemarsh_session");
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.secure, true);
  assert.equal(cookie.sameSite, "Strict");

  await page.goto(`${serve.url}/credits`);
  assert.equal(new URL(page.url()).pathname, "/credits");
  await Promise.all([
    page.waitForURL((u) => u.pathname === "/login"),
    page.getByRole("button", {name: "Log out"}).click(),
  ]);
  assert.deepEqual(await context.cookies(), []);
  await page.goto(`${serve.url}/credits`);
  assert.equal(new URL(page.url()).pathname, "/login");
  // The browser reports the wrong password's 401 answer, and a 404 for "/"
  // while that path has no page; nothing else may go wrong.
  assert.deepEqual(
      problems.filter((p) => !/status of (401|404) /.test(p)), []);
  await context.close();
});
