#!/usr/bin/env python3
"""Start-up benchmark: the client against an empty SDL2 + OpenGL window.

Builds both in Release, starts one virtual X display and the loopback test server,
then runs the two programs alternately on that display:
  - start to first frame: from just before the program is started to the moment it
    reports its first frame swapped (both print "first frame swapped <CLOCK_MONOTONIC ns>");
  - idle memory: the PSS of the program once it sits idle, for the client after it
    signed in with a stored session and loaded its lists.
Also the CPU time both spent until their first frame, which a busy machine
disturbs less than the wall-clock time. Prints the median of each against the goals: first frame within 1.15 times the empty
window's, idle PSS within the empty window's plus 25 MB.

The client's cache folder is kept from run to run, as it is from one start to the next
on a user's machine (the painter's shader program, the driver's shader cache); with
--cold-cache every run starts with an empty one, as the very first start does.

  scripts/startup_bench.py [--runs 15] [--build-dir build-release] [--no-build] [--cold-cache]
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--parallel", "4", "--target", "corvane", "empty_window"],
                   check=True)


def start_display():
    """An Xvfb that picks a free display number and tells it on a pipe."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                proc.kill()
                sys.exit("startup_bench: Xvfb did not start")
            number += chunk
    return proc, ":" + number.decode().strip()


