// The download table's virtual scrolling: rows kept by id and mounted only while in view, with
// the detail pane after the expanded one. A render reads no layout: the scroll offset comes from
// the scroll events and the sizes from a resize observer; before the first of those has
// reported, the rows in view are guessed from the window's height. Rows out of view are kept
// mounted for scrolling but get new figures only when they come into view.

import type { Disposables } from '../disposables.ts';
import { h } from '../dom.ts';
import type { View } from '../types.ts';
import { DetailPane } from './detail.ts';
import { fillRow, makeRow, ROW_H, type Row } from './row.ts';
import { mountRange, rowTop, totalHeight, type Layout } from './virtual.ts';

// What the table shows, asked for at each render.
export interface Shown {
  rows: readonly View[];
  // The numbers the rows show; null when they are numbered as listed.
  no: readonly number[] | null;
  selected: ReadonlySet<string>;
  expanded: string | null;
  // The index of a shown row.
  at(id: string): number | undefined;
}

export class RowScroller {
  // The scrolling viewport, holding `head` and then the rows' box.
  readonly el: HTMLElement;
  readonly body: HTMLElement;
  readonly #head: HTMLElement;
  readonly #slice = h('div.tslice');
  readonly #shown: () => Shown;
  readonly #onWidth: (width: number) => void;
  #rows = new Map<string, Row>();
  #pane: DetailPane | null = null;
  #paneH = 240;
  #mounted: Element[] = [];
  // The scroll offset and the heights of the viewport and of the header row; the heights are
  // unknown until the first render measures them.
  #top = 0;
  // Spare rows around the view: none in the first frame, asked for after it, then always.
  #spare: 'none' | 'asked' | 'on' = 'none';
  #viewH = -1;
  #headH = 0;
  readonly #resize: ResizeObserver;

