// A small multi-file .torrent built in the test, with a web seed on the test's file server, so
// that no tracker, DHT or peer outside the machine is needed.

import { createHash } from 'node:crypto';

type B = number | string | Buffer | B[] | { [key: string]: B };

export function bencode(v: B): Buffer {
  if (typeof v === 'number') return Buffer.from(`i${Math.trunc(v)}e`);
  if (typeof v === 'string') v = Buffer.from(v);
  if (Buffer.isBuffer(v)) return Buffer.concat([Buffer.from(`${v.length}:`), v]);
  if (Array.isArray(v)) return Buffer.concat([Buffer.from('l'), ...v.map(bencode), Buffer.from('e')]);
  const keys = Object.keys(v).sort();
  return Buffer.concat([Buffer.from('d'), ...keys.flatMap((k) => [bencode(k), bencode(v[k]!)]), Buffer.from('e')]);
}

/** A torrent named `name` whose files have the given contents, seeded over HTTP from `webSeed`. */
export function makeTorrent(name: string, files: Array<{ path: string; data: Buffer }>, webSeed: string): Buffer {
  const pieceLength = 256 << 10;
  const all = Buffer.concat(files.map((f) => f.data));
  const pieces: Buffer[] = [];
  for (let at = 0; at < all.length; at += pieceLength) {
    pieces.push(createHash('sha1').update(all.subarray(at, at + pieceLength)).digest());
  }
  return bencode({
    'url-list': webSeed,
    info: {
      name,
      'piece length': pieceLength,
      pieces: Buffer.concat(pieces),
      files: files.map((f) => ({ length: f.data.length, path: f.path.split('/') })),
    },
  });
}
