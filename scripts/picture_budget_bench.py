#!/usr/bin/env python3
"""Picture budget: what a costly SVG served as the user's and a model's picture costs the client.

Builds nothing: it starts the optimised client that scripts/run.sh builds (build/src/corvane,
or --client) on a virtual X display with the software OpenGL driver, against the loopback test
server, whose user Ann and model m1 have as their pictures a 4000x4000 SVG of forty large
rectangles each blurred with a standard deviation of 500 (a few KB, within every size limit).
  - settle: the client signs in and asks for both pictures; once no drawing process is left,
    the CPU time of the client and of its drawing processes, the peak resident memory of the
    client and of the largest drawing process, and whether each picture was drawn or refused
    (the letter avatar or the plain square stands in for a refused one);
  - quit: a fresh client, sent SIGTERM as soon as a drawing process runs: the time until it
    has ended and whether any drawing process outlived it.

  scripts/picture_budget_bench.py [--client build/src/corvane] [--rounds 3]

Goals: each picture drawn or refused within a few seconds of CPU, the quit within 1 s.
"""

import argparse
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import ROOT, admin, end_process, end_run, signed_in, start_display, start_server, wait_for  # noqa: E402

NAME = "picture_budget_bench"
TICK = os.sysconf("SC_CLK_TCK")


def costly_svg():
    rects = "".join('<rect x="%d" y="%d" width="2000" height="2000" fill="#%d" filter="url(#b)"/>'
                    % (i * 50, i * 40, 100000 + i * 2345) for i in range(40))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="4000" height="4000">'
            '<filter id="b" x="-1" y="-1" width="3" height="3"><feGaussianBlur stdDeviation="500"/></filter>'
            + rects + "</svg>").encode()


def stat_fields(pid):
    with open("/proc/%d/stat" % pid) as f:
        line = f.read()
    return line[line.rindex(")") + 2:].split()


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def drawing_processes(parent):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            if int(stat_fields(pid)[1]) != parent:
                continue
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if f.read().split(b"\0")[0] == b"corvane-svg":
                    found.append(pid)
        except (OSError, ValueError, IndexError):
            continue
    return found


class Client:
    def __init__(self, program, url, work, tag):
        home = os.path.join(work, tag)
        os.makedirs(home)
        config = os.path.join(home, "config.json")
        with open(config, "w") as f:
            json.dump({"server_url": url, "email": "ann@example.com", "token": "T", "check_updates": False,
                       "notify_when_done": False}, f)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": os.environ["DISPLAY"], "LANG": "C.UTF-8",
               "LIBGL_ALWAYS_SOFTWARE": "1", "CORVANE_SEASON": "off", "HOME": home, "CORVANE_CONFIG": config,
               "XDG_CONFIG_HOME": home + "/c", "XDG_DATA_HOME": home + "/d", "XDG_STATE_HOME": home + "/s",
               "XDG_CACHE_HOME": home + "/k"}
        self.log = open(os.path.join(home, "stderr.txt"), "w")
        self.proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.log)
        self.child_peak_kib = 0
        self.child_cpu = {}  # pid -> seconds, while it ran

    def watch(self):
        """One look at the drawing processes; their CPU and memory while they run."""
        live = drawing_processes(self.proc.pid)
        for pid in live:
            try:
                f = stat_fields(pid)
                self.child_cpu[pid] = (int(f[11]) + int(f[12])) / TICK
                self.child_peak_kib = max(self.child_peak_kib, status_kib(pid, "VmHWM"))
            except (OSError, ValueError, IndexError):
                pass
        return live

    def cpu(self):
        f = stat_fields(self.proc.pid)
        own = (int(f[11]) + int(f[12])) / TICK
        reaped = (int(f[13]) + int(f[14])) / TICK
        return own, reaped


def settle(program, url, work, i):
    admin(url, "/__admin/log/clear", {})
    c = Client(program, url, work, "settle-%d" % i)
    try:
        if not wait_for(lambda: signed_in(url), 60, 0.05):
            with open(c.log.name) as f:
                raise RuntimeError("the client did not sign in:\n" + f.read()[-3000:])
        asked = lambda: {e.get("path") for e in admin(url, "/__admin/log")}  # noqa: E731
        wait_for(lambda: "/api/v1/users/u1/profile/image" in asked(), 30, 0.05)
        start = time.monotonic()
        seen_any = False
        while time.monotonic() - start < 600:
            live = c.watch()
            seen_any = seen_any or bool(live)
            if seen_any and not live:
                break
            if not seen_any and time.monotonic() - start > 10:
                break
            time.sleep(0.02)
        settled = time.monotonic() - start
        time.sleep(1)
        own, reaped = c.cpu()
        return {"settled_s": settled, "client_cpu_s": own, "drawing_cpu_s": reaped,
                "drawings": len(c.child_cpu), "client_peak_mib": status_kib(c.proc.pid, "VmHWM") / 1024,
                "drawing_peak_mib": c.child_peak_kib / 1024}
    finally:
        end_process(c.proc)


def quit_while_drawing(program, url, work, i):
    c = Client(program, url, work, "quit-%d" % i)
    try:
        if not wait_for(lambda: bool(drawing_processes(c.proc.pid)), 60, 0.005):
            raise RuntimeError("no drawing process started")
        drawing = drawing_processes(c.proc.pid)
        t0 = time.monotonic()
        c.proc.send_signal(signal.SIGTERM)
        try:
            c.proc.wait(timeout=600)
        except subprocess.TimeoutExpired:
            c.proc.kill()
            c.proc.wait()
        took = time.monotonic() - t0
        left = [p for p in drawing if os.path.exists("/proc/%d" % p)]
        return {"quit_s": took, "drawings_left": len(left)}
    finally:
        end_process(c.proc)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--client", default=os.path.join(ROOT, "build", "src", "corvane"))
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if not os.path.exists(args.client):
        sys.exit("%s: %s is not built" % (NAME, args.client))
    xvfb, display = start_display(NAME)
    os.environ["DISPLAY"] = display
    server, url = start_server([], NAME)
    picture = base64.b64encode(costly_svg()).decode()
    admin(url, "/__admin/reset", {})
    admin(url, "/__admin/seed", {"users": [{"id": "u1", "email": "ann@example.com", "password": "pw", "name": "Ann",
                                            "role": "admin", "token": "T",
                                            "profile_image_url": "data:image/svg+xml;base64," + picture}],
                                 "models": [{"id": "m1", "name": "Model One", "profile_image": picture}]})
    work = tempfile.mkdtemp(prefix="corvane-pictures-")
    print("load average before: %.1f %.1f %.1f" % os.getloadavg())
    try:
        for i in range(args.rounds):
            print("settle:", json.dumps({k: round(v, 3) if isinstance(v, float) else v
                                         for k, v in settle(args.client, url, work, i).items()}))
        for i in range(args.rounds):
            print("quit:", json.dumps({k: round(v, 3) if isinstance(v, float) else v
                                       for k, v in quit_while_drawing(args.client, url, work, i).items()}))
    finally:
        end_run(server, xvfb, work)
        shutil.rmtree(work, ignore_errors=True)
    print("load average after: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
