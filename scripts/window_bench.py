#!/usr/bin/env python3
"""Window benchmark: what the real window costs while it streams, opens, scrolls and idles.

Builds nothing: it starts the optimised client that scripts/run.sh builds (build/src/corvane,
or --client) on a virtual X display with the software OpenGL driver, against the loopback
test server, and drives it with xdotool (apt package "xdotool"):
  - idle: signed in, the empty chat screen, no decorations, 10 s untouched;
  - open: a 2,000-message chat opened from the chat search (Ctrl+K, its title, Enter);
  - stream-long: a scripted reply at 300 tokens a second into that 2,000-message chat;
  - stream: the same reply, 80 KB in 20,480 events, into a short chat (not with --quick);
  - stream-mixed: 80 KB of Markdown in sections (a heading, a list, a code block and a table in
    each) at 300 tokens a second into a short chat;
  - scroll: a 200-message chat scrolled by the wheel, up and back down;
  - open-code: in a fresh client, a 2,000-message chat with a code block in every reply opened
    (twice); leave: the memory before it was opened and after the window left it again;
  - first-block: in a fresh client, a chat whose one reply holds a three-line Python block,
    against a chat without code: the CPU and memory of the first code block of the session;
  - paste: 5 MiB of log lines pasted into the composer: the longest frame,
    the longest wait for a frame and the memory it took;
  - seasonal idle: the client started again in December with the decorations, 10 s untouched.
For each it prints the CPU time of the client's threads (the GUI thread, the "corvane-io"
threads, the GL driver's threads and all of them, from /proc/<pid>/task/*/schedstat), the
frames the client swapped and the passes it ran without swapping, and the GUI thread's CPU
per frame (p50, p99, max), which the runner reports around each buffer swap
(CORVANE_FRAME_TIMING).

  scripts/window_bench.py [--quick] [--client build/src/corvane] [--shots DIR]

--quick streams shorter replies and waits less after opening a chat. --shots writes a PNG
of the window at the end of each scenario. CORVANE_PAINT_WHOLE=1 in the environment makes
the client paint every changed frame whole, for comparison.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOKENS_PER_SECOND = 300


# ---------------------------------------------------------------- display and server

def start_display(name="window_bench"):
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
                sys.exit("%s: Xvfb did not start" % name)
            number += chunk
    return proc, ":" + number.decode().strip()


def admin(url, path, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url + path, data=data, headers={"Content-Type": "application/json"},
                                 method="GET" if body is None else "POST")
    with urllib.request.urlopen(req, timeout=timeout) as res:
        return json.loads(res.read() or b"null")


PROSE = [
    "The parser reads the file once and keeps **every** token with its place, so a later error "
    "can point at the line and the column where it began. ",
    "Nothing here waits for the network: the answer comes back as a message and is applied on the next frame. ",
    "Grüße aus Köln — naïve café, ✓ done, 日本語のテキスト, and a `span of code` in the middle. ",
]
CODE = "```python\ndef total(items):\n    return sum(i.price * i.count for i in items)\n```\n\n"


def message_text(i, size):
    """Markdown of about `size` bytes: paragraphs, a list, now and then code."""
    out = []
    n = 0
    k = i
    while n < size:
        k += 1
        if k % 7 == 0:
            part = CODE
        elif k % 5 == 0:
            part = "- first point of %d\n- second point\n- third point with *emphasis*\n\n" % i
        else:
            part = PROSE[k % len(PROSE)] * 2 + "\n\n"
        out.append(part)
        n += len(part.encode())
    return "".join(out)


def mixed_text(size):
    """Markdown of about `size` bytes in sections, each with a heading, a paragraph, a list, a code
    block and a table, the shape of a long explaining reply."""
    out = []
    n = 0
    k = 0
    while n < size:
        k += 1
        part = ("## Step %d: reading the input\n\n" % k + PROSE[k % len(PROSE)] + PROSE[(k + 1) % len(PROSE)] + "\n\n"
                "- the first point of step %d, with `inline code`\n- a second point with **strong** words\n"
                "  - a nested point under it\n- a third point\n\n" % k
                + "```python\ndef step_%d(items):\n    total = 0\n    for i in items:\n        total += i.price * i.count\n"
                "    return total  # the sum of step %d\n```\n\n" % (k, k)
                + "| name | kind | count |\n|---|---|---:|\n| alpha %d | first | %d |\n| beta | second | %d |\n"
                "| gamma | third, *slanted* | %d |\n\n" % (k, k, 2 * k, 3 * k))
        out.append(part)
        n += len(part.encode())
    return "".join(out)


def code_text(i):
    """A reply with a short paragraph and a code block, in one of a few languages."""
    blocks = [
        "```python\ndef total_%d(items):\n    return sum(i.price * i.count for i in items)\n```\n" % i,
        "```js\nfunction total%d(items) {\n  return items.reduce((s, i) => s + i.price * i.count, 0);\n}\n```\n" % i,
        "```rust\nfn total_%d(items: &[Item]) -> u64 {\n    items.iter().map(|i| i.price * i.count).sum()\n}\n```\n" % i,
        "```sh\nfor f in *.log; do grep -c ERROR \"$f\"; done  # %d\n```\n" % i,
    ]
    return PROSE[i % len(PROSE)] + "\n\n" + blocks[(i // 2) % len(blocks)] + "\n" + PROSE[(i + 1) % len(PROSE)] + "\n"


def log_lines(size):
    """Log-like text of `size` bytes: one timestamped line after another, as a user pastes a log."""
    levels = ["INFO", "DEBUG", "WARN", "ERROR"]
    out = []
    n = 0
    i = 0
    while n < size:
        line = ("2026-12-15T10:%02d:%02d.%03dZ %-5s [worker-%d] request %d handled in %d ms: GET /api/v1/chats/%08x "
                "status=200 bytes=%d\n" % (i // 3600 % 60, i // 60 % 60, i % 1000, levels[i % 4], i % 8, i, i % 97,
                                          i * 2654435761 % (1 << 32), i * 37 % 100000))
        out.append(line)
        n += len(line)
        i += 1
    return "".join(out)[:size]


def one_paragraph(size, spaces=True):
    """One paragraph of `size` bytes of words that never repeat, with or without spaces between them."""
    out = []
    n = 0
    i = 0
    while n < size:
        word = "lorem%d%sipsum%sAVAWAY%s" % (i, " " if spaces else "", " " if spaces else "", " " if spaces else "")
        out.append(word)
        n += len(word)
        i += 1
    return "".join(out)[:size]


def paste_text(kind, size):
    if kind == "words":
        return one_paragraph(size)
    if kind == "nospace":
        return one_paragraph(size, spaces=False)
    return log_lines(size)


def chat_record(chat_id, title, count, size, content=None):
    messages = {}
    parent = None
    for i in range(count):
        mid = "%s-m%d" % (chat_id, i)
        m = {
            "id": mid, "parentId": parent,
            "childrenIds": ["%s-m%d" % (chat_id, i + 1)] if i + 1 < count else [],
            "role": "user" if i % 2 == 0 else "assistant",
            "content": ("Question %d: how does this part work?" % i) if i % 2 == 0 else
                       (content(i) if content else message_text(i, size)),
            "timestamp": 1765000000 + i, "done": True,
        }
        if i % 2 == 1:
            m.update({"model": "m1", "modelName": "Model One", "modelIdx": 0})
        else:
            m["models"] = ["m1"]
        messages[mid] = m
        parent = mid
    return {"id": chat_id, "user_id": "u1", "title": title,
            "chat": {"title": title, "models": ["m1"], "params": {},
                     "history": {"messages": messages, "currentId": parent}, "messages": [], "tags": [],
                     "timestamp": 1765000000000}}


def filler_chats(count):
    return [{"id": "c%d" % i, "user_id": "u1", "title": "Filler chat %d" % i} for i in range(count)]


def end_process(proc, timeout=10):
    """SIGTERM, then a kill if it has not ended within `timeout` seconds."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def end_run(server, xvfb, work, *others):
    """Ends the loopback server, the display and any other helper processes, and removes `work`."""
    server.stdin.close()
    for proc in (server, xvfb) + others:
        proc.terminate()
    for proc in (server, xvfb) + others:
        proc.wait()
    shutil.rmtree(work, ignore_errors=True)