  // `onWidth` hears every new width of the viewport.
  constructor(head: HTMLElement, d: Disposables, shown: () => Shown, onWidth: (width: number) => void) {
    this.#head = head;
    this.#shown = shown;
    this.#onWidth = onWidth;
    this.body = h('div.tbody', { role: 'rowgroup' }, this.#slice);
    this.el = h('div.tscroll#list', { role: 'grid', tabIndex: 0, 'aria-multiselectable': 'true' }, head, this.body);
    d.listen(this.el, 'scroll', () => {
      this.#top = this.el.scrollTop;
      this.render();
    });
    // Called after layout, so reading sizes here forces none.
    const resize = new ResizeObserver((entries) => {
      let render = false;
      for (const e of entries) {
        if (e.target === this.el) {
          this.#onWidth(e.contentRect.width);
          this.#pane?.relayout();
          if (e.contentRect.height === this.#viewH) continue;
          this.#viewH = e.contentRect.height;
          render = true;
        } else if (e.target === this.#head) {
          const hh = e.borderBoxSize[0]?.blockSize ?? e.contentRect.height;
          if (hh === this.#headH) continue;
          this.#headH = hh;
          render = true;
        } else if (e.target === this.#pane?.el) {
          const ph = e.borderBoxSize[0]?.blockSize ?? 0;
          if (ph && ph !== this.#paneH) {
            this.#paneH = ph;
            render = true;
          }
        }
      }
      if (!render) return;
      if (this.#spare === 'none') {
        // The spare rows come after the first frame, which then lays out only the rows in view.
        this.#spare = 'asked';
        requestAnimationFrame(() =>
          setTimeout(() => {
            this.#spare = 'on';
            this.render();
          }, 0),
        );
      }
      this.render();
    });
    resize.observe(this.el);
    resize.observe(head);
    this.#resize = resize;
    d.add(() => resize.disconnect());
  }

  get top(): number {
    return this.#top;
  }

  get headH(): number {
    return this.#headH;
  }

  // The height of the viewport below the header row.
  get viewH(): number {
    return this.#viewH - this.#headH;
  }

  layout(): Layout {
    return this.#layoutOf(this.#shown());
  }

  #layoutOf(s: Shown): Layout {
    const at = s.expanded ? (s.at(s.expanded) ?? -1) : -1;
    return { count: s.rows.length, rowH: ROW_H, paneAt: at, paneH: this.#paneH };
  }

  // Forgets the rows of downloads that `keep` refuses.
  dropRows(keep: (id: string) => boolean): void {
    for (const id of this.#rows.keys()) if (!keep(id)) this.#rows.delete(id);
  }

  // The element of a download's row, if it was ever made.
  rowEl(id: string): HTMLElement | undefined {
    return this.#rows.get(id)?.el;
  }

  // Marks the mounted rows as selected or not.
  markSelected(ids: ReadonlySet<string>): void {
    for (const el of this.#mounted) {
      const id = (el as HTMLElement).dataset['id'];
      const row = id ? this.#rows.get(id) : undefined;
      if (!row) continue;
      const on = ids.has(row.id);
      if (row.last.get('sel') !== (on ? '1' : '0')) {
        row.last.set('sel', on ? '1' : '0');
        row.shown = null;
        row.el.classList.toggle('sel', on);
        row.el.setAttribute('aria-selected', String(on));
      }
    }
  }

  // Mounts the rows in view (and the pane), updating each; the slice is rebuilt only when its
  // sequence of elements changed.
  render(): void {
    const s = this.#shown();
    const l = this.#layoutOf(s);
    const h0 = `${totalHeight(l)}px`;
    if (this.body.style.height !== h0) this.body.style.height = h0;
    // Until the table has been laid out, the window's height less the bars above and below the
    // table (about 330 px) guesses what is in view; the first size, in the same frame, corrects
    // the guess. Renders after the first frame keep spare rows for scrolling.
    const unsized = this.#viewH < 0;
    const view = unsized ? Math.max(ROW_H, window.innerHeight - 330) : this.#viewH - this.#headH;
    const { first, last } = mountRange(l, this.#top, view, this.#spare === 'on' ? 8 : 0);
    // The rows the user sees; the spare ones around them get their figures when scrolled to.
    const seen = mountRange(l, this.#top, view, 0);
    const want: Element[] = [];
    const shown = s.rows;
    for (let i = first; i <= last; i++) {
      const v = shown[i]!;
      let row = this.#rows.get(v.id);
      if (!row) {
        row = makeRow(v.id);
        this.#rows.set(v.id, row);
      }
      fillRow(row, v, s.no ? (s.no[i] ?? 0) : i + 1, i, s.selected.has(v.id), v.id === s.expanded, i < seen.first || i > seen.last);
      want.push(row.el);
      if (v.id === s.expanded) {
        let pane = this.#pane;
        if (!pane || pane.id !== v.id) this.#setPane((pane = new DetailPane(v)));
        else pane.update(v);
        want.push(pane.el);
      }
    }
    if (!s.expanded) this.#setPane(null);
    const y = `translateY(${first <= last ? rowTop(l, first) : 0}px)`;
    if (this.#slice.style.transform !== y) this.#slice.style.transform = y;
    if (want.length !== this.#mounted.length || want.some((el, i) => el !== this.#mounted[i])) {
      // Rows that stay are not detached: scrolling moves only the rows at the ends.
      const keep = new Set(want);
      for (const el of this.#mounted) if (!keep.has(el)) el.remove();
      let prev: Element | null = null;
      for (const el of want) {
        const at: ChildNode | null = prev ? prev.nextSibling : this.#slice.firstChild;
        if (at !== el) this.#slice.insertBefore(el, at);
        prev = el;
      }
      this.#mounted = want;
    }
  }

  // Scrolls the row at index `i` into view.
  reveal(i: number): void {
    const top = rowTop(this.layout(), i);
    const view = this.#viewH - this.#headH;
    if (top < this.#top) this.scrollTo(top);
    else if (top + ROW_H > this.#top + view) this.scrollTo(top + ROW_H - view);
  }

  scrollTo(y: number): void {
    this.el.scrollTop = y;
    this.#top = this.el.scrollTop;
    this.render();
  }

  // The pane's height is watched: a change lays out the rows after it again.
  #setPane(pane: DetailPane | null): void {
    if (pane === this.#pane) return;
    if (this.#pane) this.#resize.unobserve(this.#pane.el);
    this.#pane = pane;
    if (pane) this.#resize.observe(pane.el);
  }
}
