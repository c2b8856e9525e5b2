// The download table with its filter bar: chips, search, sortable column headers that give way
// to a narrow window, rows kept by id and mounted only while in view, the detail pane, mouse,
// rubber-band and keyboard selection, the context menu, the empty state and the line saying that
// a search or filter matches nothing. All data comes from the list store; a refresh runs at
// most once per animation frame and writes only what changed. A refresh reads no layout: the
// scroll offset comes from the scroll events and the sizes from resize observers; before the
// first of those has reported, the rows in view are guessed from the window's height. Rows out
// of view are kept mounted for scrolling but get new figures only when they come into view.

import { api } from '../api.ts';
import { categoryColour, categoryLabel, type Category } from '../categories.ts';
import { Disposables } from '../disposables.ts';
import { h } from '../dom.ts';
import { translateError } from '../errors.ts';
import * as host from '../host.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import { store } from '../liststore.ts';
import type { PageState } from '../sync.ts';
import { getSort, setSort } from '../prefs.ts';
import type { View } from '../types.ts';
import { closeContextMenu, contextMenu } from '../widgets/contextmenu.ts';
import { dialogOpen } from '../widgets/dialog.ts';
import type { MenuEntry } from '../widgets/popmenu.ts';
import { snack } from '../widgets/snack.ts';
import { changeLinkDialog } from './changelink.ts';
import { deleteFlow } from './deleteflow.ts';
import { DetailPane } from './detail.ts';
import { hooks } from './hooks.ts';
import { clickCategoryChip, clickHeader, clickStatusChip, columnKey, COLUMNS, derive, fitColumns, STATUS_FILTERS, type Derived, type ViewState } from './model.ts';
import { moveFlow } from './moveflow.ts';
import { fillRow, makeRow, ROW_H, type Row } from './row.ts';
import { autoScroll, bandAnchor, bandSelect, bandStarted, EMPTY, pressRow, prune, selectAll, type Selection } from './selection.ts';
import { activeToExpand, spaceAction, type Tally } from './stats.ts';
import { mountRange, rowTop, totalHeight, type Layout } from './virtual.ts';

const EDGE = 8;

export function openFile(id: string): void {
  api.OpenFile(id).catch((e: unknown) => snack(translateError(e)));
}

function inTextField(el: EventTarget | null): boolean {
  return el instanceof HTMLElement && !!el.closest('input, textarea, [contenteditable="true"]');
}

export class DownloadList {
  readonly el: HTMLElement;
  readonly #d = new Disposables();
  #state: ViewState;
  #sel: Selection = EMPTY;
  #expanded: string | null = null;
  #derived: Derived = derive([], { sort: 'no', dir: 1, status: 'all', category: null, query: '' });
  #items: readonly View[] = [];
  // Lookups over the list of the last refresh, made when first needed after it.
  #lookups: { byId?: Map<string, View>; shownIds?: string[]; index?: Map<string, number> } = {};
  #rows = new Map<string, Row>();
  #pane: DetailPane | null = null;
  #paneH = 240;
  #mounted: Element[] = [];
  // The scroll offset and the heights of the table's viewport and of its header row; the
  // heights are unknown until the first render measures them.
  #top = 0;
  // Spare rows around the view: none in the first frame, asked for after it, then always.
  #spare: 'none' | 'asked' | 'on' = 'none';
  #viewH = -1;
  #headH = 0;
  #frame = 0;
  #listeners: Array<() => void> = [];
  #chipSig = '';
  #headSig = '';
  #afterRefresh: Array<(s: PageState, tally: Tally) => void> = [];
  #resize: ResizeObserver | null = null;
  #lastChip: Element | null = null;