def start_server(chats=None, name="window_bench"):
    """The loopback server with user Ann (token "T"), model m1, a folder and `chats`
    (by default 30 filler chats and three long ones to open and stream into)."""
    env = dict(os.environ, CORVANE_TEST_SERVER_LIFETIME_MS=str(3600 * 1000))
    proc = subprocess.Popen(["node", os.path.join(ROOT, "tests", "server", "server.js")], env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    if not line.startswith("PORT "):
        proc.kill()
        sys.exit("%s: the loopback server did not start" % name)
    url = "http://127.0.0.1:" + line.split()[1]
    if chats is None:
        chats = filler_chats(30)
        chats.append(chat_record("short", "Short talk", 2, 400))
        chats.append(chat_record("scroll", "Scroll chat", 200, 1500))
        chats.append(chat_record("long", "Long chat", 2000, 3500))
        chats.append(chat_record("code", "Code chat", 2000, 0, content=code_text))
        chats.append(chat_record("mixed", "Mixed talk", 2, 400))
        chats.append(chat_record("first", "First code", 2, 0, content=lambda i: "Like this:\n\n```python\n"
                                 "def total(items):\n    t = sum(i.price for i in items)\n    return t\n```\n"))
    seed = {
        "users": [{"id": "u1", "email": "ann@example.com", "password": "pw", "name": "Ann", "role": "admin",
                   "token": "T"}],
        "models": [{"id": "m1", "name": "Model One"}],
        "folders": [{"id": "f1", "user_id": "u1", "name": "Projects"}],
        "chats": chats,
    }
    admin(url, "/__admin/seed", seed)
    return proc, url


def reply_steps(total_bytes, text=None):
    """The scripted reply: Markdown in pieces of four bytes, one event each."""
    text = (text or message_text(1, total_bytes))[:total_bytes]
    return [{"delta": text[i:i + 4]} for i in range(0, len(text), 4)] + [{"done": True}]


# ---------------------------------------------------------------- the client

class Client:
    def __init__(self, program, display, url, work, seasonal, log=None):
        home = tempfile.mkdtemp(prefix="client-", dir=work)
        config = os.path.join(home, "config.json")
        with open(config, "w") as f:
            json.dump({"server_url": url, "email": "ann@example.com", "token": "T", "check_updates": False,
                       "notify_when_done": False, "seasonal": seasonal}, f)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display, "LANG": "C.UTF-8",
               "HOME": home, "XDG_CONFIG_HOME": home + "/xdg-config", "XDG_DATA_HOME": home + "/xdg-data",
               "XDG_STATE_HOME": home + "/xdg-state", "XDG_CACHE_HOME": os.path.join(work, "xdg-cache"),
               "CORVANE_CONFIG": config, "CORVANE_FRAME_TIMING": "1", "LIBGL_ALWAYS_SOFTWARE": "1"}
        # Settings of the driver and of the client's debugging pass through.
        for k, v in os.environ.items():
            if k.startswith(("LP_", "GALLIUM_", "MESA_")) or k == "CORVANE_PAINT_WHOLE":
                env[k] = v
        if seasonal:
            env.update({"CORVANE_SEASON": "winter", "CORVANE_TODAY": "2026-12-15"})
        else:
            env["CORVANE_SEASON"] = "off"
        self.env = env
        self.display = display
        self.frames = []  # (monotonic time, GUI CPU ms, swapped)
        self.lock = threading.Lock()
        self.proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.log = open(log, "a") if log else None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.window = None

    def _read(self):
        for line in self.proc.stderr:
            if self.log:
                self.log.write(line)
            if line.startswith("  built in "):
                # "  built in 4.2 ms, cpu 3.10 ms[, not shown]"
                parts = line.strip().split(", ")
                cpu = float(parts[1].split()[1]) if len(parts) > 1 and parts[1].startswith("cpu ") else float("nan")
                try:
                    wall = float(parts[0].split()[2])
                except (IndexError, ValueError):
                    wall = float("nan")
                with self.lock:
                    self.frames.append((time.monotonic(), cpu, "not shown" not in line, wall))

    def frames_between(self, start, end):
        with self.lock:
            return [f for f in self.frames if start <= f[0] < end]

    def xdo(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env={"DISPLAY": self.display, "PATH": self.env["PATH"]},
                       check=True, stdout=subprocess.PIPE)

    def find_window(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r = subprocess.run(["xdotool", "search", "--name", "^Corvane$"], env={"DISPLAY": self.display,
                               "PATH": self.env["PATH"]}, stdout=subprocess.PIPE, text=True)
            ids = r.stdout.split()
            if ids:
                self.window = ids[0]
                self.xdo("windowmove", self.window, 0, 0)
                self.xdo("windowfocus", self.window)
                return
            time.sleep(0.1)
        raise RuntimeError("the client's window did not appear")

    def move(self, x, y):
        self.xdo("mousemove", "--window", self.window, x, y)

    # Keys go through XTEST to the focused window, as typed ones do.
    def key(self, *keys):
        self.xdo("key", *keys)

    def type(self, text):
        self.xdo("type", "--delay", 20, text)

    def threads(self):
        """CPU seconds so far per thread: {tid: (name, seconds)}."""
        out = {}
        base = "/proc/%d/task" % self.proc.pid
        for tid in os.listdir(base):
            try:
                with open("%s/%s/comm" % (base, tid)) as f:
                    name = f.read().strip()
                with open("%s/%s/schedstat" % (base, tid)) as f:
                    ns = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue
            out[int(tid)] = (name, ns / 1e9)
        return out

    def memory(self):
        """(resident MB now, peak resident MB) of the client."""
        now = peak = float("nan")
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    now = int(line.split()[1]) / 1024.0
                elif line.startswith("VmHWM:"):
                    peak = int(line.split()[1]) / 1024.0
        return now, peak

    def stop(self):
        end_process(self.proc)


def thread_kind(pid, tid, name):
    if tid == pid:
        return "gui"
    if name.startswith("corvane-io"):
        return "io"
    if name.startswith(("llvmpipe", "gallium", "lp_", "gdrv", "swrast")):
        return "driver"
    return "other"


# ---------------------------------------------------------------- screenshots (Xlib through ctypes)

def screenshot(display, path, width=1200, height=800):
    try:
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
    except OSError:
        return False
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XGetImage.restype = ctypes.c_void_p
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                            ctypes.c_ulong, ctypes.c_int]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XGetPixel.restype = ctypes.c_ulong
    x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        return False
    img = x.XGetImage(dpy, x.XDefaultRootWindow(dpy), 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
    if not img:
        x.XCloseDisplay(dpy)
        return False
    # XImage: width, height, xoffset, format, data pointer, ... bytes_per_line at a fixed place.
    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]
    info = XImage.from_address(img)
    raw = ctypes.string_at(info.data, info.bytes_per_line * height)
    rows = []
    for y in range(height):
        line = raw[y * info.bytes_per_line:y * info.bytes_per_line + width * 4]
        px = bytearray(width * 3)
        px[0::3] = line[2::4]
        px[1::3] = line[1::4]
        px[2::3] = line[0::4]
        rows.append(b"\0" + bytes(px))
    x.XCloseDisplay(dpy)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)
    return True


