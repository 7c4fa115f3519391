#!/usr/bin/env python3
"""Start-up benchmark: the client against the least SDL2 + OpenGL window that draws.

Builds nothing: it runs the built client (build/src/corvane from scripts/run.sh, or
--client) and the quad window (build/bench/quad_window, built by
`cmake --build build --target quad_window`, or --empty: it opens an OpenGL 3.3 window,
draws one textured, blended quad and swaps once; a window that only clears, such as
build/bench/empty_window, never makes the driver compile a shader) on one virtual X
display with the software OpenGL driver,
against the loopback test server, with a private session bus. Both print the moment
of their first swap and the CPU time they had spent by then (the client with
CORVANE_FIRST_FRAME_REPORT set). Three series, each of n pairs, the two programs
alternating and taking turns at going first:
  - stored: a stored session (config with a token), the home folder kept from run to
    run as on a user's later starts (shader caches, the window state);
  - first-start: the same stored session, a new home folder with empty caches each run;
  - login: no stored session, the sign-in screen; the home folder kept.
For each: CPU time to the first frame (all threads, plus the child processes it had
started by then), the time from the start to the first frame, medians and ratios.
Then the memory once the stored session signed in and the client sits idle, by
mapping (from /proc/PID/smaps), against the idle quad window.

  scripts/startup_bench.py [--pairs 20] [--quick] [--series stored,first-start,login]
                           [--client PATH] [--empty PATH] [--settle 2]

--quick runs 5 pairs. Figures are medians. CPU time is the stable figure on a
loaded machine; the load average is printed with the results.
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import ROOT, admin, end_process, end_run, filler_chats, signed_in, start_display, start_server, wait_for  # noqa: E402

NAME = "startup_bench"
GOAL_CPU_RATIO = 1.15
GOAL_RSS_MB = 10.0
GOAL_ANON_MB = 8.0
SERIES = ("stored", "first-start", "login")
SERIES_TITLES = {"stored": "stored session, caches kept",
                 "first-start": "stored session, first start (empty caches)",
                 "login": "sign-in screen"}


# ---------------------------------------------------------------- a private session bus

def start_session_bus():
    """A dbus-daemon for the runs, as a desktop session has one; none without the program."""
    if not shutil.which("dbus-daemon"):
        return None, None
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=%d" % write_end],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        address = pipe.readline().strip()
    if not address:
        proc.kill()
        proc.wait()
        return None, None
    return proc, address


# ---------------------------------------------------------------- one run

def descendants(pid):
    out = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                kids = [int(k) for k in f.read().split()]
        except (OSError, ValueError):
            continue
        for kid in kids:
            out.append(kid)
            out.extend(descendants(kid))
    return out


def process_cpu_ns(pid):
    """CPU time of every thread of a process so far, from the scheduler's own count."""
    total = 0
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return 0
    for tid in tasks:
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


def thread_cpu_ns(pid):
    """{thread name: CPU ns so far}, threads of one name added up (digits dropped)."""
    out = {}
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tasks:
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip().rstrip("0123456789-") or "?"
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                ns = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        if int(tid) == pid:
            name = "main"
        out[name] = out.get(name, 0) + ns
    return out


def smaps(pid):
    """[(path, rss kB, anonymous kB)] for every mapping of the process."""
    out = []
    path, rss, anon = None, 0, 0
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split(None, 1)[0]
            if not head.endswith(":"):
                if path is not None:
                    out.append((path, rss, anon))
                parts = line.split(None, 5)
                path = parts[5].strip() if len(parts) > 5 else ""
                rss, anon = 0, 0
            elif head == "Rss:":
                rss = int(line.split()[1])
            elif head == "Anonymous:":
                anon = int(line.split()[1])
    if path is not None:
        out.append((path, rss, anon))
    return out


