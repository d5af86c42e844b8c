// The messaging pages of `brindlemarsh serve` used as a person would: a
// contact's thread with a RockBLOCK quote, the RockBLOCK page's quote
// before a send, and the APRS page against a KISS TNC on loopback with the
// satellite passes of a stored orbit.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {createServer} from "node:net";
import {launch, screenshot, startServe} from "./harness.mjs";
import {axeProblems, openPage, widths} from "./checks.mjs";

// A TNC speaking KISS over TCP on loopback: every client gets one heard
// position report as a received frame.
function ax25Address(text, last) {
  const [call, ssid = "0"] = text.split("-");
  const out = Buffer.alloc(7, 0x40);
  for (let i = 0; i < call.length; i++) out[i] = call.charCodeAt(i) << 1;
  out[6] = 0x60 | (Number(ssid) << 1) | (last ? 1 : 0);
  return out;
}
function kissFrame(src, dst, path, info) {
  const calls = [dst, src, ...path];
  const body = Buffer.concat([
    ...calls.map((c, i) => ax25Address(c, i === calls.length - 1)),
    Buffer.from([0x03, 0xf0]), Buffer.from(info, "latin1"),
  ]);
  const escaped = [];
  for (const b of body) {
    if (b === 0xc0) escaped.push(0xdb, 0xdc);
    else if (b === 0xdb) escaped.push(0xdb, 0xdd);
    else escaped.push(b);
  }
  return Buffer.from([0xc0, 0x00, ...escaped, 0xc0]);
}
function startTNC() {
  const sockets = new Set();
  const server = createServer((s) => {
    sockets.add(s);
    s.on("error", () => {});
    s.on("close", () => sockets.delete(s));
    setTimeout(() => s.write(kissFrame("Q0TST-9", "APRS", ["WIDE1-1"],
                                       "!5130.00N/00006.00W>Base camp")),
               300);
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok({
    address: `127.0.0.1:${server.address().port}`,
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  })));
}

// The ISS element set with its epoch at the start of today (UTC), each
// line's checksum made again.
function freshIss() {
  const checksum = (line) => {
    let sum = 0;
    for (const c of line.slice(0, 68)) {
      if (c >= "0" && c <= "9") sum += Number(c);
      if (c === "-") sum += 1;
    }
    return line.slice(0, 68) + String(sum % 10);
  };
  const now = new Date();
  const start = Date.UTC(now.getUTCFullYear(), 0, 1);
  const day = Math.floor((now.getTime() - start) / 86400000) + 1;
  const epoch = String(now.getUTCFullYear() % 100).padStart(2, "0") +
                String(day).padStart(3, "0") + ".00000000";
  const l1 = "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927";
  const l2 = "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537";
  return ["ISS (ZARYA)", checksum(l1.slice(0, 18) + epoch + l1.slice(32)), l2]
      .join("\n");
}

// The console lines of failed requests that a test provokes on purpose.
const failed = (status, text) =>
  `console: Failed to load resource: the server responded with a status of ${status} (${text})`;

let serve;
let browser;
let tnc;
before(async () => {
  tnc = await startTNC();
  serve = await startServe();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  tnc?.close();
  // No handler may have failed on the way, even where a page hid it.
  assert.doesNotMatch(serve?.log() ?? "", /http: panic/);
  assert.equal(await serve?.stop(), 0);
});