# ---------------------------------------------------------------- the clipboard (Xlib through ctypes)

class ClipboardHolder:
    """Owns the CLIPBOARD selection on `display` and hands `data` over as UTF-8 text in one
    property (xclip would send a large text in pieces, which SDL 2.26 does not read)."""

    def __init__(self, display, data):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + \
            [ctypes.c_ulong] * 2
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open the display for the clipboard")
        self.data = data
        self.window = x.XCreateSimpleWindow(self.dpy, x.XDefaultRootWindow(self.dpy), 0, 0, 1, 1, 0, 0, 0)
        atom = lambda name: x.XInternAtom(self.dpy, name, 0)
        self.clipboard, self.targets = atom(b"CLIPBOARD"), atom(b"TARGETS")
        self.texts = {atom(b"UTF8_STRING"), atom(b"STRING"), atom(b"TEXT"), atom(b"text/plain;charset=utf-8"),
                      atom(b"text/plain")}
        self.atom_type = 4  # XA_ATOM
        x.XSetSelectionOwner(self.dpy, self.clipboard, self.window, 0)
        x.XFlush(self.dpy)
        self.stopped = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        x = self.x
        event = ctypes.create_string_buffer(192)
        SELECTION_REQUEST, SELECTION_NOTIFY = 30, 31
        while not self.stopped:
            if x.XPending(self.dpy) == 0:
                time.sleep(0.01)
                continue
            x.XNextEvent(self.dpy, event)
            kind = struct.unpack_from("i", event, 0)[0]
            if kind != SELECTION_REQUEST:
                continue
            # XSelectionRequestEvent: requestor, selection, target, property, time from byte 40 on.
            requestor, selection, target, prop, when = struct.unpack_from("5L", event, 40)
            if prop == 0:
                prop = target
            if target == self.targets:
                atoms = (ctypes.c_ulong * (len(self.texts) + 1))(self.targets, *self.texts)
                x.XChangeProperty(self.dpy, requestor, prop, self.atom_type, 32, 0, atoms, len(self.texts) + 1)
            elif target in self.texts:
                x.XChangeProperty(self.dpy, requestor, prop, target, 8, 0, self.data, len(self.data))
            else:
                prop = 0
            # XSelectionEvent: type, serial, send_event, display, then requestor, selection,
            # target, property, time.
            reply = ctypes.create_string_buffer(192)
            struct.pack_into("i", reply, 0, SELECTION_NOTIFY)
            struct.pack_into("5L", reply, 32, requestor, selection, target, prop, when)
            x.XSendEvent(self.dpy, requestor, 0, 0, reply)
            x.XFlush(self.dpy)

    def stop(self):
        self.stopped = True
        self.thread.join()
        self.x.XCloseDisplay(self.dpy)


