// What the page tests share: a loopback server for the page's files, chromium with a
// phone's screen (360x640 CSS pixels at device pixel ratio 2, touch), taps on named
// buttons, the page's files and frame times.

import { chromium } from "playwright-core";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const log = [];

const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm",
                ".data": "application/octet-stream" };

// Serves the files of `root` on 127.0.0.1 (a free port); nothing outside it.
export async function servePage(root) {
  root = path.resolve(root);
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const file = path.join(root, name === "/" ? "index.html" : name);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream",
                         "Cache-Control": "no-store" });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, base: `http://127.0.0.1:${server.address().port}/` };
}

export function newProfile() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "throng-web-profile-"));
}

export async function launch(profile) {
  return chromium.launchPersistentContext(profile, {
    executablePath: process.env.THRONG_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--headless=new", "--no-sandbox", "--use-angle=swiftshader",
           "--enable-unsafe-swiftshader", "--autoplay-policy=no-user-gesture-required"],
    viewport: { width: 360, height: 640 },
    deviceScaleFactor: 2,
    hasTouch: true,
    isMobile: true,
  });
}

export async function open(context, base, query = "") {
  const page = context.pages()[0] || (await context.newPage());
  page.on("console", (m) => log.push(m.text()));
  page.on("pageerror", (e) => log.push("page error: " + e.message));
  // Frame times as the browser delivers animation frames.
  await page.addInitScript(() => {
    window.__frames = [];
    let last = 0;
    const tick = (t) => {
      if (last) window.__frames.push(t - last);
      last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await page.goto(base + query);
  return page;
}

// Where a tap presses the named button, in CSS pixels from the top left; null when it
// cannot be pressed now.
export async function point(page, name) {
  return page.evaluate((name) => {
    if (typeof Module === "undefined" || !Module.calledRun) return null;
    const p = Module._malloc(8);
    const ok = Module.ccall("throng_click_point", "number", ["string", "number"], [name, p]);
    const x = HEAPF32[p >> 2], y = HEAPF32[(p >> 2) + 1];
    Module._free(p);
    const c = Module.canvas, scale = c.width / c.clientWidth;
    // The engine's screen pixels count y upward from the bottom edge.
    return ok ? { x: x / scale, y: (c.height - y) / scale } : null;
  }, name);
}

export async function waitFor(page, name, seconds = 60) {
  for (let i = 0; i < seconds * 10; ++i) {
    const p = await point(page, name);
    if (p) return p;
    await sleep(100);
  }
  throw new Error(`no button ${name} after ${seconds} s`);
}

// One DevTools session per page: a touch begun in one must end in the same.
const sessions = new WeakMap();
export async function touch(page, type, x, y) {
  if (!sessions.has(page)) sessions.set(page, await page.context().newCDPSession(page));
  await sessions.get(page).send("Input.dispatchTouchEvent",
                                { type, touchPoints: type === "touchEnd" ? [] : [{ x, y, id: 1 }] });
}

// A finger down and up 200 ms later (a press with no time between is not a tap).
export async function tap(page, name) {
  const p = await waitFor(page, name);
  await touch(page, "touchStart", p.x, p.y);
  await sleep(200);
  await touch(page, "touchEnd", p.x, p.y);
  await sleep(300);
}

// Animation-frame intervals as the page saw them (the browser's drawing included) and
// the engine's own work per frame on the main thread, since the last call.
export async function frameStats(page) {
  return page.evaluate(() => {
    const f = window.__frames.slice(5).sort((a, b) => a - b);
    window.__frames = [];
    const at = (q) => f[Math.min(f.length - 1, Math.floor(q * f.length))];
    const p = Module._malloc(40);
    Module.ccall("throng_frame_work", null, ["number"], [p]);
    const w = Array.from(HEAPF64.subarray(p >> 3, (p >> 3) + 5));
    Module._free(p);
    return { frames: f.length, intervalP50: at(0.5), intervalP99: at(0.99),
             intervalMax: f[f.length - 1],
             work: { frames: w[0], longestMs: w[1], meanMs: w[2], over16: w[3], over50: w[4] },
             heapMB: wasmMemory.buffer.byteLength / 1048576 };
  });
}

export async function setHidden(page, hidden) {
  await page.evaluate((hidden) => {
    Object.defineProperty(document, "hidden", { value: hidden, configurable: true });
    Object.defineProperty(document, "visibilityState",
                          { value: hidden ? "hidden" : "visible", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
}

export async function preferences(page) {
  return page.evaluate(() => {
    try {
      return JSON.parse(FS.readFile("/home/web_user/.local/share/throng/preferences.json",
                                    { encoding: "utf8" }));
    } catch (e) {
      return null;
    }
  });
}

