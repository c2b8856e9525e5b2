#!/usr/bin/env python3
"""qbittorrent-nox as a loopback peer for the BitTorrent benchmark (bench/torrent.sh).

  profile DIR --port P --webui W [--save DIR] [--utp]    write DIR's qBittorrent.conf
        [--disk-io Default|MMap|Posix]
  add --webui W --torrent T --save DIR [--wait-seeding]  add a torrent to a running client
  leech --profile DIR --webui W --torrent T --save DIR   start qbittorrent-nox, download T,
        [--magnet LINK] [--tracker-log F --port P]       stop it, print the measurements
        [--timeout S] [--result FILE] [--log FILE]

The profile listens on 127.0.0.1 only (interface lo), with DHT, local peer discovery, peer
exchange and port forwarding off, several connections per IP allowed (every peer is 127.0.0.1),
TCP only unless --utp, no queueing, the WebUI on 127.0.0.1 without a password for localhost, and
the WebUI's figures refreshed every 100 ms instead of 1.5 s.

`leech` measures the client from the moment it starts it. It counts the download as done at the
first of: the tracker's log (--tracker-log, written by torrent_tracker.py) showing this client's
"completed" announce (libtorrent sends it once every piece has passed its hash check), or a WebUI
answer with progress 1 (polled every 50 ms). At that moment it reads the process's CPU time
(user + system, /proc/PID/stat) and its peak resident memory (VmHWM, /proc/PID/status); then it
asks the client to quit, waits for it and records the whole lifetime's figures as well (wait4:
exit_wall, exit_cpu, exit_rss_kib). One JSON object goes to --result and to stdout.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
import uuid

from procstat import proc_cpu, proc_value



def write_profile(a):
    save = a.save or os.path.join(a.dir, "downloads")
    conf_dir = os.path.join(a.dir, "qBittorrent", "config")
    os.makedirs(conf_dir, exist_ok=True)
    os.makedirs(save, exist_ok=True)
    lines = [
        "[LegalNotice]",
        "Accepted=true",
        "",
        "[BitTorrent]",
        f"Session\\Port={a.port}",
        "Session\\Interface=lo",
        "Session\\InterfaceName=lo",
        "Session\\InterfaceAddress=127.0.0.1",
        "Session\\DHTEnabled=false",
        "Session\\LSDEnabled=false",
        "Session\\PeXEnabled=false",
        f"Session\\BTProtocol={'Both' if a.utp else 'TCP'}",
        "Session\\MultiConnectionsPerIp=true",
        "Session\\QueueingSystemEnabled=false",
        "Session\\AddTorrentPaused=false",
        "Session\\AnonymousModeEnabled=false",
        f"Session\\DefaultSavePath={save}",
        "Session\\TempPathEnabled=false",
        f"Session\\DiskIOType={a.disk_io}",
        # How often the client refreshes the figures the WebUI shows (default 1500 ms).
        "Session\\RefreshInterval=100",
        "",
        "[Network]",
        "PortForwardingEnabled=false",
        "",
        "[Meta]",
        "MigrationVersion=4",
        "",
        "[Preferences]",
        "WebUI\\Address=127.0.0.1",
        f"WebUI\\Port={a.webui}",
        "WebUI\\LocalHostAuth=false",
        "WebUI\\CSRFProtection=false",
        "WebUI\\HostHeaderValidation=false",
        "WebUI\\UseUPnP=false",
        "",
    ]
    with open(os.path.join(conf_dir, "qBittorrent.conf"), "w") as f:
        f.write("\n".join(lines))


def api(webui, path, fields=None, files=None, timeout=5):
    """POSTs fields (multipart when there are files) or GETs; returns the body."""
    url = f"http://127.0.0.1:{webui}/api/v2/{path}"
    data = None
    headers = {}
    if files:
        boundary = uuid.uuid4().hex
        parts = []
        for k, v in (fields or {}).items():
            parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n{v}\r\n'.encode())
        for k, (name, content) in files.items():
            parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{k}"; filename="{name}"\r\n'
                         f"Content-Type: application/x-bittorrent\r\n\r\n".encode() + content + b"\r\n")
        parts.append(f"--{boundary}--\r\n".encode())
        data = b"".join(parts)
        headers["Content-Type"] = f"multipart/form-data; boundary={boundary}"
    elif fields is not None:
        data = urllib.parse.urlencode(fields).encode()
    req = urllib.request.Request(url, data=data, headers=headers)
    with urllib.request.urlopen(req, timeout=timeout) as r:
        return r.read()


def wait_webui(webui, proc=None, limit=30):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if proc is not None and proc.poll() is not None:
            raise SystemExit(f"qbittorrent-nox ended early with status {proc.returncode}")
        try:
            api(webui, "app/version", timeout=1)
            return
        except OSError:  # URLError and connection errors
            time.sleep(0.05)
    raise SystemExit(f"no WebUI on port {webui} after {limit} s")


def info_hash(torrent):
    """The v1 info-hash of a torrent file: SHA-1 of its info dictionary's bytes."""
    data = open(torrent, "rb").read()

    def skip(i):  # index just past the bencoded value at i
        c = data[i:i + 1]
        if c == b"i":
            return data.index(b"e", i) + 1
        if c in (b"l", b"d"):
            i += 1
            while data[i:i + 1] != b"e":
                i = skip(i)
            return i + 1
        colon = data.index(b":", i)
        return colon + 1 + int(data[i:colon])

    i = 1
    while data[i:i + 1] != b"e":
        key_end = skip(i)
        key = data[data.index(b":", i) + 1:key_end]
        val_end = skip(key_end)
        if key == b"info":
            return hashlib.sha1(data[key_end:val_end]).hexdigest()
        i = val_end
    raise SystemExit(f"{torrent}: no info dictionary")