# ---------------------------------------------------------------- scenarios

class Measure:
    """CPU per thread kind and the frames between start() and stop()."""

    def __init__(self, client, name):
        self.client, self.name = client, name

    def __enter__(self):
        self.before = self.client.threads()
        self.t0 = time.monotonic()
        return self

    def __exit__(self, *exc):
        self.t1 = time.monotonic()
        after = self.client.threads()
        pid = self.client.proc.pid
        cpu = {"gui": 0.0, "io": 0.0, "driver": 0.0, "other": 0.0}
        for tid, (name, secs) in after.items():
            cpu[thread_kind(pid, tid, name)] += secs - self.before.get(tid, (name, 0.0))[1]
        cpu["all"] = sum(cpu.values())
        self.cpu = cpu
        self.frames = self.client.frames_between(self.t0, self.t1)
        return False


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    k = min(len(values) - 1, max(0, int(round(p / 100.0 * (len(values) - 1)))))
    return values[k]


def report(m, extra=""):
    secs = m.t1 - m.t0
    shown = [f for f in m.frames if f[2]]
    cpus = [f[1] for f in m.frames]
    c = m.cpu
    print("%-13s %5.1f s  cpu s: gui %6.2f  io %5.2f  driver %6.2f  other %5.2f  all %6.2f (%5.1f %% of a core)"
          % (m.name, secs, c["gui"], c["io"], c["driver"], c["other"], c["all"], 100.0 * c["all"] / secs))
    print("%-13s frames swapped %d, passes not swapped %d; gui cpu per frame ms p50 %.2f p99 %.2f max %.2f%s"
          % ("", len(shown), len(m.frames) - len(shown), percentile(cpus, 50), percentile(cpus, 99),
             max(cpus) if cpus else float("nan"), extra))
    sys.stdout.flush()


