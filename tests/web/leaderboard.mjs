// The leaderboard from the page against a real throng-scores on loopback (SQLite file
// in a temporary folder) that allows the page's origin: the first visit asks for a
// name (typed through the page's hidden input), the page posts its score with a CORS
// preflight, and the board lists the name. Skipped (77) when this throng-scores has no
// --allowed-origins (a browser cannot read its answers then).
//   node tests/web/leaderboard.mjs build/web OUT path/to/throng-scores

import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

import { launch, log, newProfile, open, servePage, sleep, tap, waitFor } from "./lib.mjs";

const [rootArg, outArg, scoresBin] = process.argv.slice(2);
const out = path.resolve(outArg || "build/web-test");
fs.mkdirSync(out, { recursive: true });
const help = spawnSync(scoresBin, ["--help"], { encoding: "utf8" });
if (!`${help.stdout}${help.stderr}`.includes("--allowed-origins")) {
  console.error("skipped: this throng-scores has no --allowed-origins (CORS), so a page cannot " +
                "read its answers");
  process.exit(77);
}

const freePort = () => new Promise((resolve) => {
  const s = net.createServer().listen(0, "127.0.0.1", () => {
    const p = s.address().port;
    s.close(() => resolve(p));
  });
});

const { server, base } = await servePage(rootArg || "build/web");
const origin = base.replace(/\/$/, "");
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "throng-web-scores-"));
const port = await freePort();
const scores = spawn(scoresBin, ["--bind", "127.0.0.1", "--port", String(port), "--db",
                                 path.join(dir, "scores.db"), "--allowed-origins", origin],
                     { stdio: ["ignore", "pipe", "pipe"] });
let scoresLog = "";
scores.stdout.on("data", (d) => (scoresLog += d));
scores.stderr.on("data", (d) => (scoresLog += d));
let step = "score server";
let context;

async function board() {
  // The board as another player sees it (a POST from here; no browser involved).
  const r = await fetch(`http://127.0.0.1:${port}/score`, {
    method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ UserId: "0aa00000-0000-4000-8000-00000000beef", UserName: "probe",
                           BestScore: 0, Page: 0 }),
  });
  return r.json();
}

try {
  for (let i = 0; ; ++i) {
    try { await board(); break; } catch (e) { if (i > 100) throw e; await sleep(100); }
  }
  step = "menu";
  context = await launch(newProfile());
  const page = await open(context, base, `?score-host=127.0.0.1:${port}`);
  await waitFor(page, "PlayBtn", 120);
  step = "name dialog";
  await tap(page, "LeaderBtn");
  await tap(page, "NameInput");
  await page.keyboard.type("WebPlayer", { delay: 50 });
  await sleep(300);
  await tap(page, "SendBtn");
  step = "board";
  await waitFor(page, "NameBtn", 30);
  let rows = [];
  for (let i = 0; i < 100 && !rows.some((r) => r.UserName === "WebPlayer"); ++i) {
    await sleep(200);
    rows = (await board()).Scores || [];
  }
  if (!rows.some((r) => r.UserName === "WebPlayer")) {
    throw new Error("the page's name never reached the board: " + JSON.stringify(rows));
  }
  await sleep(1500);  // the page's own answer drawn
  await page.screenshot({ path: path.join(out, "web-leaderboard.png") });
  const blocked = log.filter((l) => /CORS|Access-Control/i.test(l));
  if (blocked.length) throw new Error("the browser blocked answers: " + blocked.join("; "));
  console.log(JSON.stringify({ result: "passed", board: rows.map((r) => r.UserName) }));
  await context.close();
  process.exitCode = 0;
} catch (e) {
  console.error(`leaderboard test failed at "${step}": ${e.message}`);
  console.error(log.slice(-20).join("\n"));
  console.error(scoresLog.slice(-2000));
  process.exitCode = 1;
  if (context) await context.close();
} finally {
  scores.kill();
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
