#!/usr/bin/env python3
"""Live-event flood: the real client under a server that sends status events as fast as
the socket takes them.

Starts a virtual X display and the loopback server, starts the client with a stored
session, lets the server flood its live connection with status events for a while, and
samples the client's resident memory. Then sends SIGTERM during the flood and times how
long the client takes to end. Prints both against the goals: memory growth under the
ceiling, and an end within one second.

  scripts/flood_check.py [--build-dir build] [--seconds 20] [--ceiling-mb 64] [--kind status|delta]

The default folder is the run command's optimised build (scripts/run.sh builds build/).

With --kind delta the server sends deltas of the open chat's reply instead, which nothing
supersedes, so the client must hold the connection back rather than fold them. With
--reply-mb the deltas (of --delta-text each) grow the open reply to that size: the client
reads all of them, then memory is sampled and SIGTERM is timed with the reply that long.

  scripts/flood_check.py --kind delta --reply-mb 5 --delta-text "lorem ipsum dolor sit amet "

With --words each delta is a word of its own, "w1 ", "w2 ", ..., the way a model writes a reply.

  scripts/flood_check.py --reply-mb 5 --words
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import ROOT, admin, chat_record, end_run, filler_chats, screenshot, start_display, start_server  # noqa: E402


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def wait_for(condition, limit, what):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    sys.exit("flood_check: %s did not happen within %d s" % (what, limit))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--ceiling-mb", type=float, default=64)
    parser.add_argument("--kind", choices=("status", "delta"), default="status")
    parser.add_argument("--reply-mb", type=float, default=0)
    parser.add_argument("--delta-text", default="x")
    parser.add_argument("--words", action="store_true", help="deltas of one word each, \"w<n> \"")
    parser.add_argument("--shot", default="", help="a picture of the window with the reply read")
    args = parser.parse_args()
    if args.reply_mb > 0:
        args.kind = "delta"
    client = os.path.join(args.build_dir, "src", "corvane")
    if not os.path.exists(client):
        sys.exit("flood_check: %s is not built" % client)
    # The long reply is opened through the window's keys, typed by xdotool.
    if args.reply_mb > 0 and not shutil.which("xdotool"):
        sys.exit("flood_check: --reply-mb needs xdotool (apt-get install xdotool, or scripts/setup.sh)")

    xvfb, display = start_display()
    chats = filler_chats(20)
    if args.reply_mb > 0:
        chats.append(chat_record("flood", "Flood reply", 2, 200))
    server, url = start_server(chats, "flood_check")
    work = tempfile.mkdtemp(prefix="corvane-flood-")
    proc = None
    try:
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, "config"))
        config = os.path.join(home, "config", "config.json")
        with open(config, "w") as f:
            json.dump({"server_url": url, "email": "ann@example.com", "token": "T"}, f)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display, "LANG": "C.UTF-8",
               "CORVANE_SEASON": "off", "HOME": home, "XDG_CONFIG_HOME": home + "/xdg-config",
               "XDG_DATA_HOME": home + "/xdg-data", "XDG_STATE_HOME": home + "/xdg-state",
               "XDG_CACHE_HOME": home + "/xdg-cache", "CORVANE_CONFIG": config}
        proc = subprocess.Popen([client], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        wait_for(lambda: any(e.get("ev") == "user-join" and e.get("user") == "u1"
                             for e in admin(url, "/__admin/state/socketLog")), 60, "the live connection")
        time.sleep(1.0)
        target = ("c1", "m1")
        if args.reply_mb > 0:
            # The reply grows in the open chat: opened from the command palette, as a user does.
            xenv = {"DISPLAY": display, "PATH": env["PATH"]}
            window = ""
            for _ in range(100):
                window = subprocess.run(["xdotool", "search", "--name", "^Corvane$"], env=xenv,
                                        stdout=subprocess.PIPE, text=True).stdout.split()
                if window:
                    break
                time.sleep(0.1)
            if not window:
                sys.exit("flood_check: the client's window did not appear")
            subprocess.run(["xdotool", "windowfocus", window[0]], env=xenv, check=True)
            subprocess.run(["xdotool", "key", "ctrl+k"], env=xenv, check=True)
            time.sleep(0.6)
            subprocess.run(["xdotool", "type", "--delay", "20", "Flood reply"], env=xenv, check=True)
            time.sleep(1.5)
            subprocess.run(["xdotool", "key", "Return"], env=xenv, check=True)
            time.sleep(2.0)
            target = ("flood", "flood-m1")
        before = rss_mb(proc.pid)
        order = {"user": "u1", "chat_id": target[0], "message_id": target[1], "kind": args.kind,
                 "text": args.delta_text, "words": args.words}
        count = 0
        reply = 0
        if args.reply_mb > 0:
            wanted = args.reply_mb * 1024 * 1024
            if args.words:
                while reply < wanted:
                    count += 1
                    reply += len("w%d " % count)
            else:
                count = int(wanted / len(args.delta_text.encode())) + 1
                reply = count * len(args.delta_text.encode())
            order["count"] = count
        admin(url, "/__admin/socket/flood", order)
        peak = before
        started = time.monotonic()
        end = started + args.seconds
        while proc.poll() is None:
            peak = max(peak, rss_mb(proc.pid))
            if count:
                state = admin(url, "/__admin/socket/flood")
                if state.get("read"):
                    break
                if time.monotonic() - started > 600:
                    sys.exit("flood_check: the client did not read the reply within 600 s")
            elif time.monotonic() >= end:
                break
            time.sleep(0.25)
        if count:
            # Read; a few frames more to draw it, then the memory it keeps.
            time.sleep(2.0)
            args.seconds = time.monotonic() - started
            peak = max(peak, rss_mb(proc.pid))
            kept = rss_mb(proc.pid)
            if args.shot:
                screenshot(display, args.shot)
            print("reply of %.1f MB read in %.1f s; client RSS %.1f MB before, %.1f MB after (peak %.1f): "
                  "%.1f bytes kept per reply byte" % (reply / 1048576.0, args.seconds, before, kept, peak,
                                                     (kept - before) * 1048576.0 / reply))
        flood = admin(url, "/__admin/socket/flood")
        if proc.poll() is not None:
            sys.exit("flood_check: the client ended during the flood (status %s)" % proc.returncode)
        start = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=60)
            quit_ms = (time.monotonic() - start) * 1000.0
        except subprocess.TimeoutExpired:
            quit_ms = float("inf")
        admin(url, "/__admin/socket/flood/stop", {})
        grew = peak - before
        print("flood of %.0f s: %d %s events sent (%.0f a second), client RSS %.1f MB before, peak %.1f MB"
              % (args.seconds, flood.get("sent", 0), args.kind, flood.get("sent", 0) / args.seconds, before, peak))
        print("memory growth %.1f MB (ceiling %.0f MB): %s" % (grew, args.ceiling_mb,
                                                               "met" if grew <= args.ceiling_mb else "NOT met"))
        print("SIGTERM to exit %s: %.0f ms (goal <= 1000): %s"
              % ("with the reply read" if count else "during the flood", quit_ms, "met" if quit_ms <= 1000 else "NOT met"))
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        end_run(server, xvfb, work)


if __name__ == "__main__":
    main()
