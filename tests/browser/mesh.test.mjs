// The mesh radio's pages inside a host that supplies a mesh hub over the
// scripted MeshCore radio: finding and connecting the radio, a direct
// conversation with Alice (whose radio answers every text), the byte
// counter, and disconnecting.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {spawn} from "node:child_process";
import {mkdtempSync} from "node:fs";
import {tmpdir} from "node:os";
import {dirname, join, resolve} from "node:path";
import {fileURLToPath} from "node:url";
import {freePort, launch, screenshot, serving, stopServing} from "./harness.mjs";
import {axeProblems, openPage, widths} from "./checks.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const meshHost = process.env.BRM_MESH_HOST_BIN ||
    join(root, "build", "release", "src", "server", "brm_mesh_host");

// Starts brm_mesh_host on a free loopback port with a data folder of its
// own; resolves once it serves.
async function startHost() {
  const listen = `127.0.0.1:${await freePort()}`;
  const data = mkdtempSync(join(tmpdir(), "brm-mesh-"));
  const child = spawn(meshHost, [data, listen],
                      {stdio: ["ignore", "pipe", "pipe"]});
  await serving(child, `Brindlemarsh is serving http://${listen}`,
                "brm_mesh_host");
  return {url: `http://${listen}`, origin: `http://${listen}`,
          stop: () => stopServing(child, data)};
}

let host;
let browser;
before(async () => {
  host = await startHost();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  assert.equal(await host?.stop(), 0);
});

const text = (page, id) => page.locator(`#${id}`).textContent();

for (const [width, height] of widths) {
  test(`a mesh conversation at ${width} px`, async () => {
    const {context, page, problems} =
        await openPage(browser, host.origin, width, height);
    await page.goto(`${host.url}/messages`);
    assert.equal(await page.title(), "Messages · Brindlemarsh");
    assert.equal(await text(page, "radio-name"), "No radio connected");
    if (width === widths[0][0]) {
      // Nothing stored yet; later runs list the earlier conversation.
      assert.equal(await text(page, "convs"),
                   "Connect a radio to see its channels and contacts.");
    }

    await page.getByRole("button", {name: "Find radios"}).click();
    const found = page.locator("#found li", {hasText: "Base Camp radio"});
    await found.waitFor();
    assert.match(await found.textContent(), /Signal -61 dBm/);
    await found.getByRole("button", {name: "Connect"}).click();
    await page.waitForFunction(() =>
        document.getElementById("radio-name").textContent === "Base Camp");
    assert.equal(await page.locator("#radio-act").textContent(), "Disconnect");
    const alice = page.locator("#convs a", {hasText: "Alice"});
    await alice.waitFor();
    // Channels first, then the people; the repeater is no conversation.
    const names = await page.locator("#convs strong").allTextContents();
    assert.deepEqual(names.slice(0, 2).sort(), ["Public", "Team"]);
    assert.deepEqual(names.slice(2).sort(), ["Alice", "Bob"]);
    await screenshot(page, `mesh-list-${width}.png`);

    await Promise.all([page.waitForURL(/\/messages\/c%3A[0-9a-f]{12}$/),
                       alice.click()]);
    assert.equal(await page.locator("h1").textContent(), "Alice");
    assert.match(await page.locator("main").textContent(),
                 /Direct message\. Marked Delivered when their radio confirms it\./);
    const field = page.getByRole("textbox", {name: "Message"});
    await page.waitForFunction(() => !document.getElementById("text").disabled);

    const words = `Meet at the ridge ${width}`;
    await field.fill(words);
    assert.equal(await text(page, "count"), `${words.length} of 160 bytes`);
    await page.getByRole("button", {name: "Send"}).click();
    const mine = page.locator(".bubble.out", {hasText: words});
    await mine.waitFor();
    assert.equal(await field.inputValue(), "");
    assert.equal(await text(page, "count"), "");
    const reply = page.locator(".bubble:not(.out)", {hasText: `Copy: ${words}`});
    await reply.waitFor();
    assert.match(await reply.textContent(), / · SNR 6\.5$/);

    // A text of many-byte letters fits the field but not the radio.
    await field.fill("é".repeat(100));
    assert.equal(await text(page, "count"), "200 of 160 bytes");
    assert.equal(await page.locator("#count").getAttribute("class"),
                 "small tight offer-error");
    await page.getByRole("button", {name: "Send"}).click();
    await page.locator("#send-error").waitFor();
    assert.notEqual((await text(page, "send-error")).trim(), "");
    await screenshot(page, `mesh-conversation-${width}.png`);

    await page.getByRole("link", {name: "Messages"}).first().click();
    await page.waitForURL(/\/messages$/);
    const row = page.locator("#convs a", {hasText: "Alice"});
    await row.waitFor();
    assert.match(await row.textContent(), new RegExp(`Copy: ${words}`));
    assert.equal(await row.locator(".tag").count(), 0);

    await page.getByRole("button", {name: "Disconnect"}).click();
    await page.waitForFunction(() =>
        document.getElementById("radio-name").textContent ===
        "No radio connected");
    assert.deepEqual(problems(), [
      "console: Failed to load resource: the server responded with a status " +
          "of 400 (Bad Request)",
    ]);
    await context.close();
  });
}

test("the mesh pages have no serious accessibility problem", async () => {
  // Alice's conversation keeps its page once the radio is gone, since it
  // holds messages (under her key, as the radio no longer names her).
  const {conversations} = await (await fetch(`${host.url}/api/mesh`)).json();
  const alice = conversations.find((c) => c.id.startsWith("c:"));
  assert.ok(alice, "Alice's conversation");
  for (const path of ["/messages",
                      `/messages/${encodeURIComponent(alice.id)}`]) {
    for (const [theme, width] of [["system", 375], ["light", 1280],
                                  ["dark", 375], ["red", 1280]]) {
      assert.deepEqual(
          await axeProblems(browser, `${host.url}${path}`, {theme, width}),
          [], `${path} ${theme} ${width}`);
    }
  }
});
