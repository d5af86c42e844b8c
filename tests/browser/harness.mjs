// What every browser test shares: the real `brindlemarsh serve` on a free
// loopback port with a data folder of its own, and headless Chromium.
//
// BRINDLEMARSH_BIN names the program (ctest sets it; by default the release
// build's); BRM_ARTIFACTS names the folder for screenshots.
import {spawn, execFileSync} from "node:child_process";
import {mkdtempSync, mkdirSync, rmSync, writeFileSync} from "node:fs";
import {createServer} from "node:net";
import {tmpdir} from "node:os";
import {dirname, join, resolve} from "node:path";
import {fileURLToPath} from "node:url";
import {pbkdf2Sync} from "node:crypto";
import {chromium} from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "..", "..");

export const bin = process.env.BRINDLEMARSH_BIN ||
    join(root, "build", "release", "src", "cmd", "brindlemarsh", "brindlemarsh");
export const artifacts = process.env.BRM_ARTIFACTS ||
    join(root, "build", "browser-artifacts");

// A port that was free a moment ago.
export function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const {port} = s.address();
      s.close(() => ok(port));
    });
  });
}

// The LAN password record of password in the stored form
// "pbkdf2-sha256$<iterations>$<salt>$<key>" (standard Base64 without
// padding), at the lowest iteration count the record allows.
export function passwordRecord(password) {
  const salt = Buffer.from("browser-test-salt");
  const key = pbkdf2Sync(password, salt, 100000, 32, "sha256");
  const b64 = (b) => b.toString("base64").replace(/=+$/, "");
  return `pbkdf2-sha256$100000$${b64(salt)}$${b64(key)}`;
}

// Starts `brindlemarsh serve`; settings holds config.json's members beyond
// "listen", and prepare (when given) is called with the data folder before
// the program starts, to put books or state files there. Resolves once the
// program says where it serves.
export async function startServe(settings = {}, prepare = null) {
  const port = await freePort();
  const data = mkdtempSync(join(tmpdir(), "brm-browser-"));
  const listen = `127.0.0.1:${port}`;
  writeFileSync(join(data, "config.json"),
                JSON.stringify({listen, ...settings}, null, 2) + "\n");
  if (prepare) await prepare(data);
  const child = spawn(bin, ["--data", data, "serve"],
                      {stdio: ["ignore", "pipe", "pipe"]});
  const scheme = settings.lan && settings.lan.enabled ? "https" : "http";
  const log = await serving(
      child, `Brindlemarsh is serving ${scheme}://${listen}`, "serve");
  return {
    url: `${scheme}://${listen}`,
    origin: `${scheme}://${listen}`,
    log,
    stop: () => stopServing(child, data),
  };
}

// Starts a test server program, one that takes --data DIR --listen
// HOST:PORT [--network N] and says where it serves as `serve` does, on a
// free port with a data folder of its own whose name begins with prefix;
// network, when given, is the network a phone host reports ("metered" or
// "offline"). Resolves once the program serves.
export async function startTestServer(program, prefix, network) {
  const port = await freePort();
  const data = mkdtempSync(join(tmpdir(), prefix));
  const listen = `127.0.0.1:${port}`;
  const args = ["--data", data, "--listen", listen];
  if (network) args.push("--network", network);
  const child = spawn(program, args, {stdio: ["ignore", "pipe", "pipe"]});
  const url = `http://${listen}`;
  const log =
      await serving(child, `Brindlemarsh is serving ${url}`, "the server");
  return {url, log, stop: () => stopServing(child, data)};
}

// Resolves once the program child has written ready to its standard error
// (within two minutes), with a function that gives all it wrote there;
// fails when it ends or cannot run first. what names it in the failures.
export async function serving(child, ready, what) {
  let log = "";
  child.stderr.on("data", (chunk) => {
    log += chunk;
  });
  await new Promise((ok, fail) => {
    const timer = setTimeout(
        () => fail(new Error(`${what} did not start:\n${log}`)), 120000);
    const look = () => {
      if (!log.includes(ready)) return;
      clearTimeout(timer);
      child.stderr.off("data", look);
      ok();
    };
    child.stderr.on("data", look);
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`${what} ended with ${code}:\n${log}`));
    });
    child.once("error", (e) => {
      clearTimeout(timer);
      fail(new Error(`cannot run ${what}: ${e.message}`));
    });
  });
  child.removeAllListeners("exit");
  child.removeAllListeners("error");
  return () => log;
}

// Stops the program as Ctrl-C does, waits for it to end and removes its
// data folder; resolves with its exit code.
export async function stopServing(child, data) {
  if (child.exitCode === null) {
    const ended = new Promise((ok) => child.once("exit", ok));
    child.kill("SIGINT");
    await ended;
  }
  rmSync(data, {recursive: true, force: true});
  return child.exitCode;
}

function chromiumPath() {
  return execFileSync("sh", ["-c", "command -v chromium"], {encoding: "utf8"})
      .trim();
}

// Headless Chromium with the machine's closed network in mind: nothing in
// the background reaches out.
export async function launch() {
  const args = [
    "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run", "--disable-gpu", "--disable-quic",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({executablePath: chromiumPath(), headless: true, args});
}

// Watches a page for what must never happen on it: a console error, a
// content-security-policy violation, an uncaught error, or a request to
// another origin.
export function watch(page, origin) {
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.protocol !== "data:" && u.origin !== origin) {
      problems.push(`request to another origin: ${r.url()}`);
    }
  });
  page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  return problems;
}

export async function screenshot(page, name) {
  mkdirSync(artifacts, {recursive: true});
  await page.screenshot({path: join(artifacts, name), fullPage: true});
}