for (const [width, height] of widths) {
  test(`a thread with a RockBLOCK quote at ${width} px`, async () => {
    const {context, page, problems} =
        await openPage(browser, serve.origin, width, height);
    page.on("dialog", (d) => d.accept());
    await page.goto(`${serve.url}/threads`);
    assert.equal(await page.title(), "Messages · Brindlemarsh");
    const name = `Ann ${width}`;

    await page.getByRole("button", {name: "Add contact"}).click();
    await page.getByLabel("Name").fill(name);
    await page.getByLabel("APRS").fill("q0tst-7");
    await page.getByLabel("RockBLOCK").fill("7654321");
    await page.getByRole("button", {name: "Save"}).click();
    const thread = page.locator("#thread");
    await thread.waitFor();
    assert.equal(await page.locator("#thread-h").textContent(), name);
    assert.equal(await page.locator("#bubbles").textContent(), "No messages yet.");

    // Both links are set up for the contact and neither can send now.
    const picker = page.getByLabel("Send by");
    assert.deepEqual(await picker.locator("option").allTextContents(),
                     ["APRS (locked)", "RockBLOCK (locked)"]);
    await picker.selectOption("rockblock");
    assert.equal(await page.locator("#locked-why").textContent(),
                 "No RockBLOCK connected.");
    assert.equal(await page.locator("#locked-page").textContent(),
                 "Open the RockBLOCK page");
    assert.ok(await page.locator('.notice[data-link="rockblock"]').isVisible());

    await page.getByLabel("Message").fill("a".repeat(300));
    await page.waitForFunction(() => document.getElementById("count")
        .textContent.endsWith("credits"));
    assert.equal(await page.locator("#count").textContent(),
                 "300 / 1032 bytes (4 parts of 258 bytes) · 8 credits");
    const send = page.locator("#send");
    assert.equal(await send.textContent(), "Send…");
    assert.ok(await send.isDisabled());

    // The same text is too long for APRS.
    await picker.selectOption("aprs");
    assert.equal(await page.locator("#count").textContent(),
                 "Too long: 300 / 67 bytes");
    assert.equal(await send.textContent(), "Send");
    assert.ok(await page.locator('.notice[data-link="aprs"]').isVisible());
    await screenshot(page, `threads-${width}.png`);

    // Editing finds the stored contact; deleting asks and removes it.
    await page.getByRole("button", {name: "Edit contact"}).click();
    assert.equal(await page.locator("#contact-h").textContent(), `Edit ${name}`);
    assert.equal(await page.getByLabel("APRS").inputValue(), "Q0TST-7");
    await page.getByRole("button", {name: "Delete"}).click();
    await thread.waitFor({state: "hidden"});
    assert.equal(await page.locator("#thread-list", {hasText: name}).count(), 0);
    assert.deepEqual(problems(), []);
    await context.close();
  });

  test(`the RockBLOCK page quotes before it sends at ${width} px`, async () => {
    const {context, page, problems} =
        await openPage(browser, serve.origin, width, height);
    await page.goto(`${serve.url}/rockblock`);
    assert.equal(await page.locator("#modem-state").textContent(),
                 "No RockBLOCK connected");
    const contact = `Camp ${width}`;
    await page.getByLabel("Name").fill(contact);
    await page.getByLabel("7-digit serial").fill("7654321");
    await page.getByRole("button", {name: "Add"}).click();
    const row = page.locator("#contacts li", {hasText: contact});
    await row.waitFor();

    await page.getByLabel("Contact or serial").fill(contact);
    await page.getByLabel("Message, not encrypted").fill("At camp, all well");
    await page.getByRole("button", {name: "Send…"}).click();
    const quote = page.locator("#quote-text");
    await quote.waitFor();
    assert.equal(await quote.textContent(),
                 `Send 17 bytes in 1 part to ${contact} (7654321)? This costs ` +
                 "1 credit. Not encrypted; it passes through Iridium and " +
                 "Ground Control.");
    await screenshot(page, `rockblock-${width}.png`);
    // Without a modem the confirmed send is refused, and says why.
    await page.locator("#quote").getByRole("button", {name: "Send"}).click();
    await page.waitForFunction(() =>
        document.getElementById("send-error").textContent ===
        "No RockBLOCK connected.");
    assert.ok(await page.locator("#quote").isHidden());
    assert.equal(await page.getByLabel("Message, not encrypted").inputValue(),
                 "At camp, all well");

    await row.getByRole("button", {name: "Remove"}).click();
    await row.waitFor({state: "detached"});
    assert.deepEqual(problems(), [failed(409, "Conflict")]);
    await context.close();
  });
}

test("the APRS page hears a station and shows the passes of a stored orbit",
     async () => {
  const {context, page, problems} =
      await openPage(browser, serve.origin, 375, 812);
  await page.goto(`${serve.url}/aprs`);
  assert.match(await page.locator("main > p").first().textContent(),
               /Listen only\. Enter your callsign to send\./);
  // No position yet: the passes ask for one.
  await page.waitForFunction(() =>
      document.getElementById("pass-error").textContent ===
      "Set your position first.");

  await page.getByLabel("KISS TCP address").fill(tnc.address);
  await page.locator("#tnc-act").click();
  await page.waitForFunction(() =>
      document.getElementById("tnc-state").textContent === "Connected");
  const station = page.locator("#stations li", {hasText: "Q0TST-9"});
  await station.waitFor();

  await page.getByLabel("Latitude").fill("51.5");
  await page.getByLabel("Longitude").fill("-0.1");
  await Promise.all([page.waitForEvent("load"),
                     page.getByRole("button", {name: "Save"}).first().click()]);
  assert.equal(await page.getByLabel("Latitude").inputValue(), "51.5");
  // The station now has a distance and a bearing from here.
  await page.locator("#stations li", {hasText: "km"}).waitFor();

  await page.locator("summary", {hasText: "Add or update orbits"}).click();
  await page.getByLabel("Orbit data (TLE)").fill(freshIss());
  await page.getByRole("button", {name: "Save orbits"}).click();
  await page.waitForFunction(() =>
      document.getElementById("pass-info").textContent
          .startsWith("ISS (ZARYA), orbit "));
  const passes = page.locator("#passes li");
  assert.ok(await passes.count() >= 1);
  assert.match(await passes.first().textContent(),
               /^\S+ \d\d:\d\d( [AP]M)? up to \d+°, (N|NE|E|SE|S|SW|W|NW) to (N|NE|E|SE|S|SW|W|NW), \d+ min$/);
  await screenshot(page, "aprs-375.png");

  // The gate opens the message form.
  await page.getByRole("textbox", {name: "Callsign"}).fill("Q0TST");
  await page.getByLabel(/I hold an amateur radio licence/).check();
  await Promise.all([page.waitForEvent("load"),
                     page.locator("#gate-form button[type=submit]").click()]);
  await page.getByRole("textbox", {name: "To"}).fill("Q0TST-7");
  await page.getByRole("textbox", {name: "Message"}).fill("Heard you");
  await page.getByRole("button", {name: "Send", exact: true}).click();
  await page.locator("#messages li", {hasText: "To Q0TST-7"}).waitFor();
  assert.deepEqual(problems().filter((p) => !p.includes("status of 400")), []);
  await context.close();
});

test("the messaging pages have no serious accessibility problem", async () => {
  for (const path of ["/threads", "/rockblock", "/aprs"]) {
    for (const [theme, width] of [["system", 375], ["light", 1280],
                                  ["dark", 375], ["red", 1280]]) {
      assert.deepEqual(
          await axeProblems(browser, `${serve.url}${path}`, {theme, width}),
          [], `${path} ${theme} ${width}`);
    }
  }
});
