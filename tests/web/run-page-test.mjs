// Runs one of the page tests of this folder, or reports it skipped (exit 77) with the
// reason when the page or the browser driver is missing.
//   node tests/web/run-page-test.mjs TEST.mjs WEB_OUT ARGS...
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const [test, webOut] = process.argv.slice(2);
const skip = (why) => {
  console.error(`skipped: ${why}`);
  process.exit(77);
};
if (!fs.existsSync(path.join(webOut, "throng.js"))) skip(`no page in ${webOut}: run make web`);
if (!fs.existsSync(path.join(here, "node_modules", "playwright-core")))
  skip("no tests/web/node_modules: run scripts/web-deps");
const browser = process.env.THRONG_CHROMIUM || "/usr/bin/chromium";
if (!fs.existsSync(browser)) skip(`no browser at ${browser}: run scripts/web-deps`);
process.argv = [process.argv[0], path.join(here, test), ...process.argv.slice(3)];
await import(pathToFileURL(path.join(here, test)).href);