def add(webui, torrent, save, magnet=None):
    """Adds the torrent file, or the magnet link when one is given (the torrent file then only
    names the info-hash); returns the info-hash."""
    fields = {"savepath": save, "paused": "false", "contentLayout": "Original"}
    if magnet:
        r = api(webui, "torrents/add", fields=dict(fields, urls=magnet))
    else:
        with open(torrent, "rb") as f:
            content = f.read()
        r = api(webui, "torrents/add", fields=fields,
                files={"torrents": (os.path.basename(torrent), content)})
    if r.strip() != b"Ok.":
        raise SystemExit(f"adding {torrent}: {r!r}")
    return info_hash(torrent)


def torrent_info(webui, h):
    rows = json.loads(api(webui, f"torrents/info?hashes={h}"))
    return rows[0] if rows else None


def cmd_add(a):
    wait_webui(a.webui)
    h = add(a.webui, a.torrent, a.save)
    if a.wait_seeding:
        end = time.monotonic() + a.timeout
        while time.monotonic() < end:
            t = torrent_info(a.webui, h)
            if t and t["progress"] >= 1 and t["state"] in ("uploading", "stalledUP", "forcedUP", "queuedUP"):
                print(f"seeding {h} ({t['state']})")
                return
            time.sleep(0.2)
        raise SystemExit(f"{h} is not seeding after {a.timeout} s: {t}")
    print(h)


def tracker_done(path, h, port, since):
    """Whether the tracker's log has a completed announce of this client made after `since`."""
    try:
        with open(path) as f:
            return any(f" {h} " in line and line.split()[2].endswith(f":{port}") and "event=completed" in line
                       and float(line.split()[0]) >= since for line in f)
    except OSError:
        return False


