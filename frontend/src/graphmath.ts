// The speed graph's geometry: the eased vertical scale, the monotone cubic curve's tangents and
// the time axis ticks. Pure: no DOM.

import type { Point } from './types.ts';

// Points packed three numbers each (time, incoming, outgoing), as a graph is drawn from: one
// flat array, which costs a worker far less to take than the points.
export function packPoints(points: readonly Point[]): number[] {
  const data: number[] = [];
  for (const p of points) data.push(p.t, p.i, p.o);
  return data;
}

// The scale a graph aims for: 1.15 × the largest visible value of the packed points, at least
// `minMax`.
export function targetScale(data: ArrayLike<number>, from: number, to: number, step: number, minMax: number): number {
  let m = 0;
  for (let k = 0; k + 2 < data.length; k += 3) {
    const t = data[k]!;
    if (t + step < from || t > to) continue;
    m = Math.max(m, data[k + 1]!, data[k + 2]!);
  }
  return Math.max(m * 1.15, minMax);
}

// One draw's move of the drawn scale toward the target: 18% of the way, exact within 0.2%.
export function easeScale(drawn: number, target: number): number {
  const next = drawn + (target - drawn) * 0.18;
  return Math.abs(next - target) <= target * 0.002 ? target : next;
}

// Tangents of the monotone cubic through (x, y), x ascending.
export function tangents(x: readonly number[], y: readonly number[]): number[] {
  const n = x.length;
  if (n < 2) return n ? [0] : [];
  const h: number[] = [];
  const d: number[] = [];
  for (let k = 0; k < n - 1; k++) {
    h.push(x[k + 1]! - x[k]!);
    d.push(h[k]! === 0 ? 0 : (y[k + 1]! - y[k]!) / h[k]!);
  }
  const m = [d[0]!];
  for (let k = 1; k < n - 1; k++) {
    const a = d[k - 1]!;
    const b = d[k]!;
    if (a * b <= 0) m.push(0);
    else m.push((3 * (h[k - 1]! + h[k]!)) / ((2 * h[k]! + h[k - 1]!) / a + (h[k]! + 2 * h[k - 1]!) / b));
  }
  m.push(d[n - 2]!);
  return m;
}

const STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800];

export function tickStep(span: number, width: number, compact: boolean): number {
  const most = Math.max(1, Math.floor(width / (compact ? 64 : 66)));
  for (const s of STEPS) if (span / s <= most) return s;
  return 604800;
}

// Tick times from the first whole multiple of `step` of the local clock at or after `from`
// through `to`. `offset` is the local time's offset from UTC in seconds at `from`.
export function ticks(from: number, to: number, step: number, offset: number): number[] {
  const out: number[] = [];
  let t = Math.ceil((from + offset) / step) * step - offset;
  for (; t <= to; t += step) out.push(t);
  return out;
}

// The left end of an axis label `w` px wide that is centred under its tick at `x`, moved just
// enough to lie whole inside a plot `width` px wide with `pad` px to spare: the first and last
// labels are not cut at the edges.
export function labelLeft(x: number, w: number, width: number, pad = 2): number {
  return Math.max(pad, Math.min(width - w - pad, x - w / 2));
}
