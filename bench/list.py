#!/usr/bin/env python3
"""What a long list costs while one download runs: ostreldm's CPU, the bytes it writes and the
bytes of its live event stream, with 0, 5,000 and 50,000 finished downloads in the list. Not a
test; see bench/README.md ("A long list"). Usage: list.py OSTRELDM [SECONDS] [SIZES...]"""

import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from procstat import proc_cpu, proc_value

RATE = 1 << 20  # bytes a second from the throttled server, all connections together
PACE = threading.Lock()
NEXT = [0.0]
SIZE = 1 << 30  # the file it serves (never finished within a run)


class Throttled(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_GET(self):
        start, end = 0, SIZE - 1
        m = re.match(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if m:
            start = int(m.group(1))
            if m.group(2):
                end = min(int(m.group(2)), SIZE - 1)
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{end}/{SIZE}")
        else:
            self.send_response(200)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        self.send_header("ETag", '"bench"')
        self.end_headers()
        left = end - start + 1
        chunk = b"\0" * 16384
        try:
            while left > 0:
                n = min(left, len(chunk))
                with PACE:
                    due = NEXT[0] = max(NEXT[0], time.monotonic()) + n / RATE
                pause = due - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
                self.wfile.write(chunk[:n])
                left -= n
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_HEAD = do_GET


def serve():
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Throttled)
    srv.daemon_threads = True
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv


def finished_list(n, folder):
    items = []
    for i in range(n):
        items.append({
            "id": f"{i + 1:012x}", "kind": "http", "url": f"http://files.example/archive/file-{i}.zip",
            "name": f"file-{i}.zip", "dir": folder, "size": 10_000_000 + i, "done": 10_000_000 + i,
            "status": "done", "added": 1_700_000_000 + i, "finished": 1_700_000_100 + i,
            "resumable": True, "probed": True, "category": "archive", "elapsed": 12,
            "segments": [{"s": k * 1_250_000, "e": (k + 1) * 1_250_000 if k < 7 else 10_000_000 + i,
                          "d": 1_250_000 if k < 7 else 1_250_000 + i} for k in range(8)],
        })
    return {"items": items}


def stream_bytes(base, token, seconds, out):
    host, port = base.rsplit("/", 1)[1].split(":")
    total = 0
    end = time.monotonic() + seconds
    with socket.create_connection((host, int(port))) as s:
        s.sendall(f"GET /api/events HTTP/1.1\r\nHost: {host}:{port}\r\nX-Ostrel-Token: {token}\r\n\r\n".encode())
        s.settimeout(0.2)
        while time.monotonic() < end:
            try:
                b = s.recv(65536)
            except socket.timeout:
                continue
            if not b:
                break
            total += len(b)
    out["bytes"] = total


def one(exe, n, seconds, srv):
    work = tempfile.mkdtemp(prefix="ostrel-list-bench-")
    try:
        data = os.path.join(work, "cfg", "Ostrel Download Manager")
        out = os.path.join(work, "out")
        os.makedirs(data)
        os.makedirs(out)
        with open(os.path.join(data, "config.json"), "w") as f:
            json.dump({"downloadDir": out, "notify": False}, f)
        if n:
            with open(os.path.join(data, "downloads.json"), "w") as f:
                json.dump(finished_list(n, out), f, indent=2)
        url = f"http://127.0.0.1:{srv.server_address[1]}/big.bin"
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "cfg"))
        p = subprocess.Popen([exe, "--headless", "--web=0", url], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        base = token = None
        for line in p.stderr:
            m = re.search(r"(http://127\.0\.0\.1:\d+)/#token=([0-9a-f]+)", line)
            if m:
                base, token = m.group(1), m.group(2)
                break
        threading.Thread(target=lambda: p.stderr.read(), daemon=True).start()
        if not base:
            raise SystemExit("ostreldm did not say where its pages are")
        time.sleep(4)  # past the start, the probe and the first saves
        stream = {}
        t = threading.Thread(target=stream_bytes, args=(base, token, seconds, stream))
        cpu0, w0, t0 = proc_cpu(p.pid), proc_value(p.pid, "io", "write_bytes:"), time.monotonic()
        t.start()
        t.join()
        cpu1, w1, t1 = proc_cpu(p.pid), proc_value(p.pid, "io", "write_bytes:"), time.monotonic()
        t_list = time.monotonic()
        req = urllib.request.Request(base + "/api/call/List", method="POST", data=b"[]",
                                     headers={"X-Ostrel-Token": token, "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            listed = len(r.read())
        t_list = time.monotonic() - t_list
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=60)
        span = t1 - t0
        return {"n": n, "cpu_ms_per_s": 1000 * (cpu1 - cpu0) / span, "written_kb_per_s": (w1 - w0) / span / 1000,
                "stream_kb_per_s": stream.get("bytes", 0) / span / 1000, "list_mb": listed / 1e6,
                "list_ms": 1000 * t_list}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    exe = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    sizes = [int(s) for s in sys.argv[3:]] or [0, 5000, 50000]
    srv = serve()
    rows = [one(exe, n, seconds, srv) for n in sizes]
    base = rows[0] if rows[0]["n"] == 0 else None
    print(f"{'list':>7} {'CPU ms/s':>9} {'written KB/s':>13} {'live KB/s':>10} {'List MB':>8} {'List ms':>8}")
    for r in rows:
        extra = ""
        if base and r is not base:
            extra = (f"   over one alone: {r['cpu_ms_per_s'] - base['cpu_ms_per_s']:+.1f} ms/s CPU,"
                     f" {r['written_kb_per_s'] - base['written_kb_per_s']:+.1f} KB/s written")
        print(f"{r['n']:>7} {r['cpu_ms_per_s']:>9.1f} {r['written_kb_per_s']:>13.1f} {r['stream_kb_per_s']:>10.2f}"
              f" {r['list_mb']:>8.2f} {r['list_ms']:>8.0f}{extra}")


if __name__ == "__main__":
    main()
