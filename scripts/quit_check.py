#!/usr/bin/env python3
"""Quit timing: how long the real client takes from SIGTERM to its end.

Starts a virtual X display and the loopback server, starts the client signed in, waits
until it is settled, sends SIGTERM and times the end; --runs times. With --hold-frame the
client holds one frame busy for that many seconds (CORVANE_HOLD_FRAME, as a frame that
lays out a huge text does) and SIGTERM comes while that frame runs. With --load N, N busy
loops run meanwhile (at most 16), so the machine is loaded as the goal says: the window
goes within one second on a machine loaded to twice its cores, whatever a frame is doing.

  scripts/quit_check.py [--build-dir build] [--runs 5] [--hold-frame 30] [--load 16]

The default folder is the run command's optimised build (scripts/run.sh builds build/).
"""

import argparse
import json
import multiprocessing
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import ROOT, admin, end_run, filler_chats, start_display, start_server, wait_for  # noqa: E402


def chat_requests(url):
    return sum(1 for e in admin(url, "/__admin/log") if e.get("path", "").startswith("/api/v1/chats/"))


def spin():
    while True:
        pass


def one_run(client, display, url, work, hold, index, show_log):
    home = os.path.join(work, "home%d" % index)
    os.makedirs(os.path.join(home, "config"))
    config = os.path.join(home, "config", "config.json")
    with open(config, "w") as f:
        json.dump({"server_url": url, "email": "ann@example.com", "token": "T"}, f)
    log = os.path.join(work, "log%d.txt" % index)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display, "LANG": "C.UTF-8",
           "CORVANE_SEASON": "off", "HOME": home, "XDG_CONFIG_HOME": home + "/xdg-config",
           "XDG_DATA_HOME": home + "/xdg-data", "XDG_STATE_HOME": home + "/xdg-state",
           "XDG_CACHE_HOME": home + "/xdg-cache", "CORVANE_CONFIG": config}
    if hold:
        env["CORVANE_HOLD_FRAME"] = str(hold)
    before = chat_requests(url)
    with open(log, "wb") as out:
        proc = subprocess.Popen([client], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    try:
        if not wait_for(lambda: chat_requests(url) > before, 60, 0.1):
            with open(log, errors="replace") as f:
                sys.exit("quit_check: the client did not sign in:\n" + f.read()[-2000:])

        def log_says(text):
            with open(log, "rb") as f:
                return text in f.read()
        if hold:
            if not wait_for(lambda: log_says(b"frame held"), 60, 0.02):
                sys.exit("quit_check: no frame was held")
        else:
            time.sleep(2.0)
        start = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        if show_log:
            print("SIGTERM sent at %.3f" % start)
        try:
            proc.wait(timeout=120)
            ms = (time.monotonic() - start) * 1000.0
        except subprocess.TimeoutExpired:
            ms = float("inf")
        if show_log:
            with open(log, errors="replace") as f:
                sys.stdout.write(f.read())
        return ms, proc.returncode
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--hold-frame", type=float, default=0, help="seconds one frame is held busy")
    parser.add_argument("--load", type=int, default=0, help="busy loops meanwhile (at most 16)")
    parser.add_argument("--show-log", action="store_true", help="print the client's error stream after each run")
    args = parser.parse_args()
    client = os.path.join(args.build_dir, "src", "corvane")
    if not os.path.exists(client):
        sys.exit("quit_check: %s is not built" % client)
    xvfb, display = start_display("quit_check")
    server, url = start_server(filler_chats(20), "quit_check")
    work = tempfile.mkdtemp(prefix="corvane-quit-")
    loops = [multiprocessing.Process(target=spin, daemon=True) for _ in range(min(args.load, 16))]
    for p in loops:
        p.start()
    try:
        times = []
        for i in range(args.runs):
            ms, rc = one_run(client, display, url, work, args.hold_frame, i, args.show_log)
            times.append(ms)
            print("run %d: SIGTERM to exit %.0f ms (status %s)" % (i + 1, ms, rc), flush=True)
        load = os.getloadavg()[0]
        print("%s, %d busy loops (load %.1f on %d cores): SIGTERM to exit max %.0f ms, median %.0f ms "
              "(goal <= 1000): %s"
              % ("a frame held %g s" % args.hold_frame if args.hold_frame else "idle", len(loops), load,
                 os.cpu_count(), max(times), sorted(times)[len(times) // 2],
                 "met" if max(times) <= 1000 else "NOT met"))
    finally:
        for p in loops:
            p.terminate()
        end_run(server, xvfb, work)


if __name__ == "__main__":
    main()
