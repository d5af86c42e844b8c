// The chat page used as a person would: asking, watching the answer stream
// in with its sources, stopping it, asking from the address bar, the
// offline answer after an online failure, the online AI panel, and the
// answer view's Markdown, which never becomes markup of its own.
import {after, before, describe, test} from "node:test";
import assert from "node:assert/strict";
import {launch, screenshot, watch} from "./harness.mjs";
import {axeNow} from "./checks.mjs";
import {startTestServe} from "./testserve.mjs";

const MODEL = "granite4.2:3b";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

// A page of the chat at the given width, watched for console errors,
// policy violations and requests to other origins.
async function open(serve, path = "/chat", width = 1280) {
  const context = await browser.newContext({viewport: {width, height: 900}});
  const page = await context.newPage();
  const problems = watch(page, serve.origin);
  await page.goto(serve.url + path);
  return {context, page, problems};
}

async function modelReady(page) {
  await page.waitForFunction(
      () => document.querySelector("#model").selectedOptions.length > 0);
}

describe("local answers", () => {
  let serve;
  before(async () => {
    serve = await startTestServe();
    await serve.command({models: [MODEL]});
  });
  after(async () => {
    assert.equal(await serve?.stop(), 0);
  });

  for (const width of [375, 1280]) {
    test(`tokens appear as they stream, then the footer (${width} px)`,
         async () => {
      await serve.command({
        answer: ["Boil ", "the **water** [1] ", "for one minute."],
        delay_ms: 400,
      });
      const {context, page, problems} = await open(serve, "/chat", width);
      await modelReady(page);
      assert.equal(await page.locator(".quick button").count(), 4);
      await page.locator(".quick button",
                         {hasText: "How do I purify water with bleach?"})
          .click();
      const answer = page.locator(".msg.assistant");
      await page.waitForFunction(() => {
        const b = document.querySelector(".msg.assistant");
        return b && b.textContent.includes("Boil");
      });
      // The first pieces show while the rest is still to come.
      assert.ok(!(await answer.textContent()).includes("for one minute."));
      assert.equal(await page.locator("#send").getAttribute("aria-label"),
                   "Stop");
      await page.locator(".answerfoot").waitFor();
      assert.equal(await answer.locator("strong").textContent(), "water");
      assert.equal(await answer.textContent(),
                   "Boil the water [1] for one minute.");
      assert.equal(await page.locator("#send").getAttribute("aria-label"),
                   "Send");
      const cards = page.locator(".sources a.source");
      assert.ok(await cards.count() >= 1);
      assert.match(await cards.first().getAttribute("href"),
                   /^\/content\/brindlemarsh-field-guide\//);
      assert.match(await cards.first().locator("strong").textContent(),
                   /^\[1\] /);
      assert.equal(await cards.first().locator("em").textContent(),
                   "Brindlemarsh Field Guide");
      const report = page.getByRole("link", {name: "Report this answer"});
      const href = await report.getAttribute("href");
      assert.match(href, /^mailto:[^?]+\?subject=Report%3A%20Brindlemarsh%20answer&body=/);
      assert.ok(decodeURIComponent(href).includes(
          "Question:\nHow do I purify water with bleach?\n\nAnswer:\n" +
          "Boil the **water** [1] for one minute."));
      assert.match(await page.locator(".disclaimer").textContent(),
                   /^This answer comes from the sources listed above/);
      assert.deepEqual(await axeNow(page), []);
      await screenshot(page, `chat-answer-${width}.png`);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  test("Stop before the first piece leaves Stopped., and the question is not sent again",
       async () => {
    await serve.command({answer: ["Late ", "answer."], delay_ms: 3000});
    const {context, page, problems} = await open(serve);
    await modelReady(page);
    const posted = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/api/chat")) posted.push(JSON.parse(r.postData()));
    });
    await page.fill("#input", "First question");
    await page.keyboard.press("Enter");
    await page.locator(".msg.assistant.thinking").waitFor();
    assert.equal(await page.locator(".msg.assistant").textContent(),
                 "Searching the library");
    await page.click("#send");  // the send button is Stop while busy
    await page.locator(".badge-offline", {hasText: "Stopped"}).waitFor();
    assert.equal(await page.locator(".msg.assistant").textContent(),
                 "Stopped.");
    await serve.command({answer: ["Quick."], delay_ms: 0});
    await page.fill("#input", "Second question");
    await page.keyboard.press("Enter");
    await page.locator(".answerfoot").waitFor();
    assert.deepEqual(posted[1].messages,
                     [{role: "user", content: "Second question"}]);
    // New chat restores the welcome with working quick questions.
    await page.click("#clear");
    assert.equal(await page.locator(".msg").count(), 0);
    assert.equal(await page.locator("#welcome .quick button").count(), 4);
    await page.locator("#welcome .quick button").first().click();
    await page.locator(".msg.user").waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a stopped partial answer stays in the conversation, until New chat",
       async () => {
    await serve.command({answer: ["Part ", "rest."], delay_ms: 2500});
    const {context, page, problems} = await open(serve);
    await modelReady(page);
    const posted = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/api/chat")) posted.push(JSON.parse(r.postData()));
    });
    const partial = async (n) => {
      await page.waitForFunction((i) => {
        const b = document.querySelectorAll(".msg.assistant")[i];
        return b && b.textContent === "Part";
      }, n);
    };
    await page.fill("#input", "A");
    await page.keyboard.press("Enter");
    await partial(0);
    await page.click("#send");
    await page.locator(".badge-offline", {hasText: "Stopped"}).waitFor();
    assert.equal(await page.locator(".msg.assistant").textContent(), "Part");
    await page.fill("#input", "B");
    await page.keyboard.press("Enter");
    await partial(1);
    // New chat in the middle of an answer: that answer is dropped, and
    // nothing of it reaches the next conversation.
    await page.click("#clear");
    await page.locator("#welcome").waitFor();
    await page.waitForFunction(
        () => document.querySelector("#send").getAttribute("aria-label") ===
              "Send");
    await serve.command({answer: ["Fresh."], delay_ms: 0});
    await page.fill("#input", "C");
    await page.keyboard.press("Enter");
    await page.locator(".answerfoot").waitFor();
    assert.deepEqual(posted.map((p) => p.messages), [
      [{role: "user", content: "A"}],
      [{role: "user", content: "A"}, {role: "assistant", content: "Part "},
       {role: "user", content: "B"}],
      [{role: "user", content: "C"}],
    ]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("?q= asks at once and leaves /chat in the address bar", async () => {
    await serve.command({answer: ["Channel 9."], delay_ms: 0});
    const q = "Which CB channel is for emergencies?";
    const {context, page, problems} =
        await open(serve, `/chat?q=${encodeURIComponent(q)}`);
    await page.locator(".answerfoot").waitFor();
    assert.equal(new URL(page.url()).pathname + new URL(page.url()).search,
                 "/chat");
    assert.equal(await page.locator(".msg.user").textContent(), q);
    assert.equal(await page.locator(".msg.assistant").textContent(),
                 "Channel 9.");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a page asked about shows its chip, and the chip can go", async () => {
    const {context, page, problems} = await open(
        serve, "/chat?book=brindlemarsh-field-guide&path=water");
    const chip = page.locator("#pagechip");
    assert.match(await chip.textContent(), /^About: /);
    assert.equal(await page.getAttribute("#input", "placeholder"),
                 "Ask about this page…");
    await page.click("#pagechip-x");
    assert.equal(await chip.count(), 0);
    assert.equal(await page.getAttribute("#input", "placeholder"),
                 "Ask anything…");
    assert.equal(new URL(page.url()).search, "");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the answer view renders Markdown as elements, never as markup",
       async () => {
    const evil = [
      "# Water",
      "###### Small",
      "<script>window.pwned = 1</script> <img src=x onerror=alert(1)>",
      "![dot](http://198.51.100.7/track.png) and [run](JavaScript:alert%281%29) " +
          "and [guide](/content/brindlemarsh-field-guide/water) and " +
          "[web](https://example.org/a) and [data](data:text/html,x)",
      "",
      "| Step | Time |",
      "|---|:---:|",
      "| Boil | 1 min |",
      "",
      "1. one",
      "",
      "2. two",
      "- bullet",
      "```",
      "<b>code</b>",
    ].join("\n");
    await serve.command({answer: [evil], delay_ms: 0});
    const {context, page, problems} = await open(serve);
    await modelReady(page);
    await page.fill("#input", "Show me");
    await page.keyboard.press("Enter");
    await page.locator(".answerfoot").waitFor();
    const b = page.locator(".msg.assistant");
    assert.equal(await b.locator("h2").textContent(), "Water");
    assert.equal(await b.locator("h3").textContent(), "Small");
    assert.equal(await b.locator("script, img, iframe, b").count(), 0);
    assert.ok((await b.textContent()).includes(
        "<script>window.pwned = 1</script> <img src=x onerror=alert(1)>"));
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    const links = await b.locator("a").evaluateAll(
        (as) => as.map((a) => [a.textContent, a.getAttribute("href"),
                               a.getAttribute("rel")]));
    // An image's Markdown is no image: its brackets are an ordinary link
    // (to a web address, so kept), and nothing is fetched from there.
    assert.deepEqual(links, [
      ["dot", "http://198.51.100.7/track.png", "noopener"],
      ["guide", "/content/brindlemarsh-field-guide/water", null],
      ["web", "https://example.org/a", "noopener"],
    ]);
    assert.ok((await b.textContent()).includes("!dot and run and guide"));
    assert.equal(await b.locator(".tablewrap thead th").count(), 2);
    assert.equal(await b.locator(".tablewrap tbody tr").count(), 1);
    assert.equal(await b.locator("ol li").count(), 2);
    assert.equal(await b.locator("ul li").textContent(), "bullet");
    assert.equal(await b.locator("pre code").textContent(), "<b>code</b>");
    assert.deepEqual(problems, []);  // nothing fetched from 198.51.100.7
    await context.close();
  });

  test("Markdown rules and the report link", async () => {
    const {context, page} = await open(serve);
    const got = await page.evaluate(async () => {
      const {blocks, reportLink} = await import("/static/answer.js");
      const html = (md) => blocks(md).map((e) => e.outerHTML).join("");
      const cases = [
        "| a |",
        "- one\n  more\n- two",
        "1) a\n2) b\n- c",
        "**bold *in* it** and *lone and `code`",
        "**open and `tick and [x](y z)",
        "* not italic* but *yes*",
        "para\nline two\n# Head",
        "```\nnever closed\n\nstill code",
      ];
      const mail = decodeURIComponent(
          reportLink("a@b.c", "q".repeat(600), "short").split("body=")[1]);
      return {html: cases.map(html), mail};
    });
    assert.deepEqual(got.html, [
      `<div class="tablewrap"><table><tbody><tr><td>a</td></tr></tbody></table></div>`,
      "<ul><li>one more</li><li>two</li></ul>",
      "<ol><li>a</li><li>b</li></ol><ul><li>c</li></ul>",
      "<p><strong>bold <em>in</em> it</strong> and *lone and <code>code</code></p>",
      "<p>**open and `tick and [x](y z)</p>",
      "<ul><li>not italic* but <em>yes</em></li></ul>",
      "<p>para line two</p><h2>Head</h2>",
      "<pre><code>never closed\n\nstill code</code></pre>",
    ]);
    assert.equal(got.mail,
                 "What is wrong with this answer?\n\n\nQuestion:\n" +
                     "q".repeat(500) + "…\n\nAnswer:\nshort");
    await context.close();
  });

  test("the sheet lists the models and gives the focus back",
       async () => {
    const {context, page, problems} = await open(serve, "/chat", 375);
    await modelReady(page);
    await page.click("#settings-open");
    assert.ok(await page.locator("#sheet").evaluate((d) => d.open));
    assert.equal(await page.evaluate(() => document.activeElement.id),
                 "sheet-close");
    // Model hub models show where they come from; unusable ones are listed
    // disabled with their problem.
    const options = await page.locator("#model option").evaluateAll(
        (os) => os.map((o) => [o.textContent, o.disabled]));
    assert.ok(options.some(([t, d]) => t === "Granite 4.2 3B" && !d),
              JSON.stringify(options));
    assert.ok(options.some(
        ([t, d]) => t === "Granite 4.2 30B (not installed)" && d));
    assert.deepEqual(await axeNow(page), []);
    await screenshot(page, "chat-sheet-375.png");
    await page.keyboard.press("Escape");
    assert.ok(!(await page.locator("#sheet").evaluate((d) => d.open)));
    assert.equal(await page.evaluate(() => document.activeElement.id),
                 "settings-open");
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("online AI", () => {
  const SECRET = "sk-ant-browser-secret-4242";
  let serve;
  before(async () => {
    serve = await startTestServe({
      online: {enabled: true, provider: "anthropic"},
      keys: {anthropic: SECRET},
    });
    await serve.command({models: [MODEL]});
  });
  after(async () => {
    assert.equal(await serve?.stop(), 0);
  });

  test("an online 529 answers offline, and says so under the answer",
       async () => {
    await serve.command({answer: ["Offline ", "words."], delay_ms: 0});
    await serve.command({online_fail: 529});
    const {context, page, problems} = await open(serve);
    await modelReady(page);
    // Online AI is on, so the chat starts with the online model.
    assert.equal(
        await page.locator("#model").evaluate(
            (s) => s.selectedOptions[0].dataset.online),
        "1");
    await page.fill("#input", "How do I purify water?");
    await page.keyboard.press("Enter");
    await page.locator(".answerfoot").waitFor();
    assert.equal(await page.locator(".badge-online").count(), 0);
    assert.equal(await page.locator(".badge-offline").textContent(),
                 `Offline answer (${MODEL}): online AI is busy.`);
    assert.equal(await page.locator(".msg.assistant").textContent(),
                 "Offline words.");
    // The footer follows the offline line.
    assert.ok(await page.locator(".badge-offline + .answerfoot").count() === 1);

    // The next question is answered online and marked so.
    await serve.command({online_answer: ["Online ", "words."]});
    await page.fill("#input", "And then?");
    await page.keyboard.press("Enter");
    await page.locator(".answerfoot").nth(1).waitFor();
    assert.equal(await page.locator(".badge-online").textContent(),
                 "Online: Claude");
    assert.deepEqual(await axeNow(page), []);
    await screenshot(page, "chat-fallback-1280.png");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the online panel saves a provider and never shows its key",
       async () => {
    const bodies = [];
    const {context, page, problems} = await open(serve, "/chat", 375);
    page.on("response", async (r) => {
      if (r.url().includes("/api/")) bodies.push(await r.text().catch(() => ""));
    });
    await modelReady(page);
    await page.click("#settings-open");
    await page.click("#online-toggle");
    assert.equal(await page.getAttribute("#online-toggle", "aria-expanded"),
                 "true");
    assert.equal(await page.textContent("#online-toggle"), "Online AI: on");
    assert.match(await page.textContent("#online-state"),
                 /^On\. Online: Claude, model .+\.$/);
    // OpenAI has no key: the panel says how to store one.
    await page.selectOption("#online-provider", "openai");
    assert.equal(await page.textContent("#online-key"),
                 "No API key for OpenAI. Run: brindlemarsh online set-key openai");
    assert.match(await page.textContent("#online-disclosure"), /api\.openai\.com/);
    const model = await page.inputValue("#online-model");
    assert.ok(model.length > 0);
    await page.click("#online-on");
    await page.waitForFunction(
        () => document.querySelector("#online-state").textContent.includes("OpenAI"));
    assert.match(await page.textContent("#online-state"),
                 /^On\. Online: OpenAI, model .+\. Not ready: no API key is stored: run `brindlemarsh online set-key openai` or set OPENAI_API_KEY\.$/);
    const saved = serve.config().online;
    assert.deepEqual([saved.enabled, saved.provider], [true, "openai"]);
    // Back to Claude, whose key exists: ready, and the online model is in
    // the selector again.
    await page.selectOption("#online-provider", "anthropic");
    await page.click("#online-on");
    await page.waitForFunction(
        () => document.querySelector("#online-state").textContent.startsWith("On. Online: Claude"));
    await page.waitForFunction(
        () => document.querySelector("#model option[data-online]") !== null);
    // Turned on again, the online model is picked; what the user picks
    // after that survives a reload of the list.
    assert.equal(await page.locator("#model").evaluate(
                     (s) => s.selectedOptions[0].dataset.online), "1");
    await page.selectOption("#model", MODEL);
    await page.evaluate(() => window.dispatchEvent(
        new Event("brm-models-changed")));
    await page.waitForLoadState("networkidle");
    assert.equal(await page.inputValue("#model"), MODEL);
    assert.deepEqual(await axeNow(page), []);
    await screenshot(page, "chat-online-375.png");
    const html = await page.content();
    assert.ok(!html.includes(SECRET));
    for (const b of bodies) assert.ok(!b.includes(SECRET), b);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
