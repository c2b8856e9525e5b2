// Numbers the main window shows about the whole list: the summary panel and its ring, the graph's
// data for a period, the brand line, and which toolbar and context-menu actions the selection
// allows. Pure: no DOM.

import { DASH, fmtDuration, fmtSize } from '../format.ts';
import { t } from '../i18n/index.ts';
import { STATUSES, statusRank } from '../status.ts';
import type { Point, Status, View } from '../types.ts';

export interface Summary {
  // Unfinished downloads (neither done nor seeding).
  unfinished: number;
  // Downloads running or waiting their turn (active or queued): the ring's downloads.
  running: number;
  // Of those, the ones whose size is not known yet.
  unknown: number;
  // Bytes of the running downloads of known size, and got of them.
  total: number;
  got: number;
  // Their speed.
  speed: number;
  // Percent 0..100 of got against total, 0 when no size is known.
  p: number;
  // Seconds left, or undefined when it cannot be told (no speed, or a size unknown).
  eta: number | undefined;
  active: number;
  waiting: number;
  done: number;
  errors: number;
}

// What the summary and the brand line are made of. The list's derivation gathers it in the same
// look at each download as its own counts (`count`), so the list is gone through once per tick.
export interface Tally {
  // Downloads per state, by `statusRank` (a state the page does not know counts last).
  byRank: number[];
  // Unfinished downloads (neither done nor seeding).
  unfinished: number;
  // Over running downloads (active or queued): how many of them have no known size; the bytes
  // of those whose size is known, got of them, and their speed. Paused downloads and those in
  // error are left out: they are not on their way.
  unknown: number;
  total: number;
  got: number;
  speed: number;
}

const RANK = Object.fromEntries(STATUSES.map((s, i) => [s, i])) as Record<Status, number>;

export function newTally(): Tally {
  return { byRank: new Array<number>(STATUSES.length + 1).fill(0), unfinished: 0, unknown: 0, total: 0, got: 0, speed: 0 };
}

// Adds the download `v`, whose state has the rank `rank`.
export function count(t: Tally, v: View, rank: number): void {
  t.byRank[rank]!++;
  if (rank === RANK.done || rank === RANK.seeding) return;
  t.unfinished++;
  if (rank !== RANK.active && rank !== RANK.queued) return;
  if (v.size > 0) {
    t.total += v.size;
    t.got += Math.min(v.done, v.size);
    t.speed += v.speed || 0;
  } else {
    t.unknown++;
  }
}

export function tally(items: readonly View[]): Tally {
  const t = newTally();
  for (const v of items) count(t, v, statusRank(v.status));
  return t;
}

export function summarize(t: Tally): Summary {
  const n = t.byRank;
  const s: Summary = {
    unfinished: t.unfinished, running: n[RANK.active]! + n[RANK.queued]!, unknown: t.unknown,
    total: t.total, got: t.got, speed: t.speed, p: 0, eta: undefined,
    active: n[RANK.active]!, waiting: n[RANK.queued]! + n[RANK.paused]!, done: n[RANK.done]!, errors: n[RANK.error]!,
  };
  s.p = s.total > 0 ? (s.got / s.total) * 100 : 0;
  const left = s.total - s.got;
  if (s.speed > 0 && left > 0 && !s.unknown) s.eta = Math.ceil(left / s.speed);
  return s;
}

export interface Ring {
  // The filled part, 0..100.
  fill: number;
  // The centre's text and the lines under the ring.
  centre: string;
  below: string;
}

// The progress ring: the percent of the running downloads whose size is known, the bytes left
// and the time to go; a running download of unknown size is stated as such, never counted as
// 0 %. With nothing running, the ring is empty and says why.
export function ring(s: Summary): Ring {
  if (!s.unfinished) return { fill: 0, centre: DASH, below: t('sum.allDone') };
  if (!s.running) return { fill: 0, centre: DASH, below: t('sum.nothingRunning') };
  if (s.total <= 0) return { fill: 0, centre: DASH, below: t('sum.sizeUnknown') };
  let below = t('sum.left', { size: fmtSize(s.total - s.got) });
  if (s.unknown) below += `\n${t('sum.plusUnknown', { n: s.unknown })}`;
  else if (s.eta !== undefined) below += `\n≈ ${fmtDuration(s.eta)}`;
  const fill = Math.max(0, Math.min(100, s.p));
  return { fill, centre: `${Math.round(fill)}%`, below };
}

export interface GraphFeed {
  points: Point[];
  from: number;
  to: number;
  step: number;
  peak: number;
}

// The graph's data for a period (seconds) from the speed history, averaged into buckets of
// max(1, round(period/300)) seconds.
export function feedGraph(history: readonly Point[], period: number, now = Date.now() / 1000): GraphFeed {
  const last = history.length ? history[history.length - 1]!.t : Math.floor(now);
  const from = last - period;
  const r = Math.max(1, Math.round(period / 300));
  const points: Point[] = [];
  // The history is in time order: the first point after `from` is found by halving.
  let start = 0;
  let end = history.length;
  while (start < end) {
    const mid = (start + end) >> 1;
    if (history[mid]!.t <= from) start = mid + 1;
    else end = mid;
  }
  if (r === 1) {
    for (let k = start; k < history.length; k++) points.push(history[k]!);
  } else {
    let cur: Point | null = null;
    for (let k = start; k < history.length; k++) {
      const p = history[k]!;
      const b = Math.floor(p.t / r) * r;
      if (!cur || cur.t !== b) {
        cur = { t: b, i: 0, o: 0 };
        points.push(cur);
      }
      cur.i += p.i;
      cur.o += p.o;
    }
    for (const p of points) {
      p.i /= r;
      p.o /= r;
    }
  }
  let peak = 0;
  for (const p of points) if (p.i > peak) peak = p.i;
  return { points, from, to: last + 1, step: r, peak };
}

// The brand status line: "active" count with the queued count, or the queued count, or idle.
export function brandLine(t: Tally): { key: 'active' | 'queued' | 'idle'; a: number; q: number } {
  const a = t.byRank[RANK.active]!;
  const q = t.byRank[RANK.queued]!;
  return { key: a > 0 ? 'active' : q > 0 ? 'queued' : 'idle', a, q };
}

export interface Allowed {
  resume: boolean;
  pause: boolean;
  remove: boolean;
}

// What the toolbar allows for the selected downloads that still exist.
export function allowed(selected: readonly View[]): Allowed {
  return {
    resume: selected.some((v) => v.status === 'paused' || v.status === 'error'),
    pause: selected.some((v) => v.status === 'active' || v.status === 'queued' || v.status === 'seeding'),
    remove: selected.length > 0,
  };
}

// Space on the selection pauses when some download runs or waits its turn, else resumes.
export function spaceAction(selected: readonly View[]): 'Pause' | 'Resume' {
  return selected.some((v) => v.status === 'active' || v.status === 'queued') ? 'Pause' : 'Resume';
}

// The download that "expand the active download" picks: the first active http one, else the
// first active one.
export function activeToExpand(items: readonly View[]): View | undefined {
  return items.find((v) => v.status === 'active' && v.kind === 'http') ?? items.find((v) => v.status === 'active');
}
