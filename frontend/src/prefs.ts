// The main window's small preferences in the page's local storage, as JSON. A missing or
// unreadable value gives the default; a failed write is ignored.

export interface SortPref {
  col: string;
  dir: 'asc' | 'desc';
}

const SORT_KEY = 'ostreldm.sort';
const PERIOD_KEY = 'ostreldm.period';
export const DEFAULT_SORT: SortPref = { col: 'no', dir: 'asc' };
export const DEFAULT_PERIOD = 300;

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem'>;

function store(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

function read(key: string, s: Storage | undefined): unknown {
  try {
    const raw = s?.getItem(key);
    return raw == null ? undefined : JSON.parse(raw);
  } catch {
    return undefined;
  }
}

function write(key: string, value: unknown, s: Storage | undefined): void {
  try {
    s?.setItem(key, JSON.stringify(value));
  } catch {
    // Storage full or refused.
  }
}

// Reads the storage once: the first read of a page's storage loads it (a wait on the browser),
// so the start does it while its first calls are on their way.
export function openPrefs(s: Storage | undefined = store()): void {
  read(SORT_KEY, s);
}

export function getSort(s: Storage | undefined = store()): SortPref {
  const v = read(SORT_KEY, s) as Partial<SortPref> | undefined;
  if (!v || typeof v !== 'object' || typeof v.col !== 'string' || !v.col) return { ...DEFAULT_SORT };
  return { col: v.col, dir: v.dir === 'desc' ? 'desc' : 'asc' };
}

export function setSort(v: SortPref, s: Storage | undefined = store()): void {
  write(SORT_KEY, v, s);
}

export function getPeriod(s: Storage | undefined = store()): number {
  const v = read(PERIOD_KEY, s);
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : DEFAULT_PERIOD;
}

export function setPeriod(v: number, s: Storage | undefined = store()): void {
  write(PERIOD_KEY, v, s);
}
