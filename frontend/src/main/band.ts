// The rubber band: a drag from a press in the download table selects the rows the band crosses,
// on top of those selected at the press, and scrolls the table while the pointer is held above or
// below it. Its listeners and its frame are held in a Disposables, let go when the button is
// released or the band is disposed.

import { Disposables } from '../disposables.ts';
import { h } from '../dom.ts';
import { ROW_H } from './row.ts';
import type { RowScroller } from './scroller.ts';
import { autoScroll, bandAnchor, bandSelect, bandStarted, type Selection } from './selection.ts';
import { rowTop } from './virtual.ts';

// The selection the band changes: the shown rows' ids in order, and the selection itself.
export interface BandTarget {
  shownIds(): string[];
  get(): Selection;
  set(sel: Selection): void;
}

// Starts a band at the press `e` with `base` selected; it ends by itself when the button is
// released, or at once by disposing what this returns.
export function startBand(e: MouseEvent, table: RowScroller, target: BandTarget, base: Set<string>): Disposables {
  const d = new Disposables();
  const band = h('div.band');
  const body = table.body;
  const contentY = (clientY: number): number => clientY - body.getBoundingClientRect().top;
  const x0 = e.clientX;
  const y0 = contentY(e.clientY);
  let shown = false;
  let lastY = e.clientY;
  let frame = 0;
  const update = (): void => {
    const y1 = contentY(lastY);
    const lo = Math.min(y0, y1);
    const hi = Math.max(y0, y1);
    band.style.top = `${lo}px`;
    band.style.height = `${hi - lo}px`;
    const l = table.layout();
    const ids = bandSelect(base, target.shownIds(), (i) => rowTop(l, i), ROW_H, y0, y1);
    target.set({ ids, anchor: target.get().anchor });
  };
  const tick = (): void => {
    frame = requestAnimationFrame(tick);
    if (!shown) return;
    const r = table.el.getBoundingClientRect();
    const dy = autoScroll(lastY, r.top + table.headH, r.bottom);
    if (dy) {
      table.scrollTo(table.top + dy);
      update();
    }
  };
  const move = (ev: MouseEvent): void => {
    if (!(ev.buttons & 1)) {
      end();
      return;
    }
    lastY = ev.clientY;
    if (!shown && bandStarted(ev.clientX - x0, contentY(ev.clientY) - y0)) {
      shown = true;
      body.append(band);
    }
    if (shown) {
      const bx = body.getBoundingClientRect().left;
      band.style.left = `${Math.min(x0, ev.clientX) - bx}px`;
      band.style.width = `${Math.abs(ev.clientX - x0)}px`;
      update();
    }
  };
  const end = (): void => {
    d.dispose();
    if (shown) {
      const sel = target.get();
      target.set({ ids: sel.ids, anchor: bandAnchor(sel.ids, target.shownIds(), sel.anchor) });
    }
  };
  d.listen(document, 'mousemove', move);
  d.listen(document, 'mouseup', end);
  d.add(() => cancelAnimationFrame(frame));
  d.add(() => band.remove());
  frame = requestAnimationFrame(tick);
  return d;
}
