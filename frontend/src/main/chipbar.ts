// The filter chips over the download table: one per status and one per category present, each
// with its count. The chips scroll sideways when they do not fit: by the wheel, by dragging the
// touchpad, by the arrow buttons at the ends (each shown while chips lie beyond it), or by moving
// the focus. They are drawn again only when the filter or a count changed.

import { categoryColour, categoryLabel, type Category } from '../categories.ts';
import { Disposables } from '../disposables.ts';
import { h } from '../dom.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import { clickCategoryChip, clickStatusChip, STATUS_FILTERS, type Derived, type ViewState } from './model.ts';

// A chip's click hands on the change it makes to the view state current at the click.
export type ChipPick = (change: (st: ViewState) => Partial<ViewState>) => void;

export class ChipBar {
  readonly el: HTMLElement;
  readonly #d = new Disposables();
  readonly #chips = h('div.chips', { role: 'toolbar' });
  readonly #pick: ChipPick;
  #sig = '';
  #lastChip: Element | null = null;
  readonly #resize: ResizeObserver;

  constructor(pick: ChipPick) {
    this.#pick = pick;
    this.el = h('div.chips-box',
      this.#chips,
      h('button.chips-more.left#chips-left', { type: 'button', tabIndex: -1, 'aria-hidden': 'true', on: { click: () => this.#scroll(-1) } }, icon('chevronRight')),
      h('button.chips-more.right#chips-right', { type: 'button', tabIndex: -1, 'aria-hidden': 'true', on: { click: () => this.#scroll(1) } }, icon('chevronRight')),
    );
    // Called after layout, so reading sizes here forces none.
    const resize = new ResizeObserver(() => this.#ends());
    resize.observe(this.#chips);
    this.#resize = resize;
    this.#d.add(() => resize.disconnect());
    this.#d.listen(this.#chips, 'scroll', () => this.#ends());
    // A vertical wheel moves the chips sideways; a sideways one (a touchpad) moves them anyway.
    this.#d.listen(this.#chips, 'wheel', (e) => {
      if (Math.abs(e.deltaY) <= Math.abs(e.deltaX) || this.#chips.scrollWidth <= this.#chips.clientWidth) return;
      e.preventDefault();
      this.#chips.scrollLeft += e.deltaMode === WheelEvent.DOM_DELTA_LINE ? e.deltaY * 20 : e.deltaY;
    }, { passive: false });
  }

  draw(st: ViewState, d: Derived): void {
    const sig = JSON.stringify([st.status, st.category, d.statusCounts, d.categoryCounts]);
    if (sig === this.#sig) return;
    this.#sig = sig;
    const chip = (key: string, label: string, ic: HTMLElement | SVGElement, count: number, active: boolean, click: () => void): HTMLElement =>
      h('button.chip', { type: 'button', class: active ? 'on' : '', 'data-chip': key, 'aria-pressed': String(active), on: { click } },
        ic,
        h('span.chip-label', label),
        count ? h('span.badge.num', String(count)) : null,
      );
    const status = d.statusCounts.map((c) => {
      const f = STATUS_FILTERS.find((x) => x.key === c.key)!;
      return chip(c.key, t(f.label), icon(f.icon), c.count, st.status === f.key && !st.category, () => this.#pick(() => clickStatusChip(f.key)));
    });
    const cats = d.categoryCounts.map((c) => {
      const cat = c.key as Category;
      const ic = icon(cat);
      ic.style.color = categoryColour(cat);
      return chip(`cat-${cat}`, categoryLabel(cat), ic, c.count, st.category === cat, () => this.#pick((now) => clickCategoryChip(now.category, cat)));
    });
    this.#chips.replaceChildren(...status, ...(cats.length ? [h('span.chip-sep'), ...cats] : []));
    // Observing the new last chip has the overflow checked after the next layout.
    if (this.#lastChip) this.#resize.unobserve(this.#lastChip);
    this.#lastChip = this.#chips.lastElementChild;
    if (this.#lastChip) this.#resize.observe(this.#lastChip);
  }

  // Shows the arrow at each end of the chips beyond which more chips lie.
  #ends(): void {
    const c = this.#chips;
    const left = c.scrollLeft > 1;
    const right = c.scrollLeft + c.clientWidth < c.scrollWidth - 1;
    this.el.classList.toggle('more-left', left);
    this.el.classList.toggle('more-right', right);
  }

  #scroll(dir: 1 | -1): void {
    this.#chips.scrollBy({ left: dir * Math.max(80, this.#chips.clientWidth * 0.7), behavior: 'smooth' });
  }

  dispose(): void {
    this.#d.dispose();
  }
}
