// Plays the browser build in Debian's chromium, as a phone would (360x640 CSS pixels
// at device pixel ratio 2, touch): menu -> Play -> drag the stick -> pause -> give up
// -> settings (music switched) -> browser closed and opened again: the identity and
// the switch are still there (IndexedDB). Screenshots go to OUT; frame times and the
// wasm heap are printed: for the whole run from the first menu frame on
// (menuAndBattle), for each step of it (steps: the menu, the rotation, the game's
// start and battle, pause and settings), and for the autopilot's game if asked for.
// work.longestMs is the longest frame of the engine's own work on the main thread.
//
//   node tests/web/play.mjs build/web OUT [--autopilot-seconds N] [--page-log]
//
// --page-log prints the page's console at the end.
//
// Exit code 0 when every step passed, 1 with the failing step on stderr.

import fs from "node:fs";
import path from "node:path";

import { frameStats, launch, log, newProfile, open, preferences, servePage, setHidden, sleep,
         tap, touch, waitFor } from "./lib.mjs";

const root = path.resolve(process.argv[2] || "build/web");
const out = path.resolve(process.argv[3] || "build/web-test");
const autopilotArg = process.argv.indexOf("--autopilot-seconds");
const autopilotSeconds = autopilotArg > 0 ? Number(process.argv[autopilotArg + 1]) : 0;
const pageLog = process.argv.includes("--page-log");
fs.mkdirSync(out, { recursive: true });
const { server, base } = await servePage(root);
const profile = newProfile();
let step = "start";

async function main() {
  let context = await launch(profile);
  step = "menu";
  let page = await open(context, base);
  await waitFor(page, "PlayBtn", 120);
  await frameStats(page);  // counted from the first menu frame on
  const steps = {};
  await sleep(1500);
  await page.screenshot({ path: path.join(out, "web-menu.png") });
  steps.menu = await frameStats(page);

  step = "rotation";
  // The phone turned on its side and back: the drawing buffer follows the page at the
  // device pixel ratio, and the menu is laid out for the new shape.
  const canvasSize = () => page.evaluate(() => [Module.canvas.width, Module.canvas.height]);
  for (const [w, h] of [[640, 360], [360, 640]]) {
    await page.setViewportSize({ width: w, height: h });
    let size = [];
    for (let i = 0; i < 50; ++i) {
      await sleep(100);
      size = await canvasSize();
      if (size[0] === 2 * w && size[1] === 2 * h) break;
    }
    if (size[0] !== 2 * w || size[1] !== 2 * h) {
      throw new Error(`canvas ${size} for a ${w}x${h} page at pixel ratio 2`);
    }
    const play = await waitFor(page, "PlayBtn");
    if (play.x > w || play.y > h) throw new Error(`Play at ${JSON.stringify(play)} off a ${w}x${h} page`);
  }

  steps.rotation = await frameStats(page);

  step = "play and drag";
  await tap(page, "PlayBtn");
  await waitFor(page, "PauseBtn");
  const { width, height } = page.viewportSize();
  const x0 = width / 2, y0 = height * 0.7;
  await touch(page, "touchStart", x0, y0);
  for (let i = 1; i <= 20; ++i) {
    await touch(page, "touchMove", x0 + i * 2, y0 - i * 3);
    await sleep(50);
  }
  await sleep(1500);
  await page.screenshot({ path: path.join(out, "web-battle.png") });
  await touch(page, "touchEnd", x0 + 40, y0 - 60);
  steps.startAndBattle = await frameStats(page);

  step = "pause";
  await tap(page, "PauseBtn");
  await waitFor(page, "ResumeBtn");
  await page.screenshot({ path: path.join(out, "web-pause.png") });
  await tap(page, "StopBtn");

  step = "settings";
  steps.pause = await frameStats(page);
  const menuStats = merged(Object.values(steps));
  await waitFor(page, "SettingsBtn", 30);
  await tap(page, "SettingsBtn");
  await waitFor(page, "MusicBtn");
  const before = await preferences(page);
  await tap(page, "MusicBtn");
  await page.screenshot({ path: path.join(out, "web-settings.png") });
  await tap(page, "CloseBtn");
  // The tab is hidden (headless chromium keeps every tab visible, so the page is told
  // as the browser would tell it): the pause saves the preferences and the files go to
  // IndexedDB.
  await setHidden(page, true);
  await sleep(1500);
  const hidden = await page.evaluate(() => document.hidden);
  const saved = await preferences(page);
  if (!saved || !saved._userKey) {
    const files = await page.evaluate(() => { try { return FS.readdir("/home/web_user/.local/share/throng"); } catch (e) { return String(e); } });
    throw new Error(`no preferences written (tab hidden: ${hidden}; files ${JSON.stringify(files)})`);
  }
  const music = saved._music;
  await context.close();

  step = "browser restart";
  context = await launch(profile);
  page = await open(context, base);
  await waitFor(page, "PlayBtn", 120);
  const again = await preferences(page);
  if (!again || again._userKey !== saved._userKey || again._music !== music) {
    throw new Error(`preferences lost: before ${JSON.stringify(saved)} after ${JSON.stringify(again)}`);
  }
  if (before && before._music === music) throw new Error("the music switch did not change");
  let autopilot = null;
  if (autopilotSeconds > 0) {
    step = "autopilot";
    await context.close();
    context = await launch(profile);
    page = await open(context, base, "?autopilot=1");
    await waitFor(page, "PauseBtn", 120);  // the autopilot starts a game by itself
    await frameStats(page);
    await sleep(autopilotSeconds * 1000);
    autopilot = await frameStats(page);
  }
  await context.close();
  if (pageLog) console.error(log.join("\n"));
  console.log(JSON.stringify({ result: "passed", tabHidden: hidden, identity: saved._userKey,
                               music, menuAndBattle: menuStats, steps, autopilot }));
}

// The frame figures of consecutive stretches as one: the percentiles of the intervals
// cannot be merged, so the worst of them is given.
function merged(stats) {
  // A stretch too short for its intervals (the first few are left out) has none.
  const max = (f) => Math.max(...stats.map(f).filter((x) => Number.isFinite(x)));
  const sum = (f) => stats.reduce((a, s) => a + f(s), 0);
  const frames = sum((s) => s.work.frames);
  return { frames: sum((s) => s.frames), intervalP50Worst: max((s) => s.intervalP50),
           intervalP99Worst: max((s) => s.intervalP99), intervalMax: max((s) => s.intervalMax),
           work: { frames, longestMs: max((s) => s.work.longestMs),
                   meanMs: frames > 0 ? sum((s) => s.work.meanMs * s.work.frames) / frames : 0,
                   over16: sum((s) => s.work.over16), over50: sum((s) => s.work.over50) },
           heapMB: max((s) => s.heapMB) };
}

try {
  await main();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
  process.exit(0);
} catch (e) {
  console.error(`web test failed at "${step}": ${e.message}`);
  console.error(log.slice(-30).join("\n"));
  server.close();
  process.exit(1);
}
