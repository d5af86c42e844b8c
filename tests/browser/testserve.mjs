// The chat's browser tests serve the real server through brm-testserve (a
// test-only program): the shared fake model server and fake online
// provider on loopback, and with app set, an embedding app's host options.
// command() drives the fakes and the host (see testserve.cpp).
import {spawn} from "node:child_process";
import {mkdirSync, mkdtempSync, readFileSync, writeFileSync} from "node:fs";
import {tmpdir} from "node:os";
import {dirname, join, resolve} from "node:path";
import {fileURLToPath} from "node:url";
import {freePort, serving, stopServing} from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "..", "..");

export const testserveBin = process.env.BRM_TESTSERVE_BIN ||
    join(root, "build", "release", "tests", "browser", "brm_testserve");

// Starts brm-testserve. online holds config.json's "online" member; keys
// maps provider ids to the keys stored in the data folder's key files.
export async function startTestServe({app = false, online, keys = {}} = {}) {
  const port = await freePort();
  const data = mkdtempSync(join(tmpdir(), "brm-chat-"));
  const listen = `127.0.0.1:${port}`;
  const settings = {listen};
  if (online) settings.online = online;
  writeFileSync(join(data, "config.json"),
                JSON.stringify(settings, null, 2) + "\n");
  if (Object.keys(keys).length) {
    mkdirSync(join(data, "keys"), {mode: 0o700});
    for (const [id, key] of Object.entries(keys)) {
      writeFileSync(join(data, "keys", id), key + "\n", {mode: 0o600});
    }
  }
  const env = {...process.env};
  for (const v of ["ANTHROPIC_API_KEY", "PROTOSTAR_API_KEY", "OPENAI_API_KEY",
                   "GEMINI_API_KEY", "MISTRAL_API_KEY"]) {
    delete env[v];
  }
  const args = ["--data", data];
  if (app) args.push("--app");
  const child = spawn(testserveBin, args,
                      {stdio: ["pipe", "pipe", "pipe"], env});
  let out = "";
  const waiting = [];
  child.stdout.on("data", (chunk) => {
    out += chunk;
    let nl;
    while ((nl = out.indexOf("\n")) >= 0) {
      const line = out.slice(0, nl);
      out = out.slice(nl + 1);
      waiting.shift()?.(line);
    }
  });
  const log = await serving(child, `Brindlemarsh is serving http://${listen}`,
                            testserveBin);
  return {
    url: `http://${listen}`,
    origin: `http://${listen}`,
    data,
    log,
    // Sends one command; resolves with its answer line ("ok" or JSON).
    command(cmd) {
      return new Promise((ok, fail) => {
        waiting.push((line) => {
          if (line.startsWith("error:")) fail(new Error(line));
          else ok(line === "ok" ? line : JSON.parse(line));
        });
        child.stdin.write(JSON.stringify(cmd) + "\n");
      });
    },
    config: () => JSON.parse(readFileSync(join(data, "config.json"), "utf8")),
    stop: () => stopServing(child, data),
  };
}
