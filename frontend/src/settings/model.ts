// What the settings and extension pages compute without touching the page. Pure: no DOM.

import type { Config, Info } from '../types.ts';

// The stored value of a number field: the typed text rounded (0 when it is not a number) and held
// within [min, max].
export function clampNumber(text: string, min: number, max: number): number {
  const n = Number(text.trim());
  const v = Number.isFinite(n) ? Math.round(n) : 0;
  return Math.min(max, Math.max(min, v));
}

// Whether the page holds changes the program has not got: the edit copy differs from the held
// configuration, or the autostart switch was moved away from its state at opening.
export function unsaved(edit: Partial<Config>, held: Partial<Config> | null, autostartAtOpen: boolean, autostartChoice: boolean | undefined): boolean {
  if (JSON.stringify(edit) !== JSON.stringify(held ?? {})) return true;
  return autostartChoice !== undefined && autostartChoice !== autostartAtOpen;
}

export function langChanged(edit: Partial<Config>, held: Partial<Config> | null): boolean {
  return (edit.lang ?? '') !== (held?.lang ?? '');
}

// The browsers of the extension status list, in order, with the names shown (a key for the
// dictionary when the name is translated).
export const BROWSERS = [
  { key: 'chrome', name: 'Google Chrome' },
  { key: 'edge', name: 'Microsoft Edge' },
  { key: 'opera', name: 'Opera' },
  { key: 'yandex', name: '', dictKey: 'ext.yandex' },
  { key: 'firefox', name: 'Mozilla Firefox' },
] as const;

export type BrowserKey = (typeof BROWSERS)[number]['key'];

// An extension is online when its last contact is less than this many seconds old.
export const ONLINE_SECONDS = 600;

export type ExtState = { kind: 'online' } | { kind: 'seen'; at: number } | { kind: 'never' };

export function extState(seen: Info['seen'] | null | undefined, key: string, nowSeconds: number): ExtState {
  const at = seen?.[key];
  if (typeof at !== 'number' || !Number.isFinite(at) || at <= 0) return { kind: 'never' };
  return nowSeconds - at < ONLINE_SECONDS ? { kind: 'online' } : { kind: 'seen', at };
}

// The extension files inside the extensions folder, joined with the folder's own separator: a
// backslash for a Windows path, a slash otherwise.
export function extPaths(dir: string): { chromium: string; firefox: string } {
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
  const base = dir.endsWith(sep) ? dir.slice(0, -1) : dir;
  return { chromium: `${base}${sep}chrome`, firefox: `${base}${sep}ostrel-download-manager-firefox.xpi` };
}

// The about box's lines from `Info` (null when it failed).
export function aboutFacts(info: Info | null): { version: string; build: string; built: string | null; dataDir: string } {
  const dash = (s: string | undefined): string => (s ? s : '—');
  return {
    version: dash(info?.version),
    build: dash(info?.build),
    built: info?.buildTime ? info.buildTime.replace('T', ' ') : null,
    dataDir: info?.dataDir ?? '',
  };
}
