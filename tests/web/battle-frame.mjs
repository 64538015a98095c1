// One battle frame from the browser build and from the desktop build, compared pixel
// by pixel. Both play the same script (the same `throng --script` text: Play tapped,
// the stick dragged, screenshots at fixed frames; every frame is 1/60 s on both) from
// a fresh profile at the phone's drawing-buffer size, 720x1280: the desktop `throng`
// renders offscreen (SDL_VIDEODRIVER=offscreen), the page in headless chromium with a
// 360x640 screen at pixel ratio 2 gets the text as ?script= (its shots land in /tmp of
// the page's file system). The simulation is the same to the bit in wasm, so what may
// differ is the GPU (SwiftShader against the desktop's GL), rounding and text
// rasterisation.
//
// A pixel differs when one of its colour channels is more than TOLERANCE apart; the
// frame passes with at most BUDGET differing pixels. Two frames in a row are shot on
// both sides: each must match its twin, and each must differ by more than the budget
// from the other side's neighbouring frame, and so must the frame of a desktop game
// whose Play came one frame later (a comparison that cannot tell such frames apart
// proves nothing). The script then presses Pause, which only the battle screen has: a
// script that found no battle fails on both sides. The figures are printed; on a
// failure the difference image (differing pixels red over the desktop's frame, dimmed)
// is written next to the screenshots in OUT.
//
//   node tests/web/battle-frame.mjs WEB_OUT OUT throng
//
// Exit 0 when every check holds, 1 with the failing step on stderr.

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { launch, log, newProfile, open, servePage, sleep } from "./lib.mjs";
import { comparePixels, decodePng, differenceImage, encodePng } from "./png.mjs";

const [rootArg, outArg, gameArg] = process.argv.slice(2);
const gameBin = path.resolve(gameArg || "build/release/src/app/throng");
const out = path.resolve(outArg || "build/web-test");
fs.mkdirSync(out, { recursive: true });

// Measured (SwiftShader against llvmpipe, the same in every run): 432 and 487 pixels of
// the 921,600 differ, on the units' edges and a few texels of the ground; a frame and
// the next differ by about 18,500, the same frame of a game whose Play came a frame
// later by about 2,300 (the enemies a step further).
const TOLERANCE = 24;     // of 255, in any channel
const BUDGET = 0.00125;  // of the frame's pixels: 1,152

// Play at frame 80 (the logo is gone by then), the stick held from frame 90, the
// frames shot while it is held (the squad marching, the enemies in sight).
const FRAME = 130, NEXT = FRAME + 1;
const script = [
  "80 click PlayBtn",
  "90 drag 0.50 0.70 0.62 0.52 60",
  `${FRAME} screenshot battle-${FRAME}.png`,
  `${NEXT} screenshot battle-${NEXT}.png`,
  `${NEXT + 1} click PauseBtn`,
].join("\n") + "\n";
const shots = [FRAME, NEXT].map((f) => `battle-${f}.png`);

let step = "start";
let server = null, profile = null, context = null;
const work = fs.mkdtempSync(path.join(os.tmpdir(), "throng-web-frame-"));

// The desktop game plays `text` offscreen in a folder `name` of its own (its screenshots
// land there) with a fresh profile; resolves with that folder once it has exited.
function runDesktop(name, text) {
  const dir = path.join(work, name), home = path.join(dir, "home");
  fs.mkdirSync(home, { recursive: true });
  fs.writeFileSync(path.join(dir, "frame.script"), text);
  return new Promise((resolve, reject) => {
    const child = spawn(gameBin, ["--width", "720", "--height", "1280", "--no-analytics",
                                  "--script", path.join(dir, "frame.script")],
                        { cwd: dir, stdio: ["ignore", "pipe", "pipe"],
                          env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, "data"),
                                 XDG_CONFIG_HOME: path.join(home, "config"),
                                 SDL_VIDEODRIVER: "offscreen", SDL_AUDIODRIVER: "dummy",
                                 LANG: "en_US.UTF-8" } });
    let output = "";
    child.stdout.on("data", (d) => (output += d));
    child.stderr.on("data", (d) => (output += d));
    child.on("error", reject);
    child.on("exit", (code, signal) => {
      fs.writeFileSync(path.join(out, `${name}.log`), output);
      if (code === 0) resolve(dir);
      else reject(new Error(`desktop throng (${name}) exited ${code ?? signal}:\n` +
                            output.slice(-2000)));
    });
  });
}

