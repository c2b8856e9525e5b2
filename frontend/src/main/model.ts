// The download table's derived view: queue numbers, the status and category chips with their
// counts, and the displayed rows (filtered and sorted). Pure: no DOM.

import { CATEGORIES, category, type Category } from '../categories.ts';
import { locale } from '../i18n/index.ts';
import { STATUSES, statusRank } from '../status.ts';
import type { View } from '../types.ts';
import { count, newTally, type Tally } from './stats.ts';

export type ColumnKey = 'no' | 'name' | 'size' | 'done' | 'left' | 'progress' | 'speed' | 'eta' | 'status' | 'added';
export type StatusFilter = 'all' | 'active' | 'waiting' | 'done' | 'error';
export type Dir = 1 | -1;

export interface Column {
  key: ColumnKey;
  label: string;
  // The width in px; for the name, the least width (it takes the free width).
  px: number;
  right: boolean;
}

export const COLUMNS: readonly Column[] = [
  { key: 'no', label: 'col.no', px: 52, right: true },
  { key: 'name', label: 'col.name', px: 240, right: false },
  { key: 'size', label: 'col.size', px: 88, right: true },
  { key: 'done', label: 'col.done', px: 88, right: true },
  { key: 'left', label: 'col.left', px: 88, right: true },
  { key: 'progress', label: 'col.progress', px: 170, right: false },
  { key: 'speed', label: 'col.speed', px: 96, right: true },
  { key: 'eta', label: 'col.eta', px: 104, right: true },
  { key: 'status', label: 'col.status', px: 118, right: false },
  { key: 'added', label: 'col.added', px: 128, right: true },
];

// The expand button's column, before the others.
export const EXPAND_PX = 30;

// When the table is narrower than all columns need, columns give way in this order, first to
// last: Added (the least needed while downloading), Downloaded (Size and Remaining tell it),
// Remaining, the queue number, Time left, Speed, Size, Progress. The name and the status never
// give way: below their width the table scrolls sideways.
export const GIVE_WAY: readonly ColumnKey[] = ['added', 'done', 'left', 'no', 'eta', 'speed', 'size', 'progress'];

export interface Fit {
  // The columns shown, in table order.
  keys: ColumnKey[];
  // Their grid template, the expand column first, and the least width they need.
  template: string;
  min: number;
}

// The columns that fit a table `width` px wide.
export function fitColumns(width: number): Fit {
  const gone = new Set<ColumnKey>();
  const need = (): number => COLUMNS.reduce((n, c) => n + (gone.has(c.key) ? 0 : c.px), EXPAND_PX);
  for (const k of GIVE_WAY) {
    if (need() <= width) break;
    gone.add(k);
  }
  const shown = COLUMNS.filter((c) => !gone.has(c.key));
  const template = [`${EXPAND_PX}px`, ...shown.map((c) => (c.key === 'name' ? `minmax(${c.px}px, 1fr)` : `${c.px}px`))].join(' ');
  return { keys: shown.map((c) => c.key), template, min: need() };
}

const KEYS = new Set<string>(COLUMNS.map((c) => c.key));

export function columnKey(s: string): ColumnKey {
  return KEYS.has(s) ? (s as ColumnKey) : 'no';
}

export const STATUS_FILTERS: readonly { key: StatusFilter; label: string; icon: string }[] = [
  { key: 'all', label: 'flt.all', icon: 'all' },
  { key: 'active', label: 'flt.active', icon: 'arrowDown' },
  { key: 'waiting', label: 'flt.waiting', icon: 'pause' },
  { key: 'done', label: 'flt.done', icon: 'check' },
  { key: 'error', label: 'flt.error', icon: 'info' },
];

export function passes(f: StatusFilter, status: string): boolean {
  switch (f) {
    case 'active':
      return status === 'active' || status === 'seeding';
    case 'waiting':
      return status === 'queued' || status === 'paused';
    case 'done':
      return status === 'done';
    case 'error':
      return status === 'error';
    default:
      return true;
  }
}

let names: { locale: string; c: Intl.Collator } | null = null;

// Names are ordered as people read them: "small (2)" before "small (10)", case and accents
// aside, by the rules of the interface language. One collator per language: making one costs
// far more than a comparison.
export function nameCollator(): Intl.Collator {
  const l = locale();
  if (names?.locale !== l) names = { locale: l, c: new Intl.Collator(l, { numeric: true, sensitivity: 'base' }) };
  return names.c;
}

// The sort value of a download in a column; `no` is its queue number. Names compare with
// `nameCollator`, every other value as a number.
export function sortValue(col: ColumnKey, v: View, no: number): number | string {
  switch (col) {
    case 'name':
      return v.name || '';
    case 'size':
      return v.size;
    case 'done':
      return v.done;
    case 'left':
      return v.size > 0 ? Math.max(0, v.size - v.done) : -1;
    case 'progress':
      if (v.status === 'done') return 100;
      return v.size > 0 ? (v.done / v.size) * 100 : -1;
    case 'speed':
      return v.speed;
    case 'eta':
      return v.eta < 0 ? Infinity : v.eta;
    case 'status':
      return statusRank(v.status);
    case 'added':
      return v.added;
    default:
      return no;
  }
}

