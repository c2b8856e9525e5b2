// Sizes, speeds, durations, clock times, dates and percentages as the pages show them, in the
// current language. Pure: no DOM.

import { locale, t, unitList } from './i18n/index.ts';

export const DASH = '—';

function scaled(n: number, units: readonly string[]): string {
  let v = n;
  let u = 0;
  while (Math.abs(v) >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  let num: string;
  if (u === 0) num = String(Math.round(v));
  else if (Math.abs(v) < 100) num = v.toFixed(1);
  else num = String(Math.round(v));
  return `${num} ${units[u] ?? ''}`;
}

export function fmtSize(n: number | null | undefined): string {
  if (n == null || !Number.isFinite(n) || n < 0) return DASH;
  return scaled(n, unitList('units.bytes'));
}

export function fmtRate(n: number | null | undefined): string {
  return scaled(n == null || !Number.isFinite(n) ? 0 : n, unitList('units.rates'));
}

const two = (n: number) => String(n).padStart(2, '0');

export function fmtDuration(sec: number | null | undefined): string {
  if (sec == null || !Number.isFinite(sec) || sec < 0) return DASH;
  const s = Math.floor(sec);
  if (s < 60) return t('eta.s', { s });
  const m = Math.floor(s / 60);
  if (m < 60) return t('eta.ms', { m, s: two(s % 60) });
  const h = Math.floor(m / 60);
  if (h < 48) return t('eta.hm', { h, m: two(m % 60) });
  return t('eta.dh', { d: Math.floor(h / 24), h: h % 24 });
}

export function fmtClock(unix: number, withSeconds = false): string {
  const d = new Date(unix * 1000);
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
  return withSeconds ? `${hm}:${two(d.getSeconds())}` : hm;
}

let dates: { locale: string; f: Intl.DateTimeFormat } | null = null;

// One formatter per language: making one costs far more than using it.
function dateFormat(): Intl.DateTimeFormat {
  const l = locale();
  if (dates?.locale !== l) dates = { locale: l, f: new Intl.DateTimeFormat(l, { day: '2-digit', month: '2-digit', year: 'numeric' }) };
  return dates.f;
}

// `now` is for tests; it defaults to the current time.
export function fmtDateTime(unix: number | null | undefined, now: Date = new Date()): string {
  if (!unix) return DASH;
  const d = new Date(unix * 1000);
  const clock = fmtClock(unix);
  if (d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()) {
    return t('date.today', { time: clock });
  }
  const date = dateFormat().format(d);
  return `${date} ${clock}`;
}

// done/size×100 capped at 100; undefined when the size is unknown.
export function percent(done: number, size: number | null | undefined): number | undefined {
  if (size == null || !(size > 0)) return undefined;
  return Math.min(100, (Math.max(0, done) / size) * 100);
}

export function fmtPercent(p: number | undefined): string {
  if (p === undefined) return '';
  return (p > 0 && p < 10 ? p.toFixed(1) : String(Math.round(p))) + '%';
}
