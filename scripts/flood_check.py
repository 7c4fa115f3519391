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
supersedes, so the client must hold the connection back rather than fold them.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import ROOT, admin, end_run, filler_chats, start_display, start_server  # noqa: E402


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
    args = parser.parse_args()
    client = os.path.join(args.build_dir, "src", "corvane")
    if not os.path.exists(client):
        sys.exit("flood_check: %s is not built" % client)

    xvfb, display = start_display()
    server, url = start_server(filler_chats(20), "flood_check")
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
        before = rss_mb(proc.pid)
        admin(url, "/__admin/socket/flood", {"user": "u1", "chat_id": "c1", "message_id": "m1", "kind": args.kind})
        peak = before
        end = time.monotonic() + args.seconds
        while time.monotonic() < end and proc.poll() is None:
            peak = max(peak, rss_mb(proc.pid))
            time.sleep(0.25)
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
        print("SIGTERM to exit during the flood: %.0f ms (goal <= 1000): %s"
              % (quit_ms, "met" if quit_ms <= 1000 else "NOT met"))
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        end_run(server, xvfb, work)


if __name__ == "__main__":
    main()