  // The chips scroll sideways when they do not fit: by the wheel, by dragging the touchpad, by
  // the arrow buttons at the ends (each shown while chips lie beyond it), or by moving the focus.
  readonly #chips = h('div.chips', { role: 'toolbar' });
  readonly #chipsBox = h('div.chips-box',
    this.#chips,
    h('button.chips-more.left#chips-left', { type: 'button', tabIndex: -1, 'aria-hidden': 'true', on: { click: () => this.#scrollChips(-1) } }, icon('chevronRight')),
    h('button.chips-more.right#chips-right', { type: 'button', tabIndex: -1, 'aria-hidden': 'true', on: { click: () => this.#scrollChips(1) } }, icon('chevronRight')),
  );
  #colSig = '';
  readonly #search = h<HTMLInputElement>('input.search-input#search', { type: 'search', placeholder: t('search.placeholder'), autocomplete: 'off' });
  readonly #head = h('div.thead', { role: 'row', 'aria-rowindex': '1' });
  readonly #slice = h('div.tslice');
  readonly #band = h('div.band');
  readonly #body = h('div.tbody', { role: 'rowgroup' }, this.#slice);
  readonly #scroll = h('div.tscroll#list', { role: 'grid', tabIndex: 0, 'aria-multiselectable': 'true' }, this.#head, this.#body);
  readonly #empty: HTMLElement;
  // Over the table when downloads exist but the search and filters show none of them.
  readonly #noMatchText = h('p.no-match-text');
  readonly #noMatch = h('div.no-match#no-match', { hidden: true },
    this.#noMatchText,
    h('button.btn#show-all', { type: 'button', on: { click: () => this.#showAll() } }, t('list.showAll')),
  );

  constructor() {
    const pref = getSort();
    this.#state = { sort: columnKey(pref.col), dir: pref.dir === 'desc' ? -1 : 1, status: 'all', category: null, query: '' };
    this.#search.spellcheck = false;
    this.#d.listen(this.#search, 'input', () => {
      this.#state = { ...this.#state, query: this.#search.value.trim().toLowerCase() };
      this.refresh();
    });
    this.#empty = h('div.empty#empty',
      h('div.empty-ic', icon('arrowDown')),
      h('h2.empty-title', t('empty.title')),
      h('p.empty-text', t('empty.text')),
      h('div.empty-buttons',
        h('button.btn.btn-primary', { type: 'button', on: { click: () => hooks.addLinks() } }, icon('add'), h('span', t('empty.add'))),
        h('button.btn', { type: 'button', on: { click: () => hooks.torrent() } }, icon('magnet'), h('span', t('empty.torrent'))),
      ),
    );
    this.#empty.hidden = true;
    this.el = h('div.downloads',
      h('div.filterbar', this.#chipsBox, h('label.search', icon('search'), this.#search)),
      h('div.table', this.#scroll, this.#empty, this.#noMatch),
    );
    this.#d.listen(this.#scroll, 'scroll', () => {
      this.#top = this.#scroll.scrollTop;
      this.#render();
    });
    // Called after layout, so reading sizes here forces none.
    const resize = new ResizeObserver((entries) => {
      let render = false;
      for (const e of entries) {
        if (e.target === this.#scroll) {
          this.#fitColumns(e.contentRect.width);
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
      this.#chipEnds();
      if (!render) return;
      if (this.#spare === 'none') {
        // The spare rows come after the first frame, which then lays out only the rows in view.
        this.#spare = 'asked';
        requestAnimationFrame(() =>
          setTimeout(() => {
            this.#spare = 'on';
            this.#render();
          }, 0),
        );
      }
      this.#render();
    });
    resize.observe(this.#scroll);
    resize.observe(this.#head);
    resize.observe(this.#chips);
    this.#resize = resize;
    this.#d.listen(this.#chips, 'scroll', () => this.#chipEnds());
    // A vertical wheel moves the chips sideways; a sideways one (a touchpad) moves them anyway.
    this.#d.listen(this.#chips, 'wheel', (e) => {
      if (Math.abs(e.deltaY) <= Math.abs(e.deltaX) || this.#chips.scrollWidth <= this.#chips.clientWidth) return;
      e.preventDefault();
      this.#chips.scrollLeft += e.deltaMode === WheelEvent.DOM_DELTA_LINE ? e.deltaY * 20 : e.deltaY;
    }, { passive: false });
    this.#d.add(() => resize.disconnect());
    this.#d.listen(this.#scroll, 'mousedown', (e) => this.#press(e));
    this.#d.listen(this.#body, 'dblclick', (e) => this.#dblclick(e));
    this.#d.listen(this.#body, 'contextmenu', (e) => {
      const row = (e.target as Element).closest('.row');
      if (!row) return;
      e.preventDefault();
      this.#menu(e.clientX, e.clientY);
    });
    this.#d.listen(this.#scroll, 'keydown', (e) => this.#key(e));
    this.#d.add(store.subscribe(() => this.refresh()));
    this.#d.add(() => cancelAnimationFrame(this.#frame));
  }

  // The selected downloads that are shown, in no particular order: what the toolbar, the keys
  // and the context menu act on. Rows a filter hides stay selected (they are selected again
  // when the filter goes) but no action reaches them; with every selected row hidden, there is
  // nothing to act on.
  selectedViews(): View[] {
    const out: View[] = [];
    if (!this.#sel.ids.size) return out;
    // Shown as listed, every download is shown; else only the displayed ones.
    const all = this.#derived.no === null;
    for (const id of this.#sel.ids) {
      if (!all && !this.#index.has(id)) continue;
      const v = this.#byId.get(id);
      if (v) out.push(v);
    }
    return out;
  }

  onSelection(fn: () => void): () => void {
    this.#listeners.push(fn);
    return () => (this.#listeners = this.#listeners.filter((f) => f !== fn));
  }

  // Runs after every refresh with the state it showed and the whole list's tally.
  onRefresh(fn: (s: PageState, tally: Tally) => void): void {
    this.#afterRefresh.push(fn);
  }

  // Selects and expands the first active http download, else the first active one.
  expandActive(): void {
    const v = activeToExpand(store.get().items);
    if (!v) return;
    this.#setSel({ ids: new Set([v.id]), anchor: v.id });
    this.#expanded = v.id;
    this.flush();
    this.#reveal(v.id);
  }

  focus(): void {
    this.#scroll.focus({ preventScroll: true });
  }

  // Schedules a refresh at the next animation frame.
  refresh(): void {
    if (!this.#frame) this.#frame = requestAnimationFrame(() => this.flush());
  }

  get #byId(): Map<string, View> {
    return (this.#lookups.byId ??= new Map(this.#items.map((v) => [v.id, v])));
  }

  get #shownIds(): string[] {
    return (this.#lookups.shownIds ??= this.#derived.shown.map((v) => v.id));
  }

  get #index(): Map<string, number> {
    return (this.#lookups.index ??= new Map(this.#shownIds.map((id, i) => [id, i])));
  }

  // Whether the list holds `id`; a few questions are answered without making the map.
  #has(id: string): boolean {
    if (this.#lookups.byId || this.#sel.ids.size > 4) return this.#byId.has(id);
    for (const v of this.#items) if (v.id === id) return true;
    return false;
  }

  flush(): void {
    cancelAnimationFrame(this.#frame);
    this.#frame = 0;
    const s = store.get();
    const items = s.items;
    // Rows of removed downloads are dropped when the number of downloads changes.
    const resized = items.length !== this.#items.length;
    this.#items = items;
    this.#lookups = {};
    this.#derived = derive(items, this.#state);
    const before = this.#sel;
    if (this.#sel.ids.size || this.#sel.anchor) this.#sel = prune(this.#sel, (id) => this.#has(id));
    if (this.#expanded && !this.#has(this.#expanded)) this.#expanded = null;
    if (resized) for (const id of this.#rows.keys()) if (!this.#byId.has(id)) this.#rows.delete(id);
    this.#drawChips();
    this.#drawHead();
    const none = items.length === 0;
    if (this.#empty.hidden !== !none) this.#empty.hidden = !none;
    if (this.#head.hidden !== none) this.#head.hidden = none;
    const noMatch = !none && this.#derived.shown.length === 0;
    if (this.#noMatch.hidden !== !noMatch) this.#noMatch.hidden = !noMatch;
    if (noMatch) {
      const q = this.#search.value.trim();
      const text = q ? t('list.noMatch', { q }) : t('list.noneHere');
      if (this.#noMatchText.textContent !== text) this.#noMatchText.textContent = text;
    }
    const count = String(this.#derived.shown.length + 1);
    if (this.#scroll.getAttribute('aria-rowcount') !== count) this.#scroll.setAttribute('aria-rowcount', count);
    this.#render();
    if (before !== this.#sel) this.#notify();
    for (const fn of this.#afterRefresh) fn(s, this.#derived.tally);
  }

  #layout(): Layout {
    const at = this.#expanded ? (this.#index.get(this.#expanded) ?? -1) : -1;
    return { count: this.#derived.shown.length, rowH: ROW_H, paneAt: at, paneH: this.#paneH };
  }

  // Mounts the rows in view (and the pane), updating each; the slice is rebuilt only when its
  // sequence of elements changed.
  #render(): void {
    const l = this.#layout();
    const h0 = `${totalHeight(l)}px`;
    if (this.#body.style.height !== h0) this.#body.style.height = h0;
    // Until the table has been laid out, the window's height less the bars above and below the
    // table (about 330 px) guesses what is in view; the first size, in the same frame, corrects
    // the guess. Renders after the first frame keep spare rows for scrolling.
    const unsized = this.#viewH < 0;
    const view = unsized ? Math.max(ROW_H, window.innerHeight - 330) : this.#viewH - this.#headH;
    const { first, last } = mountRange(l, this.#top, view, this.#spare === 'on' ? 8 : 0);
    // The rows the user sees; the spare ones around them get their figures when scrolled to.
    const seen = mountRange(l, this.#top, view, 0);
    const want: Element[] = [];
    const shown = this.#derived.shown;
    for (let i = first; i <= last; i++) {
      const v = shown[i]!;
      let row = this.#rows.get(v.id);
      if (!row) {
        row = makeRow(v.id);
        this.#rows.set(v.id, row);
      }
      fillRow(row, v, this.#derived.no ? (this.#derived.no[i] ?? 0) : i + 1, i, this.#sel.ids.has(v.id), v.id === this.#expanded, i < seen.first || i > seen.last);
      want.push(row.el);
      if (v.id === this.#expanded) {
        let pane = this.#pane;
        if (!pane || pane.id !== v.id) this.#setPane((pane = new DetailPane(v)));
        else pane.update(v);
        want.push(pane.el);
      }
    }
    if (!this.#expanded) this.#setPane(null);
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

  // The pane's height is watched: a change lays out the rows after it again.
  #setPane(pane: DetailPane | null): void {
    if (pane === this.#pane) return;
    if (this.#pane) this.#resize?.unobserve(this.#pane.el);
    this.#pane = pane;
    if (pane) this.#resize?.observe(pane.el);
  }

  #drawChips(): void {
    const st = this.#state;
    const d = this.#derived;
    const sig = JSON.stringify([st.status, st.category, d.statusCounts, d.categoryCounts]);
    if (sig === this.#chipSig) return;
    this.#chipSig = sig;
    const chip = (key: string, label: string, ic: HTMLElement | SVGElement, count: number, active: boolean, click: () => void): HTMLElement =>
      h('button.chip', { type: 'button', class: active ? 'on' : '', 'data-chip': key, 'aria-pressed': String(active), on: { click } },
        ic,
        h('span.chip-label', label),
        count ? h('span.badge.num', String(count)) : null,
      );
    const status = d.statusCounts.map((c) => {
      const f = STATUS_FILTERS.find((x) => x.key === c.key)!;
      return chip(c.key, t(f.label), icon(f.icon), c.count, st.status === f.key && !st.category, () => {
        this.#state = { ...this.#state, ...clickStatusChip(f.key) };
        this.refresh();
      });
    });
    const cats = d.categoryCounts.map((c) => {
      const cat = c.key as Category;
      const ic = icon(cat);
      ic.style.color = categoryColour(cat);
      return chip(`cat-${cat}`, categoryLabel(cat), ic, c.count, st.category === cat, () => {
        this.#state = { ...this.#state, ...clickCategoryChip(this.#state.category, cat) };
        this.refresh();
      });
    });
    this.#chips.replaceChildren(...status, ...(cats.length ? [h('span.chip-sep'), ...cats] : []));
    // Observing the new last chip has the overflow checked after the next layout.
    if (this.#lastChip) this.#resize?.unobserve(this.#lastChip);
    this.#lastChip = this.#chips.lastElementChild;
    if (this.#lastChip) this.#resize?.observe(this.#lastChip);
  }

  // Shows the arrow at each end of the chips beyond which more chips lie.
  #chipEnds(): void {
    const c = this.#chips;
    const left = c.scrollLeft > 1;
    const right = c.scrollLeft + c.clientWidth < c.scrollWidth - 1;
    this.#chipsBox.classList.toggle('more-left', left);
    this.#chipsBox.classList.toggle('more-right', right);
  }

  #scrollChips(dir: 1 | -1): void {
    this.#chips.scrollBy({ left: dir * Math.max(80, this.#chips.clientWidth * 0.7), behavior: 'smooth' });
  }

  // Fits the columns to the table's width (see GIVE_WAY).
  #fitColumns(width: number): void {
    const f = fitColumns(width);
    const sig = f.keys.join(' ');
    if (sig === this.#colSig) return;
    this.#colSig = sig;
    this.#scroll.dataset['cols'] = sig;
    this.#scroll.style.setProperty('--cols', f.template);
    this.#scroll.style.setProperty('--tmin', `${f.min}px`);
  }

  #drawHead(): void {
    const sig = `${this.#state.sort}${this.#state.dir}`;
    if (sig === this.#headSig) return;
    this.#headSig = sig;
    this.#head.replaceChildren(
      h('div.th.c-exp', { role: 'columnheader' }),
      ...COLUMNS.map((c) => {
        const on = this.#state.sort === c.key;
        return h('div.th', {
          role: 'columnheader',
          class: [`c-${c.key}`, c.right && 'right', on && 'sorted'].filter(Boolean).join(' '),
          'data-col': c.key,
          'aria-sort': on ? (this.#state.dir === 1 ? 'ascending' : 'descending') : 'none',
          on: { click: () => this.#sortBy(c.key) },
        }, h('span.th-label', t(c.label)), on ? icon(this.#state.dir === 1 ? 'sortAsc' : 'sortDesc', 'th-sort') : null);
      }),
    );
  }

  // Clears the search and the filters.
  #showAll(): void {
    this.#search.value = '';
    this.#state = { ...this.#state, ...clickStatusChip('all'), query: '' };
    this.refresh();
  }

  #sortBy(col: (typeof COLUMNS)[number]['key']): void {
    const next = clickHeader(this.#state, col);
    this.#state = { ...this.#state, ...next };
    setSort({ col: next.sort, dir: next.dir === 1 ? 'asc' : 'desc' });
    this.refresh();
  }

  #setSel(sel: Selection): void {
    if (sel === this.#sel) return;
    this.#sel = sel;
    for (const el of this.#mounted) {
      const id = (el as HTMLElement).dataset['id'];
      const row = id ? this.#rows.get(id) : undefined;
      if (!row) continue;
      const on = sel.ids.has(row.id);
      if (row.last.get('sel') !== (on ? '1' : '0')) {
        row.last.set('sel', on ? '1' : '0');
        row.shown = null;
        row.el.classList.toggle('sel', on);
        row.el.setAttribute('aria-selected', String(on));
      }
    }
    this.#notify();
  }

  #notify(): void {
    for (const fn of this.#listeners) fn();
  }

  toggleExpand(id: string): void {
    this.#expanded = this.#expanded === id ? null : id;
    this.flush();
  }

  #contentY(clientY: number): number {
    return clientY - this.#body.getBoundingClientRect().top;
  }

  #press(e: MouseEvent): void {
    const target = e.target as Element;
    if (target.closest('.detail, .thead')) return;
    if (target === this.#scroll && (e.offsetX >= this.#scroll.clientWidth || e.offsetY >= this.#scroll.clientHeight)) return;
    const exp = target.closest('.row-exp');
    if (exp) {
      const id = (exp.closest('.row') as HTMLElement | null)?.dataset['id'];
      if (id && e.button === 0) this.toggleExpand(id);
      e.preventDefault();
      return;
    }
    const w = document.documentElement.clientWidth;
    const hh = document.documentElement.clientHeight;
    const nearEdge = e.clientX < EDGE || e.clientY < EDGE || e.clientX > w - EDGE || e.clientY > hh - EDGE;
    const resizing = /resize/.test(document.documentElement.style.cursor || '');
    const rowEl = target.closest('.row') as HTMLElement | null;
    const ctrl = e.ctrlKey || e.metaKey;
    if (rowEl?.dataset['id']) {
      this.#setSel(pressRow(this.#sel, rowEl.dataset['id'], this.#shownIds, { button: e.button, ctrl, shift: e.shiftKey }));
    } else if (e.button === 0 && !ctrl && !nearEdge) {
      this.#setSel({ ids: new Set(), anchor: this.#sel.anchor });
    }
    this.focus();
    if (e.button !== 0 || nearEdge || resizing) return;
    if (e.shiftKey && rowEl) return;
    e.preventDefault();
    this.#startBand(e, ctrl ? new Set(this.#sel.ids) : new Set<string>());
  }

  #startBand(e: MouseEvent, baseSet: Set<string>): void {
    const x0 = e.clientX;
    const y0 = this.#contentY(e.clientY);
    let shown = false;
    let lastY = e.clientY;
    let frame = 0;
    const update = (): void => {
      const y1 = this.#contentY(lastY);
      const lo = Math.min(y0, y1);
      const hi = Math.max(y0, y1);
      this.#band.style.top = `${lo}px`;
      this.#band.style.height = `${hi - lo}px`;
      const l = this.#layout();
      const ids = bandSelect(baseSet, this.#shownIds, (i) => rowTop(l, i), ROW_H, y0, y1);
      this.#setSel({ ids, anchor: this.#sel.anchor });
    };
    const tick = (): void => {
      frame = requestAnimationFrame(tick);
      if (!shown) return;
      const r = this.#scroll.getBoundingClientRect();
      const dy = autoScroll(lastY, r.top + this.#headH, r.bottom);
      if (dy) {
        this.#scrollTo(this.#top + dy);
        update();
      }
    };
    const move = (ev: MouseEvent): void => {
      if (!(ev.buttons & 1)) {
        end();
        return;
      }
      lastY = ev.clientY;
      if (!shown && bandStarted(ev.clientX - x0, this.#contentY(ev.clientY) - y0)) {
        shown = true;
        this.#body.append(this.#band);
      }
      if (shown) {
        const bx = this.#body.getBoundingClientRect().left;
        this.#band.style.left = `${Math.min(x0, ev.clientX) - bx}px`;
        this.#band.style.width = `${Math.abs(ev.clientX - x0)}px`;
        update();
      }
    };
    const end = (): void => {
      cancelAnimationFrame(frame);
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', end);
      if (shown) {
        this.#band.remove();
        this.#setSel({ ids: this.#sel.ids, anchor: bandAnchor(this.#sel.ids, this.#shownIds, this.#sel.anchor) });
      }
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', end);
    frame = requestAnimationFrame(tick);
  }

  #dblclick(e: MouseEvent): void {
    const target = e.target as Element;
    if (target.closest('.row-exp, .detail')) return;
    const id = (target.closest('.row') as HTMLElement | null)?.dataset['id'];
    const v = id ? this.#byId.get(id) : undefined;
    if (!v) return;
    if (v.status === 'done') openFile(v.id);
    else this.toggleExpand(v.id);
  }

  // The context menu of the selection at a window point.
  #menu(x: number, y: number): void {
    const sel = this.selectedViews();
    if (!sel.length) return;
    const one = sel.length === 1 ? sel[0]! : undefined;
    const ids = sel.map((v) => v.id);
    const some = (...st: string[]): boolean => sel.some((v) => st.includes(v.status));
    const entries: Array<MenuEntry | '-'> = [
      { label: t('win.openFile'), icon: 'open', disabled: !(one && one.status === 'done'), action: () => one && openFile(one.id) },
      { label: t('ctx.showWin'), icon: 'speed', disabled: !one, action: () => one && hooks.showWin(one.id) },
      { label: t('win.showInFolder'), icon: 'folder', disabled: !one, action: () => one && api.OpenFolder(one.id).catch((e: unknown) => snack(translateError(e))) },
      { label: t('ctx.move'), icon: 'folder', action: () => void moveFlow(ids) },
      '-',
      { label: t('tb.resume'), icon: 'play', disabled: !some('paused', 'error'), action: () => this.#call('Resume', ids) },
      { label: t('tb.pause'), icon: 'pause', disabled: !some('active', 'queued', 'seeding'), action: () => this.#call('Pause', ids) },
      '-',
      { label: t('ctx.up'), icon: 'arrowUp', disabled: !one, action: () => one && api.Move(one.id, -1).catch((e: unknown) => snack(translateError(e))) },
      { label: t('ctx.down'), icon: 'arrowDown', disabled: !one, action: () => one && api.Move(one.id, 1).catch((e: unknown) => snack(translateError(e))) },
      '-',
      {
        label: t('det.copyLink'),
        icon: 'copy',
        action: () => void host.clipboardWrite(sel.map((v) => v.url).join('\n')).then(() => snack(t('ctx.copied'))),
      },
      { label: t('ctx.changeLink'), icon: 'edit', disabled: !(one && one.kind === 'http'), action: () => one && changeLinkDialog(one) },
      { label: t('ctx.details'), icon: 'info', disabled: !one, action: () => one && this.toggleExpand(one.id) },
      '-',
      { label: t('ctx.removeRecord'), icon: 'trash', danger: true, hint: 'Del', action: () => deleteFlow(ids, false) },
      { label: t('ctx.removeWithFile'), icon: 'trash', danger: true, hint: 'Shift+Del', action: () => deleteFlow(ids, true) },
    ];
    const opener = document.activeElement;
    contextMenu(x, y, entries, () => {
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus({ preventScroll: true });
    });
  }

  #call(method: 'Pause' | 'Resume', ids: string[]): void {
    api[method](ids).catch((e: unknown) => snack(translateError(e)));
  }

  // Scrolls the row of `id` into view.
  #reveal(id: string): void {
    const i = this.#index.get(id);
    if (i === undefined) return;
    const l = this.#layout();
    const top = rowTop(l, i);
    const view = this.#viewH - this.#headH;
    if (top < this.#top) this.#scrollTo(top);
    else if (top + ROW_H > this.#top + view) this.#scrollTo(top + ROW_H - view);
  }

  #scrollTo(y: number): void {
    this.#scroll.scrollTop = y;
    this.#top = this.#scroll.scrollTop;
    this.#render();
  }

  #key(e: KeyboardEvent): void {
    if (dialogOpen() || inTextField(e.target)) return;
    if (e.target !== this.#scroll && (e.target as Element).closest('button, .detail')) return;
    const sel = this.selectedViews();
    const ids = sel.map((v) => v.id);
    const ctrl = e.ctrlKey || e.metaKey;
    const step = (to: number): void => {
      if (!this.#shownIds.length) return;
      const i = Math.max(0, Math.min(this.#shownIds.length - 1, to));
      const id = this.#shownIds[i]!;
      if (e.shiftKey && this.#sel.anchor) this.#setSel(pressRow(this.#sel, id, this.#shownIds, { button: 0, ctrl: false, shift: true }));
      else this.#setSel({ ids: new Set([id]), anchor: id });
      this.#cursor = id;
      this.#reveal(id);
    };
    const cur = this.#cursor && this.#sel.ids.has(this.#cursor) ? this.#index.get(this.#cursor) : undefined;
    const at = cur ?? (ids.length ? Math.min(...ids.map((id) => this.#index.get(id) ?? Infinity)) : -1);
    const page = Math.max(1, Math.floor((this.#viewH - this.#headH) / ROW_H) - 1);
    let done = true;
    if (e.key === 'Delete') {
      if (ids.length) deleteFlow(ids, e.shiftKey);
    } else if (ctrl && (e.key === 'a' || e.key === 'A')) {
      this.#setSel(selectAll(this.#sel, this.#shownIds));
    } else if (e.key === 'Enter') {
      if (sel.length === 1 && sel[0]!.status === 'done') openFile(sel[0]!.id);
      else if (sel.length === 1) this.toggleExpand(sel[0]!.id);
    } else if (e.key === ' ') {
      if (ids.length) this.#call(spaceAction(sel), ids);
    } else if (e.key === 'ArrowDown') step(at < 0 ? 0 : at + 1);
    else if (e.key === 'ArrowUp') step(at < 0 ? 0 : at - 1);
    else if (e.key === 'PageDown') step(at + page);
    else if (e.key === 'PageUp') step(at - page);
    else if (e.key === 'Home') step(0);
    else if (e.key === 'End') step(this.#shownIds.length - 1);
    else if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
      const first = this.#shownIds.find((id) => this.#sel.ids.has(id));
      if (first) this.#reveal(first);
      const el = first ? this.#rows.get(first)?.el : undefined;
      const r = (el?.isConnected ? el : this.#scroll).getBoundingClientRect();
      this.#menu(r.left + 40, r.top + Math.min(r.height, ROW_H) / 2);
    } else if (e.key === 'Escape') {
      closeContextMenu();
      done = false;
    } else done = false;
    if (done) e.preventDefault();
  }

  #cursor: string | null = null;

  dispose(): void {
    this.#d.dispose();
  }
}
