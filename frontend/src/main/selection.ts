// The table's selection rules over the displayed rows (filtered and sorted), the rubber band and
// what a list change does to the selection. Pure: no DOM.

export interface Selection {
  ids: ReadonlySet<string>;
  anchor: string | null;
}

export interface Press {
  button: number;
  ctrl: boolean;
  shift: boolean;
}

export const EMPTY: Selection = { ids: new Set(), anchor: null };

// A mouse press on the row `id`.
export function pressRow(sel: Selection, id: string, shown: readonly string[], p: Press): Selection {
  if (p.button === 2 && sel.ids.has(id)) return sel;
  if (p.ctrl) {
    const ids = new Set(sel.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    return { ids, anchor: id };
  }
  if (p.shift && sel.anchor) {
    const a = shown.indexOf(sel.anchor);
    const b = shown.indexOf(id);
    if (a < 0 || b < 0) return sel;
    const [lo, hi] = a < b ? [a, b] : [b, a];
    return { ids: new Set(shown.slice(lo, hi + 1)), anchor: sel.anchor };
  }
  return { ids: new Set([id]), anchor: id };
}

export function selectAll(sel: Selection, shown: readonly string[]): Selection {
  return { ids: new Set(shown), anchor: sel.anchor };
}

// Keeps only ids that still exist in the store; filtered-out ones stay selected.
export function prune(sel: Selection, exists: (id: string) => boolean): Selection {
  let gone = false;
  for (const id of sel.ids) if (!exists(id)) gone = true;
  const anchor = sel.anchor && exists(sel.anchor) ? sel.anchor : null;
  if (!gone && anchor === sel.anchor) return sel;
  return { ids: new Set([...sel.ids].filter(exists)), anchor };
}

// The rubber band's selection: the base set plus every displayed row whose vertical extent
// [top(i), top(i) + height) overlaps [y0, y1].
export function bandSelect(
  base: ReadonlySet<string>,
  shown: readonly string[],
  top: (i: number) => number,
  height: number,
  y0: number,
  y1: number,
): Set<string> {
  const lo = Math.min(y0, y1);
  const hi = Math.max(y0, y1);
  const ids = new Set(base);
  for (let i = 0; i < shown.length; i++) {
    const t = top(i);
    if (t > hi) break;
    if (t + height > lo) ids.add(shown[i]!);
  }
  return ids;
}

// The anchor after a band: the first selected row in display order, else the old anchor.
export function bandAnchor(ids: ReadonlySet<string>, shown: readonly string[], old: string | null): string | null {
  for (const id of shown) if (ids.has(id)) return id;
  return old;
}

// The band starts once the pointer has moved 5 px either way from the press.
export function bandStarted(dx: number, dy: number): boolean {
  return Math.abs(dx) >= 5 || Math.abs(dy) >= 5;
}

// Auto-scroll per frame while dragging near the body's edges: negative scrolls up.
export function autoScroll(y: number, top: number, bottom: number): number {
  const band = 16;
  if (y < top + band) return -Math.min(24, (top + band - y) / 2);
  if (y > bottom - band) return Math.min(24, (y - (bottom - band)) / 2);
  return 0;
}
