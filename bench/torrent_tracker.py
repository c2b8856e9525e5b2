#!/usr/bin/env python3
"""A minimal HTTP BitTorrent tracker for the loopback benchmark (bench/torrent.sh).

Answers GET /announce with the other peers that announced the same info-hash (compact form,
address taken from the connection, port from the query), forgets a peer on event=stopped or
when it has not announced for --expire seconds. libtorrent re-announces at most every 5 minutes
whatever interval the tracker asks for, so the default keeps a quiet seeder for an hour. Any
info-hash is accepted. One line per announce goes to --log.
"""

import argparse
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote_to_bytes, urlsplit


def bencode(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, str):
        v = v.encode()
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, list):
        return b"l" + b"".join(bencode(x) for x in v) + b"e"
    if isinstance(v, dict):
        items = sorted((k.encode() if isinstance(k, str) else k, x) for k, x in v.items())
        return b"d" + b"".join(bencode(k) + bencode(x) for k, x in items) + b"e"
    raise TypeError(type(v))


def raw_query(query):
    """The query's parameters as bytes: info_hash and peer_id are binary."""
    out = {}
    for part in query.split("&"):
        if not part:
            continue
        k, _, v = part.partition("=")
        out[k] = unquote_to_bytes(v.replace("+", " "))
    return out


class Swarms:
    def __init__(self, expire):
        self.expire = expire
        self.lock = threading.Lock()
        self.peers = {}  # info-hash -> {(ip, port): (last announce, left)}

    def announce(self, ih, ip, port, left, event):
        now = time.monotonic()
        with self.lock:
            swarm = self.peers.setdefault(ih, {})
            for key in [k for k, (t, _) in swarm.items() if now - t > self.expire]:
                del swarm[key]
            if event == "stopped":
                swarm.pop((ip, port), None)
                return []
            swarm[(ip, port)] = (now, left)
            others = [k for k in swarm if k != (ip, port)]
            # A seeder needs no other seeders.
            if left == 0:
                others = [k for k in others if swarm[k][1] != 0]
            return others


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--interval", type=int, default=30)
    ap.add_argument("--expire", type=int, default=3600)
    ap.add_argument("--log", default=None)
    args = ap.parse_args()
    swarms = Swarms(args.expire)
    log = open(args.log, "a", buffering=1) if args.log else sys.stderr

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *a):
            pass

        def reply(self, code, body):
            self.send_response(code)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            url = urlsplit(self.path)
            if url.path != "/announce":
                self.reply(404, bencode({"failure reason": "not found"}))
                return
            q = raw_query(url.query)
            text = {k: v.decode("latin-1") for k, v in q.items() if k != "info_hash" and k != "peer_id"}
            ih = q.get("info_hash", b"")
            try:
                port = int(text.get("port", ""))
                left = int(text.get("left", "-1"))
            except ValueError:
                port = 0
                left = -1
            if len(ih) != 20 or not 0 < port < 65536:
                self.reply(200, bencode({"failure reason": "bad announce"}))
                return
            ip = self.client_address[0]
            event = text.get("event", "")
            others = swarms.announce(ih, ip, port, left, event)
            compact = b"".join(socket.inet_aton(h) + p.to_bytes(2, "big") for h, p in others)
            log.write(f"{time.time():.3f} {ih.hex()} {ip}:{port} left={left} "
                      f"event={event or '-'} -> {' '.join(f'{h}:{p}' for h, p in others) or '-'}\n")
            self.reply(200, bencode({
                "interval": args.interval,
                "min interval": min(5, args.interval),
                "complete": 0,
                "incomplete": 0,
                "peers": compact,
            }))

    ThreadingHTTPServer.daemon_threads = True
    srv = ThreadingHTTPServer((args.host, args.port), Handler)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
