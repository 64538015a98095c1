// Co-op between the page and the desktop game through the real gateway and relay, all on
// loopback: throng-relay (which lets the gateway's address past its per-address limits)
// and throng-gateway on free ports, the page from a loopback server in chromium with a
// phone's touch screen, and a headless desktop `throng --realtime --script` with a fresh
// profile. The desktop creates a room ("Created room: N", the code from
// `throng-tool room-encode`); the page taps Co-op, types the code into the room code
// field and joins, then steers with the stick while the desktop marches by script.
// Both log "Coop step N: state H" every 100 steps (the page on its console): at least
// MIN_COMMON steps must be logged by both and every one of them must carry the same hash.
//
// Also prints the step gap between the two sides: for each step both logged, how far
// apart (ms, from the lines' own time stamps, both clocks in UTC) the page and the
// desktop reached it; p50, p99 and the largest.
//
//   node tests/web/coop.mjs WEB_OUT OUT throng throng-relay throng-gateway throng-tool
//        [--seconds S]   (play time after the page has joined; default 24)
//
// Exit 0 when every check holds, 1 with the failing step and the logs' tails on stderr.

import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { frameStats, launch, log, newProfile, open, servePage, sleep, tap, touch,
         waitFor } from "./lib.mjs";

const args = process.argv.slice(2);
const secondsArg = args.indexOf("--seconds");
const playSeconds = secondsArg >= 0 ? Number(args.splice(secondsArg, 2)[1]) : 24;
const [rootArg, outArg, gameBin, relayBin, gatewayBin, toolBin] = args;
const out = path.resolve(outArg || "build/web-test");
fs.mkdirSync(out, { recursive: true });
const MIN_COMMON = Math.max(3, Math.floor(playSeconds / 2 / 2));  // 50 steps/s, a line per 100

// Both sides stamp their lines with the local time of day: one zone for both.
process.env.TZ = "UTC";
const work = fs.mkdtempSync(path.join(os.tmpdir(), "throng-web-coop-"));
const children = [];
let step = "start";
let server = null, profile = null, context = null;

// A child process whose output is kept (and written to OUT/NAME.log at the end).
function start(name, bin, argv, env = {}) {
  const child = spawn(bin, argv, { stdio: ["ignore", "pipe", "pipe"],
                                   env: { ...process.env, ...env } });
  const proc = { name, child, text: "", exited: null };
  child.stdout.on("data", (d) => (proc.text += d));
  child.stderr.on("data", (d) => (proc.text += d));
  child.on("exit", (code, signal) => (proc.exited = { code, signal }));
  children.push(proc);
  return proc;
}

async function waitForText(proc, regex, seconds) {
  for (let i = 0; i < seconds * 10; ++i) {
    const m = proc.text.match(regex);
    if (m) return m;
    if (proc.exited) break;
    await sleep(100);
  }
  throw new Error(`${proc.name}: no ${regex} within ${seconds} s` +
                  (proc.exited ? ` (exited ${JSON.stringify(proc.exited)})` : ""));
}

// "Coop step N: state H" lines of a log: step -> { hash, ms (of the day, UTC) }.
function coopSteps(lines) {
  const steps = new Map();
  for (const line of lines) {
    const m = line.match(/\[(\d\d):(\d\d):(\d\d)\.(\d{3})\].*Coop step (\d+): state ([0-9a-f]+)/);
    if (!m) continue;
    const ms = ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000 + Number(m[4]);
    steps.set(Number(m[5]), { hash: m[6], ms });
  }
  return steps;
}