const DATA = "/home/web_user/.local/share/throng";

// Opens the page with `text` as its script and waits for the script's end (not for a
// time: a loaded machine only slows it); throws when it failed or stopped.
async function playScript(text) {
  const page = await open(context, base, "?script=" + encodeURIComponent(text));
  const state = () => page.evaluate(() => {
    if (typeof Module === "undefined" || !Module.calledRun) return { state: -1, frame: 0 };
    const p = Module._malloc(8);
    const s = Module.ccall("throng_script_state", "number", ["number"], [p]);
    const frame = HEAPF64[p >> 3];
    Module._free(p);
    return { state: s, frame };
  });
  let last = { state: -1, frame: 0 }, still = 0;
  for (;;) {
    const now = await state();
    if (now.state === 2) break;
    if (now.state === 3) throw new Error("the page's script stopped (see the log)");
    if (now.state === 0) throw new Error("the page runs no script");
    // Stuck means no frame at all for a minute, however slow the frames are.
    still = now.frame === last.frame ? still + 1 : 0;
    if (still > 600) throw new Error(`the page stopped at frame ${now.frame}`);
    last = now;
    await sleep(100);
  }
  return page;
}

let base = "";

// A script comes with a link: its screenshots are plain names written to /tmp, never a
// path into the player's data folder or elsewhere. The page's script has these lines
// too (shots in the logo's first frames; they press nothing).
const names = [
  { name: "../home/web_user/.local/share/throng/preferences.json",
    path: DATA + "/preferences.json" },
  { name: "/home/web_user/shot.png", path: "/home/web_user/shot.png" },
  { name: ".shot.png", path: "/tmp/.shot.png" },
  { name: "shot.png", path: "/tmp/shot.png", written: true },
];
const pageScript = names.map((n, i) => `${i + 1} screenshot ${n.name}\n`).join("") + script;

// The page plays the script; resolves with its screenshots' files and a checksum of the
// first as the browser decodes it.
async function runPage() {
  ({ server, base } = await servePage(rootArg || "build/web"));
  profile = newProfile();
  context = await launch(profile);
  const page = await playScript(pageScript);

  step = "script screenshot names";
  for (const n of names) {
    const exists = await page.evaluate((f) => FS.analyzePath(f).exists, n.path);
    if (exists !== Boolean(n.written)) {
      throw new Error(`screenshot "${n.name}": ${n.path} ${exists ? "written" : "not written"}`);
    }
  }
  const refused = log.filter((l) => l.includes("refused: a plain file name")).length;
  if (refused !== names.filter((n) => !n.written).length) {
    throw new Error(`${refused} screenshot names refused in the log`);
  }
  // A scripted page acts for nobody: the preferences a first start writes stay unwritten.
  step = "nothing saved";
  if (await page.evaluate((f) => FS.analyzePath(f).exists, DATA + "/preferences.json")) {
    throw new Error("a scripted page saved the preferences");
  }

  step = "page shots";
  const files = await page.evaluate((names) => names.map((name) => {
    const bytes = FS.readFile("/tmp/" + name);
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }), shots);
  // The browser's own PNG decoder on the first shot: a checksum of its pixels, to hold
  // ours to.
  const browserSum = await page.evaluate(async (name) => {
    const file = FS.readFile("/tmp/" + name);
    const bitmap = await createImageBitmap(new Blob([file], { type: "image/png" }),
                                           { colorSpaceConversion: "none",
                                             premultiplyAlpha: "none" });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext("2d");
    g.drawImage(bitmap, 0, 0);
    const px = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let h = 0x811c9dc5;
    for (let i = 0; i < px.length; ++i) h = Math.imul(h ^ px[i], 0x01000193) >>> 0;
    return h;
  }, shots[0]);
  await context.close();
  context = null;
  return { files: files.map((b) => Buffer.from(b, "base64")), browserSum };
}

