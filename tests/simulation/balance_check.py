#!/usr/bin/env python3
"""throng-tool balance: the same numbers on 1 and on 4 threads, figures that add up,
and an HTML report that parses and holds its three plots."""
import html.parser
import os
import subprocess
import sys
import tempfile

tool = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(threads, report=None):
    cmd = [tool, "balance", "--games", "6", "--ticks", "1500", "--continues", "3",
           "--threads", str(threads)]
    if report:
        cmd += ["--report", report]
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
    check(done.returncode == 0, f"{cmd} exited {done.returncode}: {done.stderr}")
    return done.stdout, done.stderr


class Report(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.stack = []
        self.svgs = []  # per svg: counts of its drawn elements
        self.rows = []
        self.cell = None

    def handle_starttag(self, tag, attrs):
        self.stack.append(tag)
        if tag == "svg":
            self.svgs.append({"polyline": 0, "rect": 0, "label": ""})
            self.svgs[-1]["label"] = dict(attrs).get("aria-label", "")
        elif self.svgs and "svg" in self.stack and tag in ("polyline", "rect"):
            self.svgs[-1][tag] += 1
        elif tag == "tr":
            self.rows.append([])
        elif tag in ("td", "th"):
            self.cell = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.rows[-1].append(self.cell)
            self.cell = None
        while self.stack and self.stack.pop() != tag:
            pass

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


with tempfile.TemporaryDirectory() as tmp:
    page = os.path.join(tmp, "report.html")
    one, _ = run(1)
    four, progress = run(4, page)
    check(one == four, "1 and 4 threads print different reports:\n" + one + "\n---\n" + four)
    check("6/6 battles" in progress, "no progress lines on stderr: " + progress)

    # Each kind's deaths by killer add up to its deaths.
    lines = one.splitlines()
    header = next(i for i, l in enumerate(lines) if l.startswith("kind"))
    kinds = 0
    for line in lines[header + 1:]:
        if not line.strip():
            break
        cols = line.split()
        spawned, killed, by = int(cols[1]), int(cols[2]), [int(c) for c in cols[5:]]
        check(sum(by) == killed, f"deaths by killer do not add up: {line}")
        check(spawned > 0, f"a kind that never spawned: {line}")
        kinds += 1
    check(kinds >= 2, "fewer than two unit kinds in the table:\n" + one)

    parser = Report()
    with open(page, encoding="utf-8") as f:
        parser.feed(f.read())
    parser.close()
    check(len(parser.svgs) == 3, f"{len(parser.svgs)} plots instead of 3")
    if len(parser.svgs) == 3:
        army, scores, kills = parser.svgs
        check("Army" in army["label"] and army["polyline"] >= 1, f"army plot: {army}")
        check("Score" in scores["label"] and scores["rect"] >= 20, f"score plot: {scores}")
        check(kills["rect"] >= 1 + kinds, f"kills plot: {kills}")
    check(len(parser.rows) == 1 + kinds, f"table rows: {parser.rows}")

for f in failures:
    print("FAIL:", f)
print("balance report: " + ("ok" if not failures else f"{len(failures)} failures"))
sys.exit(1 if failures else 0)