// The direction a column starts in when it becomes the sort column.
export function firstDir(col: ColumnKey): Dir {
  return col === 'name' || col === 'no' ? 1 : -1;
}

export interface ViewState {
  sort: ColumnKey;
  dir: Dir;
  status: StatusFilter;
  category: Category | null;
  query: string;
}

export interface Chip {
  key: string;
  count: number;
}

export interface Derived {
  // The queue number (1-based position in the store's list) of each displayed download; null
  // when the downloads are shown as listed, each at its own position.
  no: readonly number[] | null;
  statusCounts: Chip[];
  // Categories that at least one download has, in category order.
  categoryCounts: Chip[];
  // The displayed downloads, filtered and sorted.
  shown: readonly View[];
  // The whole list's numbers for the summary and the brand line.
  tally: Tally;
}

export function matchesQuery(v: View, q: string): boolean {
  if (!q) return true;
  return (
    (v.name || '').toLowerCase().includes(q) ||
    (v.host || '').toLowerCase().includes(q) ||
    (v.url || '').toLowerCase().includes(q)
  );
}

export function derive(items: readonly View[], s: ViewState): Derived {
  // Downloads are counted per status and per category as given; the chips' counts follow from
  // those few counts, so each download is looked at once. States are counted by their rank (a
  // state the page does not know ranks last), in the tally that the summary and the brand line
  // are made from; the few distinct categories are kept in a short list.
  const tally = newTally();
  const byStatus = tally.byRank;
  const rawCats: string[] = [];
  const byRaw: number[] = [];
  const all = s.status === 'all' && !s.category && !s.query;
  const keep: number[] = [];
  for (let i = 0; i < items.length; i++) {
    const v = items[i]!;
    count(tally, v, statusRank(v.status));
    const raw = v.category;
    let at = rawCats.indexOf(raw);
    if (at < 0) {
      at = rawCats.push(raw) - 1;
      byRaw.push(0);
    }
    byRaw[at]!++;
    if (all) continue;
    if (!passes(s.status, v.status)) continue;
    if (s.category && category(raw) !== s.category) continue;
    if (!matchesQuery(v, s.query)) continue;
    keep.push(i);
  }
  const status = STATUS_FILTERS.map((f) => {
    let n = 0;
    for (let k = 0; k < byStatus.length; k++) if (byStatus[k] && passes(f.key, STATUSES[k] ?? '')) n += byStatus[k]!;
    return n;
  });
  const cats = new Map<Category, number>();
  for (let k = 0; k < rawCats.length; k++) {
    const c = category(rawCats[k]);
    cats.set(c, (cats.get(c) ?? 0) + byRaw[k]!);
  }
  const statusCounts = STATUS_FILTERS.map((f, k) => ({ key: f.key, count: status[k]! }));
  const categoryCounts = CATEGORIES.filter((c) => cats.has(c)).map((c) => ({ key: c, count: cats.get(c)! }));
  // Shown as listed: the list itself, with no copies made.
  if (all && s.sort === 'no' && s.dir === 1) return { statusCounts, categoryCounts, no: null, shown: items, tally };
  if (all) for (let i = 0; i < items.length; i++) keep.push(i);
  if (s.sort !== 'no' || s.dir !== 1) {
    // Each key is computed once, kept by the download's position.
    const keys: Array<number | string> = new Array<number | string>(items.length);
    for (const i of keep) keys[i] = sortValue(s.sort, items[i]!, i + 1);
    if (s.sort === 'name') {
      const cmp = nameCollator().compare;
      keep.sort((a, b) => cmp(keys[a] as string, keys[b] as string) * s.dir || a - b);
    } else {
      keep.sort((a, b) => {
        const x = keys[a]!;
        const y = keys[b]!;
        if (x < y) return -s.dir;
        if (x > y) return s.dir;
        return a - b;
      });
    }
  }
  return {
    statusCounts,
    categoryCounts,
    no: keep.map((i) => i + 1),
    shown: keep.map((i) => items[i]!),
    tally,
  };
}

// Clicking a column header: the sort column flips, another column starts in its first direction.
export function clickHeader(s: Pick<ViewState, 'sort' | 'dir'>, col: ColumnKey): { sort: ColumnKey; dir: Dir } {
  if (s.sort === col) return { sort: col, dir: s.dir === 1 ? -1 : 1 };
  return { sort: col, dir: firstDir(col) };
}

// Clicking a status chip clears the category; a category chip resets the status filter and
// toggles itself.
export function clickStatusChip(f: StatusFilter): Pick<ViewState, 'status' | 'category'> {
  return { status: f, category: null };
}

export function clickCategoryChip(cur: Category | null, c: Category): Pick<ViewState, 'status' | 'category'> {
  return { status: 'all', category: cur === c ? null : c };
}