def start_server():
    env = dict(os.environ, CORVANE_TEST_SERVER_LIFETIME_MS=str(3600 * 1000))
    proc = subprocess.Popen(["node", os.path.join(ROOT, "tests", "server", "server.js")], env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    if not line.startswith("PORT "):
        proc.kill()
        sys.exit("startup_bench: the loopback server did not start")
    url = "http://127.0.0.1:" + line.split()[1]
    seed = {
        "users": [{"id": "u1", "email": "ann@example.com", "password": "pw", "name": "Ann", "role": "admin",
                   "token": "T"}],
        "models": [{"id": "m1", "name": "Model One"}],
        "folders": [{"id": "f1", "user_id": "u1", "name": "Projects"}],
        "chats": [{"id": "c%d" % i, "user_id": "u1", "title": "Chat %d" % i} for i in range(20)],
    }
    admin(url, "/__admin/seed", seed)
    return proc, url


def admin(url, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url + path, data=data, headers={"Content-Type": "application/json"},
                                 method="GET" if body is None else "POST")
    with urllib.request.urlopen(req, timeout=10) as res:
        return json.loads(res.read() or b"null")


def pss_kb(pid, field="Pss"):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_ms(pid):
    """CPU time of every thread of the process so far, from the scheduler's own count."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e6


def run_once(program, env, settle, ready=None, timeout=30):
    """Starts the program; returns (ms to first frame, CPU ms by then, idle PSS in MB)."""
    start = time.monotonic_ns()
    proc = subprocess.Popen(program, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    swapped = []
    output = []

    def read():
        for line in proc.stderr:
            output.append(line)
            if line.startswith("first frame swapped ") and not swapped:
                swapped.append(int(line.split()[3]))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    deadline = time.monotonic() + timeout
    while not swapped and proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.001)
    try:
        if not swapped:
            raise RuntimeError("%s reported no first frame:\n%s" % (program[0], "".join(output)))
        first_ms = (swapped[0] - start) / 1e6
        # Read just after the report: a little late, the same for both programs.
        first_cpu = cpu_ms(proc.pid)
        if ready:
            while not ready() and time.monotonic() < deadline:
                time.sleep(0.02)
            if not ready():
                raise RuntimeError("%s did not become ready:\n%s" % (program[0], "".join(output)))
        time.sleep(settle)
        pss = pss_kb(proc.pid) / 1024.0
        # The mapped files' share moves with what the page cache holds at the time;
        # the anonymous memory (heap, stacks, buffers) does not.
        pss_anon = pss_kb(proc.pid, "Pss_Anon") / 1024.0
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        reader.join(timeout=5)
    return first_ms, first_cpu, pss, pss_anon


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--settle", type=float, default=1.5, help="idle seconds before reading the memory")
    parser.add_argument("--cold-cache", action="store_true", help="an empty cache folder for every client run")
    args = parser.parse_args()

    if not args.no_build:
        build(args.build_dir)
    client = os.path.join(args.build_dir, "src", "corvane")
    empty = os.path.join(args.build_dir, "bench", "empty_window")
    for path in (client, empty):
        if not os.path.exists(path):
            sys.exit("startup_bench: %s is not built" % path)

    xvfb, display = start_display()
    server, url = start_server()
    work = tempfile.mkdtemp(prefix="corvane-startup-")
    results = {"empty": [], "client": []}
    try:
        base_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display, "LANG": "C.UTF-8",
                    "CORVANE_FIRST_FRAME_REPORT": "1", "CORVANE_SEASON": "off"}

        def client_env(i):
            home = os.path.join(work, "client-%d" % i)
            os.makedirs(os.path.join(home, "config"))
            config = os.path.join(home, "config", "config.json")
            with open(config, "w") as f:
                json.dump({"server_url": url, "email": "ann@example.com", "token": "T"}, f)
            cache = home + "/xdg-cache" if args.cold_cache else os.path.join(work, "xdg-cache")
            return dict(base_env, HOME=home, XDG_CONFIG_HOME=home + "/xdg-config", XDG_DATA_HOME=home + "/xdg-data",
                        XDG_STATE_HOME=home + "/xdg-state", XDG_CACHE_HOME=cache,
                        CORVANE_CONFIG=config)

        def signed_in():
            # The lists are asked for only after the session was accepted.
            return any(e.get("path", "").startswith("/api/v1/chats/") for e in admin(url, "/__admin/log"))

        # One untimed run of each warms the page cache and the display (and the kept cache folder).
        for i in range(args.runs + 1):
            for name in (("empty", "client") if i % 2 == 0 else ("client", "empty")):
                if name == "empty":
                    sample = run_once([empty, "--stay"], dict(base_env, HOME=work), args.settle)
                else:
                    admin(url, "/__admin/log/clear", {})
                    sample = run_once([client], client_env(i), args.settle, ready=signed_in)
                if i > 0:
                    results[name].append(sample)
            print("run %d/%d" % (i, args.runs), file=sys.stderr)
    finally:
        server.stdin.close()
        server.terminate()
        xvfb.terminate()
        server.wait()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    def median(name, k):
        return statistics.median(s[k] for s in results[name])

    e_first, c_first = median("empty", 0), median("client", 0)
    e_cpu, c_cpu = median("empty", 1), median("client", 1)
    e_pss, c_pss = median("empty", 2), median("client", 2)
    print("median of %d runs each, display %s, %s cache folder" % (args.runs, display,
                                                                  "an empty" if args.cold_cache else "a kept"))
    print("start to first frame: empty window %.1f ms, client %.1f ms, ratio %.2f (goal <= 1.15): %s"
          % (e_first, c_first, c_first / e_first, "met" if c_first <= 1.15 * e_first else "NOT met"))
    print("CPU time to first frame (all threads): empty window %.1f ms, client %.1f ms, ratio %.2f"
          % (e_cpu, c_cpu, c_cpu / e_cpu))
    print("idle PSS: empty window %.1f MB, client after sign-in %.1f MB, difference %.1f MB (goal <= 25): %s"
          % (e_pss, c_pss, c_pss - e_pss, "met" if c_pss - e_pss <= 25 else "NOT met"))
    e_anon, c_anon = median("empty", 3), median("client", 3)
    print("  of which anonymous: empty window %.1f MB, client %.1f MB, difference %.1f MB; mapped files %.1f MB"
          % (e_anon, c_anon, c_anon - e_anon, (c_pss - e_pss) - (c_anon - e_anon)))
    print("first frame ms, empty: " + " ".join("%.0f" % s[0] for s in results["empty"]))
    print("first frame ms, client: " + " ".join("%.0f" % s[0] for s in results["client"]))


if __name__ == "__main__":
    main()
