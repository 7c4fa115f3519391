#!/usr/bin/env python3
"""Long-line benchmark: what the real window pays to show a reply that is one very long line.

Starts the optimised client (build/src/corvane, or --client) on a virtual X display against
the loopback server, one fresh client per case, and opens a chat whose reply is one line of
--mb megabytes: at the top level, in a quote ("> "), in a list item ("- ", "1. "), in a fenced
or indented code block, in a table cell, in a heading and in "> - > - > ". For each it prints the CPU time of the client's GUI thread and
of all its threads from the Enter that opens the chat until the window is quiet, the longest
frame, and how much the resident memory grew.

  scripts/long_line_bench.py [--client build/src/corvane] [--mb 10] [--letters] [--only top,quote] [--shots DIR] [--frames]
"""

import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import (ROOT, Client, Measure, chat_record, end_run, filler_chats, open_chat,  # noqa: E402
                          screenshot, settle, signed_in, start_display, start_server, wait_for)


def long_line(size):
    words = ("lorem", "ipsum", "dolor", "sit", "amet", "AVAWAY", "To", "Tyrant", "consectetur")
    out, n, i = [], 0, 0
    while n < size:
        w = "%s%d " % (words[i % len(words)], i)
        out.append(w)
        n += len(w)
        i += 1
    return "".join(out)[:size]


def settle_cpu(client, quiet=1.5, timeout=300):
    """Waits until the client's threads spent under a tenth of a second over `quiet` seconds: a
    frame that takes long sends no frame line for as long, so quiet frames alone prove nothing."""
    def total():
        return sum(secs for _, secs in client.threads().values())
    deadline = time.monotonic() + timeout
    last = total()
    while time.monotonic() < deadline:
        time.sleep(quiet)
        now = total()
        if now - last < 0.1:
            return
        last = now


CASES = {
    "top": lambda line: line,
    "quote": lambda line: "> " + line,
    "list": lambda line: "- " + line,
    "ordered": lambda line: "1. " + line,
    "fence": lambda line: "```\n" + line + "\n```",
    "indented": lambda line: "    " + line,
    "cell": lambda line: "| a | b |\n|---|---|\n| " + line + " | x |",
    "heading": lambda line: "# " + line,
    "nested": lambda line: "> - > - > " + line,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--client", default=os.path.join(ROOT, "build", "src", "corvane"))
    parser.add_argument("--mb", type=float, default=10)
    parser.add_argument("--only", help="the cases to run, comma-separated (%s)" % ",".join(CASES))
    parser.add_argument("--shots", help="a folder for a PNG of the window after each case")
    parser.add_argument("--letters", action="store_true",
                        help='the line repeats "abcdefghi " instead of numbered words')
    parser.add_argument("--frames", action="store_true", help="print each frame's CPU time")
    parser.add_argument("--log", help="a file for the client's error stream (its frame timing lines)")
    args = parser.parse_args()
    names = args.only.split(",") if args.only else list(CASES)
    size = int(args.mb * 1024 * 1024)
    line = ("abcdefghi " * (size // 10 + 1))[:size] if args.letters else long_line(size)

    xvfb, display = start_display("long_line_bench")
    chats = filler_chats(5)
    for name in names:
        text = CASES[name](line)
        chats.append(chat_record("line-" + name, "Long line " + name, 2, 0, content=lambda i, t=text: t))
    server, url = start_server(chats, "long_line_bench")
    work = tempfile.mkdtemp(prefix="corvane-long-line-")
    try:
        for name in names:
            client = Client(args.client, display, url, work, seasonal=False, log=args.log)
            try:
                client.find_window()
                if not wait_for(lambda: signed_in(url), 30, 0.2):
                    sys.exit("long_line_bench: the client did not sign in")
                time.sleep(1)
                settle(client, 1.0, 15)
                open_chat(client, "Long line " + name)
                settle(client, 0.5, 5)
                rss_before, _ = client.memory()
                with Measure(client, name) as m:
                    client.key("Return")
                    time.sleep(1.0)
                    settle_cpu(client)
                    settle(client, 1.5, 300)
                rss_after, peak = client.memory()
                longest = max((f[1] for f in m.frames), default=float("nan"))
                print("%-6s gui %.2f s cpu, all threads %.2f s, %d frames, longest frame %.0f ms cpu, "
                      "memory +%.0f MB (peak %.0f MB)"
                      % (name, m.cpu["gui"], m.cpu["all"], len(m.frames), longest, rss_after - rss_before, peak),
                      flush=True)
                if args.frames:
                    print("  frames (ms cpu): " + " ".join("%.0f" % f[1] for f in m.frames), flush=True)
                if args.shots:
                    os.makedirs(args.shots, exist_ok=True)
                    screenshot(display, os.path.join(args.shots, "long-line-%s.png" % name))
            finally:
                client.stop()
    finally:
        end_run(server, xvfb, work)


if __name__ == "__main__":
    main()
