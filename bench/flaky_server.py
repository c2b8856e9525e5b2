#!/usr/bin/env python3
"""A deliberately unreliable HTTP/1.1 file server for the benchmark's scenario (e).

Serves one file with single-range support on 127.0.0.1. Faults are drawn from one random
generator seeded with --seed:

  * per request, --p-error: answered 503 or 429 (half each) with "Retry-After: 1", no body;
  * per MiB of body sent, --p-drop: the connection is cut at a random point of that MiB;
  * per MiB of body sent, --p-stall: the body stops for --stall seconds, then goes on; a
    fraction --p-long of the stalls lasts --long-stall seconds instead (longer than a client's
    no-data limit, so the client has to notice and reconnect).

Faults are drawn per MiB rather than per request so that a single-connection client meets as
many of them per GiB as a client with many connections. The sequence of draws is fixed by the
seed; which connection receives which fault depends on the order in which parallel requests
draw, so runs are comparable, not identical. The counts so far are appended to --log after
each request.
"""

import argparse
import os
import random
import re
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 1 << 20


def parse_range(header, size):
    """(start, end inclusive) for a single "bytes=" range, None to serve it all, "bad" for 416."""
    if not header:
        return None
    m = re.fullmatch(r"\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*", header)
    if not m or (m.group(1) == "" and m.group(2) == ""):
        return None  # several ranges or garbage: ignored, as servers may
    if m.group(1) == "":
        n = int(m.group(2))
        if n == 0:
            return "bad"
        return max(0, size - n), size - 1
    start = int(m.group(1))
    end = int(m.group(2)) if m.group(2) else size - 1
    if start >= size or end < start:
        return "bad"
    return start, min(end, size - 1)


class Fates:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.lock = threading.Lock()
        self.counts = {"requests": 0, "error": 0, "drop": 0, "stall": 0, "long-stall": 0}

    def request(self):
        """0 to serve the request, else the status code to answer with."""
        with self.lock:
            self.counts["requests"] += 1
            fail = self.rng.random() < self.args.p_error
            code = 503 if self.rng.random() < 0.5 else 429
            if fail:
                self.counts["error"] += 1
            return code if fail else 0

    def chunk(self):
        """The fault for the next MiB: (None|"drop"|"stall"|"long-stall", point in 0..1)."""
        a = self.args
        with self.lock:
            r = self.rng.random()
            point = self.rng.random()
            long_stall = self.rng.random() < a.p_long
            if r < a.p_drop:
                fault = "drop"
            elif r < a.p_drop + a.p_stall:
                fault = "long-stall" if long_stall else "stall"
            else:
                return None, point
            self.counts[fault] += 1
            return fault, point

    def log(self):
        if self.args.log:
            with self.lock:
                line = " ".join(f"{k}={v}" for k, v in self.counts.items())
            with open(self.args.log, "a") as f:
                f.write(line + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet
        pass

    def do_HEAD(self):
        self.serve(head=True)

    def do_GET(self):
        self.serve(head=False)

    def serve(self, head):
        srv = self.server
        if self.path.split("?")[0] != "/file.bin":
            self.send_error(404)
            return
        size = srv.size
        rng = parse_range(self.headers.get("Range"), size)
        if rng == "bad":
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{size}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        code = 0 if head else srv.fates.request()
        if code:
            self.send_response(code)
            self.send_header("Retry-After", "1")
            self.send_header("Content-Length", "0")
            self.end_headers()
            srv.fates.log()
            return
        start, end = rng if rng else (0, size - 1)
        length = end - start + 1
        self.send_response(206 if rng else 200)
        if rng:
            self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()
        if head:
            return
        self.wfile.flush()
        try:
            self.send_body(srv, start, length)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        srv.fates.log()

    def send_body(self, srv, start, length):
        sent = 0
        with open(srv.path, "rb") as f:
            while sent < length:
                n = min(CHUNK, length - sent)
                fault, point = srv.fates.chunk()
                cut = int(n * point)
                if fault in ("stall", "long-stall"):
                    if cut:
                        self.connection.sendfile(f, start + sent, cut)
                    time.sleep(srv.args.long_stall if fault == "long-stall" else srv.args.stall)
                    self.connection.sendfile(f, start + sent + cut, n - cut)
                elif fault == "drop":
                    if cut:
                        self.connection.sendfile(f, start + sent, cut)
                    self.close_connection = True
                    try:
                        self.connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                    return
                else:
                    self.connection.sendfile(f, start + sent, n)
                sent += n


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--file", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--p-error", type=float, default=0.05, help="per request")
    p.add_argument("--p-drop", type=float, default=0.004, help="per MiB")
    p.add_argument("--p-stall", type=float, default=0.002, help="per MiB")
    p.add_argument("--p-long", type=float, default=0.1)
    p.add_argument("--stall", type=float, default=2.0)
    p.add_argument("--long-stall", type=float, default=40.0)
    p.add_argument("--log", default="")
    args = p.parse_args()

    ThreadingHTTPServer.daemon_threads = True
    ThreadingHTTPServer.allow_reuse_address = True
    srv = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    srv.args = args
    srv.path = args.file
    srv.size = os.path.getsize(args.file)
    srv.fates = Fates(args)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
