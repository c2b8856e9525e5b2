#!/usr/bin/python3
"""Writes a v1-only torrent of one file for the BitTorrent benchmark (bench/torrent.sh).

Usage: torrent_make.py DATA_FILE TRACKER_URL OUT.torrent [PIECE_KIB]
Uses python3-libtorrent (Debian's python3 is needed: the module is installed for it).
Prints the info-hash.
"""

import os
import sys

import libtorrent as lt


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    data, tracker, out = sys.argv[1:4]
    piece = int(sys.argv[4]) * 1024 if len(sys.argv) == 5 and int(sys.argv[4]) > 0 else 0
    fs = lt.file_storage()
    lt.add_files(fs, data)
    ct = lt.create_torrent(fs, piece, flags=lt.create_torrent.v1_only)
    ct.add_tracker(tracker)
    ct.set_creator("ostrel bench")
    lt.set_piece_hashes(ct, os.path.dirname(os.path.abspath(data)))
    with open(out, "wb") as f:
        f.write(lt.bencode(ct.generate()))
    ti = lt.torrent_info(out)
    print(str(ti.info_hashes().v1), ti.piece_length(), ti.num_pieces())


if __name__ == "__main__":
    main()
