// Which displayed rows the table mounts: fixed-height rows plus one detail pane of measured
// height after the expanded row. Pure: no DOM.

export interface Layout {
  count: number;
  rowH: number;
  // Index of the row followed by the detail pane, or -1.
  paneAt: number;
  paneH: number;
}

export function rowTop(l: Layout, i: number): number {
  return i * l.rowH + (l.paneAt >= 0 && i > l.paneAt ? l.paneH : 0);
}

export function totalHeight(l: Layout): number {
  return l.count * l.rowH + (l.paneAt >= 0 ? l.paneH : 0);
}

// The index of the row at content offset y (clamped to the rows).
export function rowAt(l: Layout, y: number): number {
  if (l.count === 0) return 0;
  let i: number;
  if (l.paneAt >= 0 && y >= (l.paneAt + 1) * l.rowH + l.paneH) i = Math.floor((y - l.paneH) / l.rowH);
  else if (l.paneAt >= 0 && y >= (l.paneAt + 1) * l.rowH) i = l.paneAt;
  else i = Math.floor(y / l.rowH);
  return Math.max(0, Math.min(l.count - 1, i));
}

// The mounted range [first, last] for a viewport, with `over` rows to spare each way.
export function mountRange(l: Layout, scrollTop: number, viewH: number, over = 8): { first: number; last: number } {
  if (l.count === 0) return { first: 0, last: -1 };
  const first = Math.max(0, rowAt(l, scrollTop) - over);
  const last = Math.min(l.count - 1, rowAt(l, scrollTop + Math.max(viewH, l.rowH)) + over);
  return { first, last };
}
