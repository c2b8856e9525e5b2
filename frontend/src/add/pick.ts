// Choosing a torrent file. The desktop asks the program (PickTorrent: its own file dialog); a
// browser tab uses the browser's file input and sends the bytes to the program's torrent reader.
// Resolves with the file, or null when the user cancelled; fails with the program's error.

import { api } from '../api.ts';
import * as host from '../host.ts';
import type { TorrentFile } from '../types.ts';

// The largest file the program reads as a torrent (ReadTorrent refuses bigger ones alike).
const MAX_TORRENT = 64 << 20;
const NOT_TORRENT = 'это не торрент-файл';

let input: HTMLInputElement | null = null;

export function toBase64(bytes: Uint8Array): string {
  let s = '';
  for (let at = 0; at < bytes.length; at += 0x8000) {
    s += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  }
  return btoa(s);
}

// Reads a picked file into a TorrentFile with the program's summary.
export async function readPicked(file: Blob): Promise<TorrentFile> {
  if (file.size > MAX_TORRENT) throw new Error(NOT_TORRENT);
  const data = toBase64(new Uint8Array(await file.arrayBuffer()));
  return { data, info: await api.InspectTorrent(data) };
}

function pickInTab(): Promise<Blob | null> {
  return new Promise((resolve) => {
    // One input for the page, kept out of sight: a cancelled choice may never tell.
    if (!input) {
      input = document.createElement('input');
      input.type = 'file';
      input.accept = '.torrent,application/x-bittorrent';
      input.id = 'torrent-input';
      input.hidden = true;
      document.body.append(input);
    }
    const el = input;
    el.value = '';
    const done = (f: Blob | null): void => {
      el.onchange = null;
      el.oncancel = null;
      resolve(f);
    };
    el.onchange = () => done(el.files?.[0] ?? null);
    el.oncancel = () => done(null);
    el.click();
  });
}

export async function pickTorrent(): Promise<TorrentFile | null> {
  if (host.where() !== 'tab') return api.PickTorrent();
  const f = await pickInTab();
  return f ? readPicked(f) : null;
}
