// Small books for the browser tests, written by zim-tools' zimwriterfs from
// a folder of pages, as a real content pack would be.
import {execFileSync} from "node:child_process";
import {mkdirSync, mkdtempSync, rmSync, writeFileSync} from "node:fs";
import {tmpdir} from "node:os";
import {dirname, join} from "node:path";
import {crc32, deflateSync} from "node:zlib";

// A 48 by 48 PNG in one colour: the illustration every archive must carry.
function png() {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(48, 0);
  ihdr.writeUInt32BE(48, 4);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 2;  // RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(48 * 3, 0x40)]);
  const raw = Buffer.concat(Array(48).fill(row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Writes the archive at out from files ({path: text}); welcome names the
// main page.
export function makeZim(out, title, welcome, files) {
  const dir = mkdtempSync(join(tmpdir(), "brm-zim-"));
  try {
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(dir, path)), {recursive: true});
      writeFileSync(join(dir, path), text);
    }
    writeFileSync(join(dir, "icon.png"), png());
    mkdirSync(dirname(out), {recursive: true});
    execFileSync("zimwriterfs", [
      `--welcome=${welcome}`, "--illustration=icon.png", "--language=eng",
      `--title=${title}`, "--description=A book for the browser tests",
      "--creator=Brindlemarsh tests", "--publisher=Brindlemarsh tests",
      "--withoutFTIndex", dir, out,
    ], {stdio: "ignore"});
  } finally {
    rmSync(dir, {recursive: true, force: true});
  }
}

// An HTML page with a title, a heading and a few paragraphs.
export function article(title, text, extra = "") {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}` +
      `</title></head><body><h1>${title}</h1>${extra}` +
      `<p>${text}</p>`.repeat(30) + "</body></html>";
}
