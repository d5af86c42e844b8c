// Checks the page tests share: axe's serious and critical findings, and a
// page opened at phone and desktop widths with its problems watched.
import {readFileSync} from "node:fs";
import {createRequire} from "node:module";
import {watch} from "./harness.mjs";

const axeSource = readFileSync(createRequire(import.meta.url)
                                   .resolve("axe-core/axe.min.js"), "utf8");

export const widths = [[375, 812], [1280, 900]];

// The serious and critical accessibility violations of the page at url in
// the theme and at the width, as "rule: targets" texts. axe runs as a script
// of its own, which the page's policy would refuse, so this context leaves
// the policy out.
export async function axeProblems(browser, url,
                                  {theme = "system", width = 1280} = {}) {
  const context = await browser.newContext(
      {bypassCSP: true, viewport: {width, height: 900}});
  await context.addInitScript(
      (t) => localStorage.setItem("brm-theme", t), theme);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForLoadState("networkidle");
  const problems = await axeNow(page);
  await context.close();
  return problems;
}

// The serious and critical accessibility violations of the page as it is
// now (of the element that selector names, when given), as "rule: targets"
// texts. The page's context must leave its script policy out (bypassCSP),
// or axe is evaluated through the browser's debugging channel, which the
// policy does not govern.
export async function axeNow(page, selector = null) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(
      (s) => window.axe.run(s ? document.querySelector(s) : document),
      selector);
  return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(", ")}`);
}

// A new page at the width, watched for console errors, policy violations,
// uncaught errors and other origins; problems() gives what was seen. An
// archive page has no icon of its own, so the browser's own request for
// /favicon.ico fails there: that failure is not the page's, and is told
// apart by the address it names.
export async function openPage(browser, origin, width, height) {
  const context = await browser.newContext({viewport: {width, height}});
  const page = await context.newPage();
  const seen = watch(page, origin);
  let icon = 0;
  page.on("console", (m) => {
    const at = m.location().url;
    if (m.type() === "error" && at && new URL(at).pathname === "/favicon.ico") {
      icon++;
    }
  });
  const problems = () => {
    let skip = icon;
    return seen.filter((p) => {
      if (skip > 0 && p.includes("status of 404")) {
        skip--;
        return false;
      }
      return true;
    });
  };
  return {context, page, problems};
}