def wait_for(cond, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(step)
    return False


def signed_in(url):
    return any(e.get("path", "").startswith("/api/v1/chats/") for e in admin(url, "/__admin/log"))


def settle(client, quiet=1.0, timeout=20):
    """Waits until no frame has come for `quiet` seconds."""
    def quiet_now():
        with client.lock:
            last = client.frames[-1][0] if client.frames else 0
        return time.monotonic() - last >= quiet
    wait_for(quiet_now, timeout, 0.1)


def open_chat(client, title):
    client.key("ctrl+k")
    time.sleep(0.6)
    client.key("ctrl+a")
    client.key("BackSpace")
    client.type(title)
    time.sleep(1.5)  # the server's search answers


def shot(args, client, name):
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
        screenshot(client.display, os.path.join(args.shots, name + ".png"))


def stream_into(args, client, url, name, chat_id, total_bytes, text=None):
    steps = reply_steps(total_bytes, text)
    admin(url, "/__admin/reply_script", {"steps": steps, "pauseMs": 1000.0 / TOKENS_PER_SECOND})
    # The composer: the bottom middle of the conversation.
    client.move(720, 714)
    client.xdo("click", 1)
    client.type("go")
    time.sleep(0.3)
    settle(client, 0.5, 5)

    def running():
        tasks = admin(url, "/__admin/state/tasks") or {}
        return bool(tasks.get(chat_id))
    with Measure(client, name) as m:
        client.key("Return")
        wait_for(running, 10)
        wait_for(lambda: not running(), 600, 0.2)
    report(m, "; %d events, %.1f KB, %.2f s cpu per second of streaming"
           % (len(steps) - 1, total_bytes / 1024.0, m.cpu["all"] / (m.t1 - m.t0)))
    shot(args, client, name)
    settle(client, 1.0, 20)


def signed_in_client(args, display, url, work):
    client = Client(args.client, display, url, work, seasonal=False, log=args.log)
    client.find_window()
    if not wait_for(lambda: signed_in(url), 30, 0.2):
        raise RuntimeError("the client did not sign in")
    time.sleep(2)
    settle(client, 1.0, 15)
    client.move(700, 400)
    settle(client, 0.5, 5)
    return client


def paste(args, client, work, size):
    """Pastes `size` bytes (log lines, or one paragraph: --paste-kind) into the composer of the new
    chat screen: the time until the window shows frames again and the memory it took. Then, with
    --paste-kind words or nospace, a letter typed at the text's start and Ctrl+End."""
    text = paste_text(args.paste_kind, size).encode()
    holder = ClipboardHolder(client.display, text)
    try:
        time.sleep(0.5)
        client.key("ctrl+shift+o")
        time.sleep(0.5)
        # The new chat screen's composer, in the middle of the window.
        client.move(700, 361)
        client.xdo("click", 1)
        settle(client, 1.0, 10)
        rss0 = client.memory()[0]
        pid = client.proc.pid

        def gui_cpu():
            return client.threads().get(pid, ("", 0.0))[1]

        def calm():
            # A frozen window sends no frame lines either: calm is a swapped frame since the
            # keys and a GUI thread that has been almost idle for a second.
            if not any(f[2] for f in client.frames_between(m.t0, time.monotonic())):
                return False
            c0 = gui_cpu()
            time.sleep(1.0)
            return gui_cpu() - c0 < 0.1
        with Measure(client, "paste") as m:
            client.key("ctrl+v")
            wait_for(calm, 300, 0.2)
        rss1, peak = client.memory()
        ends = [m.t0] + [f[0] for f in m.frames if f[2]]
        gap = max((b - a for a, b in zip(ends, ends[1:])), default=float("nan"))
        walls = [f[3] for f in m.frames]
        report(m, "; longest frame %.0f ms, longest wait for a frame %.2f s (from the keys on); rss MB %.1f -> %.1f "
               "(%+.1f, peak %.1f); %.1f MiB of %d lines"
               % (max(walls, default=float("nan")), gap, rss0, rss1, rss1 - rss0, peak, size / 1048576.0,
                  text.count(b"\n")))
        shot(args, client, "paste")
        if args.paste_kind != "lines":
            client.key("ctrl+Home")
            wait_for(calm, 60, 0.2)
            client.type("x")
            wait_for(calm, 60, 0.2)
            with Measure(client, "ctrl+end") as m:
                client.key("ctrl+End")
                wait_for(calm, 300, 0.2)
            ends = [m.t0] + [f[0] for f in m.frames if f[2]]
            gap = max((b - a for a, b in zip(ends, ends[1:])), default=float("nan"))
            report(m, "; longest frame %.0f ms, longest wait for a frame %.2f s (a letter typed at the start, then Ctrl+End)"
                   % (max((f[3] for f in m.frames), default=float("nan")), gap))
            shot(args, client, "paste-end")
    finally:
        holder.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="shorter streams and waits")
    parser.add_argument("--client", default=os.path.join(ROOT, "build", "src", "corvane"))
    parser.add_argument("--shots", help="a folder for a PNG of the window after each scenario")
    parser.add_argument("--log", help="a file for the client's error stream (its frame timing lines)")
    parser.add_argument("--paste-kind", choices=("lines", "words", "nospace"), default="lines",
                        help="what the paste scenario pastes: log lines, or one paragraph of words with or without spaces")
    parser.add_argument("--paste-mb", type=float, default=5, help="megabytes the paste scenario pastes")
    parser.add_argument("--only", help="the scenarios to run, by name, comma-separated (seasonal-idle, idle, open, "
                        "stream-long, stream, stream-mixed, scroll, open-code, leave, first-block, paste)")
    args = parser.parse_args()
    if not os.path.exists(args.client):
        sys.exit("window_bench: %s is not built" % args.client)
    if not shutil.which("xdotool"):
        sys.exit("window_bench: needs xdotool (apt-get install xdotool)")

    xvfb, display = start_display()
    server, url = start_server()
    work = tempfile.mkdtemp(prefix="corvane-window-")
    client = None
    try:
        print("display %s, server %s, client %s%s" % (display, url, args.client, ", quick" if args.quick else ""))
        only = set(args.only.split(",")) if args.only else None

        def want(name):
            return only is None or name in only

        if any(want(n) for n in ("idle", "open", "stream-long", "stream", "stream-mixed", "scroll")):
            client = signed_in_client(args, display, url, work)

            if want("idle"):
                with Measure(client, "idle") as m:
                    time.sleep(10)
                report(m)
                shot(args, client, "idle")

            if want("open") or want("stream-long"):
                open_chat(client, "Long chat")
                settle(client, 0.5, 5)
                with Measure(client, "open") as m:
                    client.key("Return")
                    time.sleep(6 if args.quick else 12)
                late = [f for f in m.frames if f[0] >= m.t0 + 1.0 and f[2]]
                first = [f for f in m.frames if f[0] < m.t0 + 1.0]
                if want("open"):
                    report(m, "; frames after the first second %d, largest frame in the first second %.2f ms"
                           % (len(late), max((f[1] for f in first), default=float("nan"))))
                    shot(args, client, "open")
                settle(client, 1.0, 60)

            if want("stream-long"):
                stream_into(args, client, url, "stream-long", "long", 3000 * 4 if args.quick else 6000 * 4)

            if want("stream") and not args.quick:
                open_chat(client, "Short talk")
                client.key("Return")
                time.sleep(2)
                settle(client, 1.0, 20)
                stream_into(args, client, url, "stream", "short", 20480 * 4)

            if want("stream-mixed"):
                open_chat(client, "Mixed talk")
                client.key("Return")
                time.sleep(2)
                settle(client, 1.0, 20)
                size = 6000 * 4 if args.quick else 20480 * 4
                stream_into(args, client, url, "stream-mixed", "mixed", size, mixed_text(size))

            if want("scroll"):
                open_chat(client, "Scroll chat")
                client.key("Return")
                time.sleep(3)
                settle(client, 1.0, 30)
                client.move(720, 400)
                settle(client, 0.5, 5)
                with Measure(client, "scroll") as m:
                    for button in (4, 5):
                        client.xdo("click", "--repeat", 40 if args.quick else 80, "--delay", 40, button)
                    time.sleep(0.5)
                report(m)
                shot(args, client, "scroll")
            client.stop()
            client = None

        if want("open-code") or want("leave"):
            client = signed_in_client(args, display, url, work)
            open_chat(client, "Short talk")
            client.key("Return")
            time.sleep(2)
            settle(client, 1.0, 20)
            for round in (1, 2):
                before = client.memory()[0]
                open_chat(client, "Code chat")
                settle(client, 0.5, 5)
                with Measure(client, "open-code" if round == 1 else "open-code 2") as m:
                    client.key("Return")
                    time.sleep(6 if args.quick else 10)
                opened = client.memory()[0]
                late = [f for f in m.frames if f[0] >= m.t0 + 1.0 and f[2]]
                if want("open-code"):
                    report(m, "; frames after the first second %d, the last %.2f s after the key"
                           % (len(late), (m.frames[-1][0] - m.t0) if m.frames else float("nan")))
                    if round == 1:
                        shot(args, client, "open-code")
                settle(client, 1.0, 60)
                open_chat(client, "Short talk")
                client.key("Return")
                time.sleep(3)
                settle(client, 1.0, 20)
                time.sleep(2)
                after = client.memory()[0]
                if want("leave"):
                    print("%-13s rss MB before %.1f, with the chat open %.1f, after leaving it %.1f (%+.1f)"
                          % ("leave %d" % round, before, opened, after, after - before))
                    sys.stdout.flush()
            client.stop()
            client = None

        if want("first-block") or want("paste"):
            client = signed_in_client(args, display, url, work)
            if want("first-block"):
                # A chat without code, then one whose only reply holds a three-line Python block:
                # the difference is what the first code block of the session costs.
                results = []

                def highlighting_cpu():
                    return sum(secs for name, secs in client.threads().values()
                               if name in ("syntax-warmup", "highlight"))
                for title in ("Short talk", "First code"):
                    open_chat(client, title)
                    settle(client, 0.5, 5)
                    rss0 = client.memory()[0]
                    h0 = highlighting_cpu()
                    with Measure(client, title) as m:
                        client.key("Return")
                        time.sleep(3)
                        settle(client, 1.0, 20)
                    results.append((m.cpu["all"], client.memory()[0] - rss0, highlighting_cpu() - h0))
                print("%-13s cpu s %.3f, rss %+.1f MB (a chat without code: cpu s %.3f, rss %+.1f MB); "
                      "the block's own: cpu s %.3f, rss %+.1f MB; the grammar and highlighting threads: cpu s %.3f"
                      % ("first-block", results[1][0], results[1][1], results[0][0], results[0][1],
                         results[1][0] - results[0][0], results[1][1] - results[0][1], results[1][2]))
                sys.stdout.flush()
                shot(args, client, "first-block")
            if want("paste"):
                paste(args, client, work, int(args.paste_mb * 1048576))
            client.stop()
            client = None

        if want("seasonal-idle"):
            client = Client(args.client, display, url, work, seasonal=True, log=args.log)
            client.find_window()
            time.sleep(3)
            client.move(700, 400)
            time.sleep(1)
            with Measure(client, "seasonal idle") as m:
                time.sleep(10)
            report(m)
            shot(args, client, "seasonal-idle")
    finally:
        if client:
            client.stop()
        end_run(server, xvfb, work)


if __name__ == "__main__":
    main()
