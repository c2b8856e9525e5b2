// What the shell's "command" event asks of the main window. Pure: the actions come in `Do`.

export interface Do {
  addLinks(text?: string): void;
  settings(tab: string): void;
  extensions(): void;
  expand(): void;
  closeDialogs(): void;
  debugBrowse(): void;
}

// A sample link the "open:add" command fills in.
export const SAMPLE_LINK = 'https://example.com/files/sample.iso';

export function runCommand(cmd: unknown, d: Do): void {
  if (typeof cmd !== 'string') return;
  if (cmd === 'add') return d.addLinks();
  if (cmd === 'extensions') return d.extensions();
  if (cmd === 'debug-browse') return d.debugBrowse();
  if (!cmd.startsWith('open:')) return;
  const word = cmd.slice(5);
  if (word === 'extensions') d.extensions();
  else if (word === 'about') d.settings('about');
  else if (word === 'add') d.addLinks(SAMPLE_LINK);
  else if (word === 'expand') d.expand();
  else if (word === 'close') d.closeDialogs();
  else if (word === 'settings') d.settings('general');
  else if (word.startsWith('settings:')) d.settings(word.slice(9));
}

// Dropped text that the add dialog takes: it begins with http:, https: or magnet:.
export function droppedLink(text: string): string | null {
  const s = text.trim();
  return /^(https?|magnet):/i.test(s) ? s : null;
}

export function isTorrentPath(p: string): boolean {
  return p.toLowerCase().endsWith('.torrent');
}

// The edge of the window within `band` px of the point, for resizing, or null.
export function edgeAt(x: number, y: number, w: number, hgt: number, band = 8): 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw' | null {
  const n = y < band;
  const s = y >= hgt - band;
  const west = x < band;
  const east = x >= w - band;
  const v = n ? 'n' : s ? 's' : '';
  const hz = west ? 'w' : east ? 'e' : '';
  const e = `${v}${hz}`;
  return e ? (e as 'n') : null;
}
