#!/usr/bin/env python3
"""Follows ostreldm's download list for the BitTorrent benchmark (bench/torrent.sh).

  watch STATE OUT        every 0.2 s, when STATE ("downloads.json") has been rewritten, append
                         one JSON line to OUT: its modification time and, per download, kind,
                         name, status, done and size. Runs until killed.
  timeline OUT START     for a run started at epoch START: when the first bytes and the last
                         were saved, as seconds after START (ostreldm saves every 2 seconds).
  rate OUT LIMIT_KIB [N] the combined rate while every download of the list was running: from
                         the first snapshot in which each of them has bytes to the last one in
                         which none is complete yet, (sum of done) difference / time difference;
                         also the slowest and fastest step between snapshots in that window.
                         Fails unless the list holds N downloads (default 1). Prints one JSON
                         object.
"""

import json
import os
import sys
import time


def watch(state, out):
    last = None
    with open(out, "a", buffering=1) as f:
        while True:
            try:
                st = os.stat(state)
                key = (st.st_mtime_ns, st.st_size)
                if key != last:
                    with open(state) as s:
                        items = json.load(s).get("items", [])
                    last = key
                    f.write(json.dumps({
                        "t": st.st_mtime_ns / 1e9,
                        "items": [{k: it.get(k) for k in ("kind", "name", "status", "done", "size")}
                                  for it in items],
                    }) + "\n")
            except (OSError, ValueError):
                pass  # not there yet, or caught between write and rename
            time.sleep(0.2)


def load(out):
    snaps = []
    try:
        with open(out) as f:
            for line in f:
                try:
                    snaps.append(json.loads(line))
                except ValueError:
                    pass
    except OSError:
        pass
    return snaps


def timeline(out, start):
    snaps = load(out)
    first = next((s["t"] for s in snaps if any((i["done"] or 0) > 0 for i in s["items"])), None)
    last = next((s["t"] for s in snaps if s["items"] and all(i["status"] in ("done", "seeding") for i in s["items"])), None)
    rel = lambda t: "-" if t is None else f"{t - start:.1f}"
    print(f"first bytes saved at {rel(first)} s, finished saved at {rel(last)} s")


def rate(out, limit_kib, expect):
    snaps = [s for s in load(out) if s["items"]]
    res = {"ok": False}
    if not snaps:
        res["note"] = "no snapshots"
        print(json.dumps(res))
        return
    n = len(snaps[-1]["items"])
    res["downloads"] = n
    if n < expect:
        res["note"] = f"{n} download(s) in the list, {expect} expected"
        print(json.dumps(res))
        return
    def running(s):
        return len(s["items"]) == n and all((i["done"] or 0) > 0 for i in s["items"])
    def unfinished(s):
        return all(i["size"] is None or i["size"] < 0 or (i["done"] or 0) < i["size"] for i in s["items"])
    window = []
    for s in snaps:
        if running(s) and unfinished(s):
            window.append(s)
        elif window:
            break
    if len(window) < 2:
        res["note"] = f"downloads overlapped in {len(window)} snapshot(s)"
        print(json.dumps(res))
        return
    total = lambda s: sum(i["done"] for i in s["items"])
    a, b = window[0], window[-1]
    secs = b["t"] - a["t"]
    res["seconds"] = round(secs, 2)
    res["rate_kib"] = round((total(b) - total(a)) / secs / 1024, 1)
    res["each_kib"] = [round((y["done"] - x["done"]) / secs / 1024, 1) for x, y in zip(a["items"], b["items"])]
    res["kinds"] = [i["kind"] for i in a["items"]]
    steps = [(total(y) - total(x)) / (y["t"] - x["t"]) / 1024 for x, y in zip(window, window[1:]) if y["t"] > x["t"]]
    res["max_step_kib"] = round(max(steps), 1) if steps else None
    res["min_step_kib"] = round(min(steps), 1) if steps else None
    each = " + ".join(f"{k} {v / 1024:.1f}" for k, v in zip(res["kinds"], res["each_kib"]))
    res["text"] = f"both ran {secs:.0f} s: {res['rate_kib'] / 1024:.1f} MiB/s ({each})"
    if limit_kib > 0:
        res["ratio"] = round(res["rate_kib"] / limit_kib, 3)
        res["text"] += f", {res['ratio']:.2f} of the limit"
    if steps:
        res["text"] += f"; 2-s steps {min(steps) / 1024:.1f}..{max(steps) / 1024:.1f}"
    res["ok"] = True
    print(json.dumps(res))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "watch" and len(args) == 2:
        watch(*args)
    elif cmd == "timeline" and len(args) == 2:
        timeline(args[0], float(args[1]))
    elif cmd == "rate" and len(args) in (2, 3):
        rate(args[0], float(args[1]), int(args[2]) if len(args) == 3 else 1)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