def cmd_leech(a):
    out = {"ok": False}
    log = open(a.log, "w") if a.log else subprocess.DEVNULL
    t0 = time.monotonic()
    t0_epoch = time.time()
    proc = subprocess.Popen(["qbittorrent-nox", f"--profile={a.profile}"], stdin=subprocess.DEVNULL,
                            stdout=log, stderr=subprocess.STDOUT)
    try:
        wait_webui(a.webui, proc)
        out["webui_s"] = round(time.monotonic() - t0, 3)
        h = add(a.webui, a.torrent, a.save, a.magnet)
        out["added_s"] = round(time.monotonic() - t0, 3)
        end = t0 + a.timeout
        samples = []
        while True:
            now = time.monotonic()
            if now > end:
                out["note"] = f"timeout after {a.timeout} s"
                break
            if a.tracker_log and tracker_done(a.tracker_log, h, a.port, t0_epoch):
                out["wall"] = round(now - t0, 3)
                out["cpu"] = round(proc_cpu(proc.pid), 3)
                out["rss_kib"] = proc_value(proc.pid, "status", "VmHWM:")
                out["ok"] = True
                out["detected"] = "tracker"
                break
            t = torrent_info(a.webui, h)
            if t:
                done = int(t.get("completed", 0))
                if not samples or samples[-1][1] != done:
                    samples.append((round(now - t0, 2), done))
                if "first_byte_s" not in out and (done > 0 or t.get("downloaded", 0) > 0):
                    out["first_byte_s"] = round(now - t0, 3)
                if t["progress"] >= 1 and not t["state"].startswith("checking"):
                    out["wall"] = round(now - t0, 3)
                    out["cpu"] = round(proc_cpu(proc.pid), 3)
                    out["rss_kib"] = proc_value(proc.pid, "status", "VmHWM:")
                    out["ok"] = True
                    out["detected"] = "webui"
                    break
                if t["state"] in ("error", "missingFiles"):
                    out["note"] = f"state {t['state']}"
                    break
            time.sleep(0.05)
        out["progress"] = samples
    finally:
        t_stop = time.monotonic()
        try:
            api(a.webui, "app/shutdown", fields={}, timeout=2)
        except Exception:
            proc.terminate()
        ru = None
        limit = time.monotonic() + 30
        while ru is None and proc.returncode is None:
            pid, _, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                ru = usage
            elif time.monotonic() > limit:
                proc.kill()
                limit = float("inf")
            else:
                time.sleep(0.02)
        if ru is not None:
            out["exit_wall"] = round(time.monotonic() - t0, 3)
            out["stop_s"] = round(time.monotonic() - t_stop, 3)
            out["exit_cpu"] = round(ru.ru_utime + ru.ru_stime, 3)
            out["exit_rss_kib"] = ru.ru_maxrss
    text = json.dumps(out)
    if a.result:
        with open(a.result, "w") as f:
            f.write(text + "\n")
    print(text)
    return 0 if out["ok"] else 1


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("profile")
    p.add_argument("dir")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--webui", type=int, required=True)
    p.add_argument("--save")
    p.add_argument("--utp", action="store_true")
    p.add_argument("--disk-io", default="Default", choices=("Default", "MMap", "Posix"),
                   help="libtorrent's disk I/O: Default (memory-mapped files on Linux) or Posix (pread/pwrite)")
    p = sub.add_parser("add")
    p.add_argument("--webui", type=int, required=True)
    p.add_argument("--torrent", required=True)
    p.add_argument("--save", required=True)
    p.add_argument("--wait-seeding", action="store_true")
    p.add_argument("--timeout", type=float, default=120)
    p = sub.add_parser("leech")
    p.add_argument("--profile", required=True)
    p.add_argument("--webui", type=int, required=True)
    p.add_argument("--torrent", required=True)
    p.add_argument("--save", required=True)
    p.add_argument("--timeout", type=float, default=900)
    p.add_argument("--result")
    p.add_argument("--log")
    p.add_argument("--magnet", help="add this magnet link instead of the torrent file")
    p.add_argument("--tracker-log", help="also count the download done at the client's completed announce")
    p.add_argument("--port", type=int, default=0, help="the client's listening port (with --tracker-log)")
    a = ap.parse_args()
    if a.cmd == "profile":
        write_profile(a)
    elif a.cmd == "add":
        cmd_add(a)
    else:
        sys.exit(cmd_leech(a))


if __name__ == "__main__":
    main()
