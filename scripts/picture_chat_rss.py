#!/usr/bin/env python3
"""Pictures of a chat: what 20 large pictures in one message cost the client's memory.

Builds nothing: it starts the optimised client (build/src/corvane, or --client) on a virtual
X display with the software OpenGL driver, against the loopback test server. The chat
"Pictures" has a message with 20 image files, each 8192x4096: the 162-byte SVG
<svg width="8192" height="4096"><rect width="100%" height="100%"/></svg> (--kind svg) or a
black PNG of about 130 KB (--kind png); the chat "Plain" is the same without them. For each,
a fresh client signs in, opens the chat from the chat search (Ctrl+K, its title, Enter),
pages through it and back, and sits for a while; its resident memory is sampled all along.

  scripts/picture_chat_rss.py [--client build/src/corvane] [--kind svg|png|both] [--seconds 40] [--scale 2]

Goal: the peak with pictures no more than 300 MB above the peak without.
"""

import argparse
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import ROOT, admin, end_process, end_run, screenshot, signed_in, start_display, start_server, wait_for  # noqa: E402

NAME = "picture_chat_rss"
SVG = b'<svg width="8192" height="4096"><rect width="100%" height="100%"/></svg>'


def black_png(width=8192, height=4096):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = (b"\0" + b"\0" * (width * 3)) * height
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def chat(chat_id, title, files):
    user = {"id": chat_id + "-q", "parentId": None, "childrenIds": [chat_id + "-a"], "role": "user",
            "content": "Here are the pictures", "timestamp": 1765000000, "done": True, "models": ["m1"]}
    if files:
        user["files"] = files
    reply = {"id": chat_id + "-a", "parentId": chat_id + "-q", "childrenIds": [], "role": "assistant",
             "content": "Thanks, I see them.", "timestamp": 1765000001, "done": True, "model": "m1",
             "modelName": "Model One", "modelIdx": 0}
    return {"id": chat_id, "user_id": "u1", "title": title,
            "chat": {"title": title, "models": ["m1"], "params": {},
                     "history": {"messages": {user["id"]: user, reply["id"]: reply}, "currentId": reply["id"]},
                     "messages": [], "tags": [], "timestamp": 1765000000000}}


def rss_kib(pid, key="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def run(program, url, work, title, seconds, display, shot=None, scale=1.0):
    admin(url, "/__admin/log/clear", {})
    home = os.path.join(work, title + str(time.monotonic_ns()))
    os.makedirs(home)
    config = os.path.join(home, "config.json")
    with open(config, "w") as f:
        f.write('{"server_url": "%s", "email": "ann@example.com", "token": "T", "check_updates": false,'
                ' "notify_when_done": false, "ui_scale": %g}' % (url, scale))
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display, "LANG": "C.UTF-8",
           "LIBGL_ALWAYS_SOFTWARE": "1", "CORVANE_SEASON": "off", "HOME": home, "CORVANE_CONFIG": config,
           "XDG_CONFIG_HOME": home + "/c", "XDG_DATA_HOME": home + "/d", "XDG_STATE_HOME": home + "/s",
           "XDG_CACHE_HOME": home + "/k"}
    log = open(os.path.join(home, "stderr.txt"), "w")
    proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    xenv = dict(os.environ, DISPLAY=display)
    peak = 0

    def sample():
        nonlocal peak
        peak = max(peak, rss_kib(proc.pid))

    def xdo(*args):
        subprocess.run(["xdotool"] + list(args), env=xenv, check=False, stdout=subprocess.DEVNULL)

    try:
        if not wait_for(lambda: signed_in(url), 60, 0.05):
            raise RuntimeError("the client did not sign in")
        window = []
        for _ in range(300):
            window = subprocess.run(["xdotool", "search", "--name", "^Corvane$"], env=xenv,
                                    capture_output=True, text=True).stdout.split()
            if window:
                break
            time.sleep(0.1)
        time.sleep(2)
        settled = rss_kib(proc.pid)
        xdo("windowfocus", window[0])
        xdo("key", "ctrl+k")
        time.sleep(0.5)
        xdo("type", "--delay", "20", title)
        time.sleep(0.8)
        xdo("key", "Return")
        start = time.monotonic()
        paged = False
        while time.monotonic() - start < seconds:
            sample()
            if not paged and time.monotonic() - start > seconds / 3:
                # Through the whole message and back: every picture is drawn at least once.
                xdo("mousemove", "--window", window[0], "700", "400")
                for _ in range(30):
                    xdo("click", "5")
                    sample()
                    time.sleep(0.1)
                for _ in range(30):
                    xdo("click", "4")
                    sample()
                    time.sleep(0.1)
                paged = True
            time.sleep(0.05)
        if shot:
            screenshot(display, shot)
        return {"before_open_mib": settled / 1024, "peak_mib": peak / 1024,
                "end_mib": rss_kib(proc.pid) / 1024, "hwm_mib": rss_kib(proc.pid, "VmHWM") / 1024}
    finally:
        end_process(proc)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--client", default=os.path.join(ROOT, "build", "src", "corvane"))
    parser.add_argument("--kind", default="both", choices=["svg", "png", "both"])
    parser.add_argument("--seconds", type=float, default=40)
    parser.add_argument("--shot", help="a PNG of the window with the pictures shown")
    parser.add_argument("--scale", type=float, default=1.0, help="the window's zoom (2: every picture at twice the pixels)")
    args = parser.parse_args()
    if not os.path.exists(args.client):
        sys.exit("%s: %s is not built" % (NAME, args.client))
    if not shutil.which("xdotool"):
        sys.exit("%s: needs xdotool" % NAME)
    xvfb, display = start_display(NAME)
    kinds = ["svg", "png"] if args.kind == "both" else [args.kind]
    files = []
    chats = [chat("plain", "Plain", None)]
    for kind in kinds:
        body = SVG if kind == "svg" else black_png()
        ctype = "image/svg+xml" if kind == "svg" else "image/png"
        images = []
        for i in range(20):
            fid = "%s%d" % (kind, i)
            files.append({"id": fid, "user_id": "u1", "filename": fid + "." + kind, "content_type": ctype,
                          "content_base64": base64.b64encode(body).decode()})
            images.append({"type": "image", "url": "/api/v1/files/" + fid})
        chats.append(chat("pics-" + kind, "Pictures " + kind.upper(), images))
    server, url = start_server(chats, NAME)
    admin(url, "/__admin/seed", {"users": [{"id": "u1", "email": "ann@example.com", "password": "pw", "name": "Ann",
                                            "role": "admin", "token": "T"}],
                                 "models": [{"id": "m1", "name": "Model One"}], "chats": chats, "files": files})
    work = tempfile.mkdtemp(prefix="corvane-picture-chat-")
    print("load average before: %.1f %.1f %.1f" % os.getloadavg())
    try:
        plain = run(args.client, url, work, "Plain", args.seconds, display, scale=args.scale)
        print("Plain:", {k: round(v, 1) for k, v in plain.items()})
        for kind in kinds:
            shot = args.shot and args.shot.replace(".png", "-%s.png" % kind)
            got = run(args.client, url, work, "Pictures " + kind.upper(), args.seconds, display, shot, args.scale)
            print("Pictures %s:" % kind.upper(), {k: round(v, 1) for k, v in got.items()},
                  "over plain: %+.1f MB" % ((got["peak_mib"] - plain["peak_mib"]) * 1.048576))
    finally:
        end_run(server, xvfb, work)
    print("load average after: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