class Run:
    """One start of a program, up to its first frame and, when asked, its idle memory."""

    def __init__(self, program, env, timeout=60):
        self.lines = []
        self.report = None
        self.seen = threading.Event()
        self.start_ns = time.monotonic_ns()
        self.proc = subprocess.Popen(program, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.seen.wait(timeout) or self.report is None:
            self.stop()
            raise RuntimeError("%s reported no first frame:\n%s" % (program[0], "".join(self.lines[-40:])))

    def _read(self):
        for line in self.proc.stderr:
            self.lines.append(line)
            if self.report is None and line.startswith("first frame swapped "):
                # "first frame swapped <ns> cpu <ns> children <ns>"
                words = line.split()
                self.report = {"at": int(words[3]), "cpu": int(words[5]), "children": int(words[7]),
                               # Child processes still running then: read at once, a little late.
                               "live_children": sum(process_cpu_ns(k) for k in descendants(self.proc.pid)),
                               "threads": thread_cpu_ns(self.proc.pid)}
                self.seen.set()
        self.seen.set()

    def sample(self):
        r = self.report
        children = (r["children"] + r["live_children"]) / 1e6
        return {"wall": (r["at"] - self.start_ns) / 1e6, "cpu": r["cpu"] / 1e6 + children, "children": children,
                "threads": r["threads"]}

    def stop(self):
        end_process(self.proc)
        self.reader.join(timeout=5)


# ---------------------------------------------------------------- memory by mapping

DRIVER_WORDS = ("/dri/", "libLLVM", "libgallium", "libGLX_mesa", "libglapi", "libEGL_mesa", "libdrm", "mesa")


def memory_table(maps, program, other_paths):
    """kB per kind of mapping; `other_paths` are the files the other program maps."""
    kinds = {"anonymous mappings": 0, "the program's file": 0, "GL driver": 0, "libraries both map": 0,
             "libraries only this one maps": 0, "other files": 0}
    only = {}
    anon = 0
    for path, rss, anonymous in maps:
        anon += anonymous
        if not path.startswith("/"):
            kinds["anonymous mappings"] += rss
        elif path == program:
            kinds["the program's file"] += rss
        elif any(w in path for w in DRIVER_WORDS):
            kinds["GL driver"] += rss
        elif ".so" in os.path.basename(path):
            if path in other_paths:
                kinds["libraries both map"] += rss
            else:
                kinds["libraries only this one maps"] += rss
                only[path] = only.get(path, 0) + rss
        else:
            kinds["other files"] += rss
    kinds["RSS in all"] = sum(rss for _, rss, _ in maps)
    kinds["of which anonymous pages"] = anon
    return kinds, only


# ---------------------------------------------------------------- the series

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pairs", type=int, default=20)
    parser.add_argument("--quick", action="store_true", help="5 pairs a series")
    parser.add_argument("--series", default=",".join(SERIES))
    parser.add_argument("--client", default=os.path.join(ROOT, "build", "src", "corvane"))
    parser.add_argument("--empty", default=os.path.join(ROOT, "build", "bench", "quad_window"),
                        help="the window to compare with (default: the quad window)")
    parser.add_argument("--settle", type=float, default=2.0, help="idle seconds before the memory is read")
    args = parser.parse_args()
    pairs = 5 if args.quick else args.pairs
    series = [s for s in args.series.split(",") if s]
    for s in series:
        if s not in SERIES:
            sys.exit("%s: unknown series %s (%s)" % (NAME, s, ", ".join(SERIES)))
    client, empty = os.path.realpath(args.client), os.path.realpath(args.empty)
    for path in (client, empty):
        if not os.path.exists(path):
            sys.exit("%s: %s is not built" % (NAME, path))

    load_before = os.getloadavg()
    xvfb, display = start_display(NAME)
    server, url = start_server(filler_chats(30), NAME)
    bus, bus_address = start_session_bus()
    work = tempfile.mkdtemp(prefix="corvane-startup-")
    results = {s: {"client": [], "empty": []} for s in series}
    memory = {"client": [], "empty": []}
    try:
        base_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display, "LANG": "C.UTF-8",
                    "LIBGL_ALWAYS_SOFTWARE": "1", "CORVANE_FIRST_FRAME_REPORT": "1", "CORVANE_SEASON": "off"}
        if bus_address:
            base_env["DBUS_SESSION_BUS_ADDRESS"] = bus_address

        def home_env(home, token):
            config = os.path.join(home, "config.json")
            if not os.path.exists(config):
                os.makedirs(home, exist_ok=True)
                stored = {"server_url": url, "email": "ann@example.com", "check_updates": False,
                          "notify_when_done": False}
                if token:
                    stored["token"] = "T"
                with open(config, "w") as f:
                    json.dump(stored, f)
            return dict(base_env, HOME=home, XDG_CONFIG_HOME=home + "/xdg-config", XDG_DATA_HOME=home + "/xdg-data",
                        XDG_STATE_HOME=home + "/xdg-state", XDG_CACHE_HOME=home + "/xdg-cache",
                        CORVANE_CONFIG=config)

        def one(name, kind, i, want_memory):
            kept = kind != "first-start"
            home = os.path.join(work, "%s-%s%s" % (kind, name, "" if kept else "-%d" % i))
            env = home_env(home, kind != "login")
            if name == "empty":
                run = Run([empty, "--stay"] if want_memory else [empty], env)
            else:
                admin(url, "/__admin/log/clear", {})
                run = Run([client], env)
            try:
                sample = run.sample()
                if want_memory:
                    if name == "client" and not wait_for(lambda: signed_in(url), 30, 0.05):
                        raise RuntimeError("the client did not sign in:\n" + "".join(run.lines[-40:]))
                    time.sleep(args.settle)
                    sample["maps"] = smaps(run.proc.pid)
            finally:
                run.stop()
            if not kept:
                shutil.rmtree(home, ignore_errors=True)
            return sample

        for kind in series:
            # One untimed pair warms the page cache, the display and the kept folders.
            for i in range(pairs + 1):
                for name in (("empty", "client") if i % 2 == 0 else ("client", "empty")):
                    sample = one(name, kind, i, kind == "stored" and i > 0)
                    if i > 0:
                        results[kind][name].append(sample)
                        if "maps" in sample:
                            memory[name].append(sample.pop("maps"))
                print("%s: pair %d/%d" % (kind, i, pairs), file=sys.stderr, flush=True)
    finally:
        end_run(server, xvfb, work, *([bus] if bus else []))
    load_after = os.getloadavg()

    def med(samples, key):
        return statistics.median(s[key] for s in samples)

    print("%d pairs a series, %d cores, load average %.1f before and %.1f after; medians"
          % (pairs, os.cpu_count() or 0, load_before[0], load_after[0]))
    print("%-44s %10s %10s %6s %5s | %10s %10s %6s | %s" % ("series", "client CPU", "quad CPU", "ratio", "goal",
                                                         "client ms", "quad ms", "ratio", "client children CPU"))
    for kind in series:
        c, e = results[kind]["client"], results[kind]["empty"]
        ccpu, ecpu, cwall, ewall = med(c, "cpu"), med(e, "cpu"), med(c, "wall"), med(e, "wall")
        print("%-44s %7.0f ms %7.0f ms %6.2f %5s | %7.0f ms %7.0f ms %6.2f | %.0f ms"
              % (SERIES_TITLES[kind], ccpu, ecpu, ccpu / ecpu, "met" if ccpu <= GOAL_CPU_RATIO * ecpu else "MISS",
                 cwall, ewall, cwall / ewall, med(c, "children")))
    print("client CPU by thread at the first frame (read just after it; medians, ms):")
    for kind in series:
        names = sorted({n for smp in results[kind]["client"] for n in smp["threads"]})
        by = [(statistics.median(smp["threads"].get(n, 0) for smp in results[kind]["client"]) / 1e6, n) for n in names]
        print("  %-12s %s" % (kind, ", ".join("%s %.0f" % (n, ms) for ms, n in sorted(by, reverse=True) if ms >= 0.5)))
    if not memory["client"]:
        return

    # The memory of each run by kind of mapping; medians of each kind.
    tables = {"client": [], "empty": []}
    only_client = {}
    for cmaps, emaps in zip(memory["client"], memory["empty"]):
        epaths = {p for p, _, _ in emaps}
        cpaths = {p for p, _, _ in cmaps}
        ct, only = memory_table(cmaps, client, epaths)
        et, _ = memory_table(emaps, empty, cpaths)
        tables["client"].append(ct)
        tables["empty"].append(et)
        for path, kb in only.items():
            only_client.setdefault(path, []).append(kb)
    print()
    print("idle memory, RSS in MB (the client signed in with the stored session, %.0f s after its lists came)"
          % args.settle)
    print("%-32s %8s %8s %8s" % ("", "quad", "client", "more"))
    for key in tables["client"][0]:
        ev = statistics.median(t[key] for t in tables["empty"]) / 1024.0
        cv = statistics.median(t[key] for t in tables["client"]) / 1024.0
        goal = ""
        if key == "RSS in all":
            goal = "  goal <= +%.0f: %s" % (GOAL_RSS_MB, "met" if cv - ev <= GOAL_RSS_MB else "MISS")
        elif key == "of which anonymous pages":
            goal = "  goal <= +%.0f: %s" % (GOAL_ANON_MB, "met" if cv - ev <= GOAL_ANON_MB else "MISS")
        print("%-32s %8.1f %8.1f %+8.1f%s" % (key, ev, cv, cv - ev, goal))
    biggest = sorted(((statistics.median(v) / 1024.0, p) for p, v in only_client.items()), reverse=True)
    print("libraries only the client maps (%d), the largest by RSS:" % len(biggest))
    for mb, path in biggest[:15]:
        print("  %6.2f MB  %s" % (mb, os.path.basename(path)))


if __name__ == "__main__":
    main()