const figures = (c) => ({ differing: c.differing, share: +(c.differing / c.pixels).toFixed(5),
                          maxDifference: c.maxDifference,
                          meanDifference: +c.meanDifference.toFixed(3) });

async function main() {
  step = "desktop";
  // The desktop's runs one after the other, beside the page.
  const desktopRuns = runDesktop("desktop", script).then(async (dir) => [
    dir, await runDesktop("desktop-late", script.replace(/^80 click/, "81 click"))]);
  desktopRuns.catch(() => {});  // a failure is reported where it is awaited
  step = "page";
  const { files: pageFiles, browserSum } = await runPage();
  step = "desktop";
  const [desktopDir, lateDir] = await desktopRuns;
  step = "compare";
  const web = [], desktop = [];
  shots.forEach((name, i) => {
    fs.writeFileSync(path.join(out, "web-" + name), pageFiles[i]);
    fs.copyFileSync(path.join(desktopDir, name), path.join(out, "desktop-" + name));
    web.push(decodePng(pageFiles[i]));
    desktop.push(decodePng(fs.readFileSync(path.join(desktopDir, name))));
  });
  fs.copyFileSync(path.join(lateDir, shots[0]), path.join(out, "desktop-late-" + shots[0]));
  desktop.push(decodePng(fs.readFileSync(path.join(lateDir, shots[0]))));
  step = "PNG decoding";
  let sum = 0x811c9dc5;
  for (const v of web[0].rgba) sum = Math.imul(sum ^ v, 0x01000193) >>> 0;
  if (sum !== browserSum) {
    throw new Error(`${shots[0]}: our decoding (checksum ${sum}) is not the browser's ` +
                    `(${browserSum})`);
  }
  step = "compare";
  const budget = Math.floor(BUDGET * web[0].width * web[0].height);
  // The same frame must match within the budget; the next frame must not, nor the same
  // frame of a game whose Play came a frame later.
  const cases = [
    { name: `frame ${FRAME}`, web: 0, desktop: 0, within: true },
    { name: `frame ${NEXT}`, web: 1, desktop: 1, within: true },
    { name: `page ${FRAME} against desktop ${NEXT}`, web: 0, desktop: 1, within: false },
    { name: `page ${NEXT} against desktop ${FRAME}`, web: 1, desktop: 0, within: false },
    { name: `frame ${FRAME}, Play a frame later on the desktop`, web: 0, desktop: 2,
      within: false },
  ];
  const results = [];
  let failed = [];
  for (const c of cases) {
    const r = comparePixels(web[c.web], desktop[c.desktop], TOLERANCE);
    const within = r.differing <= budget;
    results.push({ case: c.name, ...figures(r), within });
    if (within !== c.within) {
      const file = path.join(out, `difference-${c.name.replace(/\W+/g, "-")}.png`);
      fs.writeFileSync(file, encodePng(differenceImage(desktop[c.desktop], r.mask)));
      failed.push(`${c.name}: ${r.differing} differing pixels, budget ${budget} ` +
                  `(${c.within ? "must be within" : "must exceed"}); see ${file}`);
    }
  }
  console.log(JSON.stringify({ size: `${web[0].width}x${web[0].height}`, tolerance: TOLERANCE,
                               budget, results }));
  if (failed.length) throw new Error(failed.join("\n"));
}

try {
  await main();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(0);
} catch (e) {
  console.error(`web test failed at "${step}": ${e.message}`);
  console.error(log.slice(-30).join("\n"));
  if (context) await context.close().catch(() => {});
  if (server) server.close();
  process.exit(1);
}