let metricsPort = null;
// One sample of the gateway's metrics (NaN when the line is missing).
async function gatewayMetric(name) {
  const metrics = await (await fetch(`http://127.0.0.1:${metricsPort}/metrics`)).text();
  const m = metrics.match(new RegExp(`^${name} ([0-9.e+]+)$`, "m"));
  return m ? Number(m[1]) : NaN;
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

async function main() {
  step = "relay";
  const relay = start("relay", relayBin, ["--port", "0", "--bind", "127.0.0.1", "--countdown", "1",
                                          "--gateway", "127.0.0.1"]);
  const relayPort = (await waitForText(relay, /Listening on 127\.0\.0\.1:(\d+)/, 10))[1];
  step = "gateway";
  const gateway = start("gateway", gatewayBin, ["--port", "0", "--bind", "127.0.0.1",
                                                "--relay", `127.0.0.1:${relayPort}`,
                                                "--metrics-port", "0"]);
  const listening = await waitForText(gateway,
                                      /Listening on 127\.0\.0\.1:(\d+) .*metrics port (\d+)/, 10);
  const gatewayPort = listening[1];
  metricsPort = listening[2];

  step = "page";
  let base;
  ({ server, base } = await servePage(rootArg || "build/web"));
  profile = newProfile();
  context = await launch(profile);
  const page = await open(context, base,
                          `?gateway=ws://127.0.0.1:${gatewayPort}&relays=127.0.0.1:${relayPort}`);
  await waitFor(page, "CoopBtn", 120);

  step = "desktop creates a room";
  // The start-up logo covers the menu for its first frames: the script begins after it.
  // Then it marches (a drag held for 4 s, a quarter turn each time) and rests 2 s, until
  // the test stops it.
  const to = ["0.50 0.30", "0.75 0.55", "0.50 0.80", "0.25 0.55"];
  const script = ["80 click CoopBtn", "100 click CreateBtn"];
  const marches = Math.ceil((playSeconds + 60) / 6);
  for (let i = 0; i < marches; ++i) script.push(`${300 + i * 360} drag 0.50 0.55 ${to[i % 4]} 240`);
  script.push(`${300 + marches * 360} quit`);
  fs.writeFileSync(path.join(work, "desktop.script"), script.join("\n") + "\n");
  const home = path.join(work, "home");
  fs.mkdirSync(home);
  const desktop = start("desktop", gameBin,
                        ["--headless", "--width", "1280", "--height", "720", "--no-ads",
                         "--no-analytics", "--realtime", "--relay-host", "127.0.0.1",
                         "--relay-port", relayPort, "--script", path.join(work, "desktop.script")],
                        { HOME: home, XDG_DATA_HOME: path.join(home, "data"),
                          XDG_CONFIG_HOME: path.join(home, "config"), SDL_AUDIODRIVER: "dummy" });
  const room = (await waitForText(desktop, /Created room: (-?\d+)/, 20))[1];
  const encoded = spawnSync(toolBin, ["room-encode", room], { encoding: "utf8" });
  const code = encoded.stdout.trim().split("\n").pop().trim();
  if (encoded.status !== 0 || !code) throw new Error(`room-encode ${room}: ${encoded.stderr}`);

  step = "page joins";
  await tap(page, "CoopBtn");
  await tap(page, "RoomCodeInput");
  await page.keyboard.type(code.toLowerCase(), { delay: 50 });
  await tap(page, "JoinBtn");
  await waitFor(page, "PauseBtn", 30);
  await page.screenshot({ path: path.join(out, "web-coop.png") });
  // The page plays through the gateway: one relay link held for it while the battle runs
  // (read now: a battle that ends before the play below is over closes it).
  const links = await gatewayMetric("throng_gateway_relay_links");

  step = "play";
  await page.evaluate(() => { window.__frames = []; });
  const { width, height } = page.viewportSize();
  const x0 = width / 2, y0 = height * 0.7;
  const began = Date.now();
  for (let turn = 0; Date.now() - began < playSeconds * 1000; ++turn) {
    // Three seconds of a held drag, a quarter turn each time, then one at rest.
    const dx = [0, 40, 0, -40][turn % 4], dy = [-60, 0, 60, 0][turn % 4];
    await touch(page, "touchStart", x0, y0);
    for (let i = 1; i <= 10; ++i) {
      await touch(page, "touchMove", x0 + (dx * i) / 10, y0 + (dy * i) / 10);
      await sleep(30);
    }
    await sleep(2700);
    await touch(page, "touchEnd", x0 + dx, y0 + dy);
    await sleep(1000);
  }
  await page.screenshot({ path: path.join(out, "web-coop-play.png") });
  const frames = await frameStats(page);
  // The desktop runs ahead or behind by a fraction of a second: let both log the last
  // lines of the same steps.
  await sleep(2500);
  // The steps were copied to the page through the gateway.
  const toBrowser = await gatewayMetric('throng_gateway_messages_total\\{direction="to_browser"\\}');

  step = "compare";
  const pageSteps = coopSteps(log);
  const desktopSteps = coopSteps(desktop.text.split("\n"));
  const common = [...pageSteps.keys()].filter((s) => desktopSteps.has(s)).sort((a, b) => a - b);
  const unequal = common.filter((s) => pageSteps.get(s).hash !== desktopSteps.get(s).hash);
  const gaps = common.map((s) => Math.abs(pageSteps.get(s).ms - desktopSteps.get(s).ms))
                     .sort((a, b) => a - b);
  const later = common.map((s) => pageSteps.get(s).ms - desktopSteps.get(s).ms);
  step = "page leaves";
  // The page closing ends the desktop's game as a partner's leaving does.
  const closedAt = desktop.text.length;
  await context.close();
  context = null;
  let partnerGone = false;
  for (let i = 0; i < 150 && !partnerGone; ++i) {
    partnerGone = desktop.text.slice(closedAt).includes("GameOver:");
    await sleep(100);
  }
  const result = {
    room: code, pageSteps: pageSteps.size, desktopSteps: desktopSteps.size,
    commonSteps: common.length, lastCommon: common[common.length - 1], unequal,
    stepGapMs: gaps.length ? { n: gaps.length, p50: quantile(gaps, 0.5), p99: quantile(gaps, 0.99),
                               max: gaps[gaps.length - 1],
                               pageLaterMean: later.reduce((a, b) => a + b, 0) / later.length }
                           : null,
    pageFrames: frames, gatewayRelayLinks: links, gatewayMessagesToPage: toBrowser, partnerGone,
  };
  console.log(JSON.stringify(result));
  step = "checks";
  if (unequal.length > 0) {
    throw new Error(`state hashes differ at steps ${unequal.join(", ")}: page ` +
                    unequal.map((s) => pageSteps.get(s).hash).join(", ") + ", desktop " +
                    unequal.map((s) => desktopSteps.get(s).hash).join(", "));
  }
  if (links !== 1 || !(toBrowser >= 100 * common.length)) {
    throw new Error(`the page did not play through the gateway: relay links ${links}, ` +
                    `messages to the page ${toBrowser}`);
  }
  if (!partnerGone) throw new Error("the desktop's game did not end after the page closed");
  if (common.length < MIN_COMMON) {
    throw new Error(`only ${common.length} steps logged by both (page ${pageSteps.size}, ` +
                    `desktop ${desktopSteps.size}); at least ${MIN_COMMON} expected`);
  }
}

let failed = false;
try {
  await main();
} catch (e) {
  failed = true;
  console.error(`web coop test failed at "${step}": ${e.message}`);
  console.error("--- page:\n" + log.slice(-30).join("\n"));
  for (const p of children) console.error(`--- ${p.name}:\n` + p.text.split("\n").slice(-30).join("\n"));
}
if (context) await context.close().catch(() => {});
if (server) server.close();
if (profile) fs.rmSync(profile, { recursive: true, force: true });
for (const p of children) {
  if (!p.exited) p.child.kill("SIGKILL");
  fs.writeFileSync(path.join(out, `coop-${p.name}.log`), p.text);
}
fs.writeFileSync(path.join(out, "coop-page.log"), log.join("\n") + "\n");
fs.rmSync(work, { recursive: true, force: true });
process.exit(failed ? 1 : 0);
