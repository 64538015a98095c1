"""Shares `perf script -F tid,ip,sym` samples of throng-scores out among the parts of a
request: each sample goes to the innermost frame of the list below that its stack holds."""
import collections
import sys

PARTS = [
    ("Session::Send", "sending answers (the kernel's loopback TCP included)"),
    ("WriteBatch", "SQLite transaction (upserts, commit, log writes)"),
    ("FileIntact", "file check after each commit"),
    ("CheckpointLoop", "checkpointer thread"),
    ("AnswerLocked", "place and page from the order in memory"),
    ("AnswerJson", "answer JSON"),
    ("SubmitAnswer", "answer JSON"),
    ("ParseSubmission", "body parse and identity hash"),
    ("__libc_recv", "reading requests (recv)"),
    ("epoll_wait", "event loop (epoll_wait)"),
    ("Session::Parse", "HTTP parse"),
    ("epoll_reactor::interrupt", "waking another I/O thread"),
    ("futex", "futex (locks, wake-ups)"),
    ("QueueLocked", "queuing a submission"),
    ("WriteQueued", "writer: order update, queue bookkeeping"),
]


def main():
    counts = collections.Counter()
    total = 0
    stack = []

    def flush():
        nonlocal total
        if not stack:
            return
        total += 1
        for frame in stack:  # innermost first
            for key, part in PARTS:
                if key in frame:
                    counts[part] += 1
                    return
        counts["other"] += 1

    for line in sys.stdin:
        if not line.strip():
            flush()
            stack.clear()
        elif line[0] in " \t":
            stack.append(line.strip())
    flush()
    if total == 0:
        print("no samples")
        return
    print(f"{total} samples:")
    for part, n in counts.most_common():
        print(f"  {100.0 * n / total:5.1f}%  {part}")


main()
