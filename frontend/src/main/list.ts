// The download list: the filter bar (chips and search) over the table (column headers and rows,
// see scroller.ts), with the empty state and the line saying that a search or filter matches
// nothing. It holds what the list shows (filter, sort, search) and the selection, which the mouse
// (clicks and the rubber band), the keys and the context menu work on. All data comes from the
// list store; a refresh runs at most once per animation frame and writes only what changed.

import { Disposables } from '../disposables.ts';
import { h } from '../dom.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import { store } from '../liststore.ts';
import { getSort, setSort } from '../prefs.ts';
import type { PageState } from '../sync.ts';
import type { View } from '../types.ts';
import { closeContextMenu } from '../widgets/contextmenu.ts';
import { dialogOpen } from '../widgets/dialog.ts';
import { openFile, pauseResume } from './actions.ts';
import { startBand } from './band.ts';
import { ChipBar } from './chipbar.ts';
import { ColumnHead } from './columnhead.ts';
import { deleteFlow } from './deleteflow.ts';
import { hooks } from './hooks.ts';
import { clickHeader, clickStatusChip, columnKey, derive, type ColumnKey, type Derived, type ViewState } from './model.ts';
import { ROW_H } from './row.ts';
import { rowMenu } from './rowmenu.ts';
import { RowScroller } from './scroller.ts';
import { EMPTY, pressRow, prune, selectAll, type Selection } from './selection.ts';
import { SearchBox } from './search.ts';
import { activeToExpand, spaceAction, type Tally } from './stats.ts';

const EDGE = 8;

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
  #frame = 0;
  #listeners: Array<() => void> = [];
  #afterRefresh: Array<(s: PageState, tally: Tally) => void> = [];
  // The rubber band being dragged, if any.
  #band: Disposables | null = null;
  #cursor: string | null = null;

  readonly #chips = new ChipBar((change) => {
    this.#state = { ...this.#state, ...change(this.#state) };
    this.refresh();
  });
  readonly #search = new SearchBox(this.#d, (query) => {
    this.#state = { ...this.#state, query };
    this.refresh();
  });
  readonly #head = new ColumnHead((col) => this.#sortBy(col));
  readonly #table = new RowScroller(
    this.#head.el,
    this.#d,
    () => ({
      rows: this.#derived.shown,
      no: this.#derived.no,
      selected: this.#sel.ids,
      expanded: this.#expanded,
      at: (id) => this.#index.get(id),
    }),
    (width) => this.#head.fit(this.#table.el, width),
  );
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
      h('div.filterbar', this.#chips.el, this.#search.el),
      h('div.table', this.#table.el, this.#empty, this.#noMatch),
    );
    this.#d.add(() => this.#chips.dispose());
    this.#d.add(() => this.#band?.dispose());
    const scroll = this.#table.el;
    const body = this.#table.body;
    this.#d.listen(scroll, 'mousedown', (e) => this.#press(e));
    this.#d.listen(body, 'dblclick', (e) => this.#dblclick(e));
    this.#d.listen(body, 'contextmenu', (e) => {
      const row = (e.target as Element).closest('.row');
      if (!row) return;
      e.preventDefault();
      this.#menu(e.clientX, e.clientY);
    });
    this.#d.listen(scroll, 'keydown', (e) => this.#key(e));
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
    this.#table.el.focus({ preventScroll: true });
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
    if (resized) this.#table.dropRows((id) => this.#byId.has(id));
    this.#chips.draw(this.#state, this.#derived);
    this.#head.draw(this.#state);
    const none = items.length === 0;
    if (this.#empty.hidden !== !none) this.#empty.hidden = !none;
    if (this.#head.el.hidden !== none) this.#head.el.hidden = none;
    const noMatch = !none && this.#derived.shown.length === 0;
    if (this.#noMatch.hidden !== !noMatch) this.#noMatch.hidden = !noMatch;
    if (noMatch) {
      const q = this.#search.text;
      const text = q ? t('list.noMatch', { q }) : t('list.noneHere');
      if (this.#noMatchText.textContent !== text) this.#noMatchText.textContent = text;
    }
    const count = String(this.#derived.shown.length + 1);
    const scroll = this.#table.el;
    if (scroll.getAttribute('aria-rowcount') !== count) scroll.setAttribute('aria-rowcount', count);
    this.#table.render();
    if (before !== this.#sel) this.#notify();
    for (const fn of this.#afterRefresh) fn(s, this.#derived.tally);
  }

  // Clears the search and the filters.
  #showAll(): void {
    this.#search.clear();
    this.#state = { ...this.#state, ...clickStatusChip('all'), query: '' };
    this.refresh();
  }

  #sortBy(col: ColumnKey): void {
    const next = clickHeader(this.#state, col);
    this.#state = { ...this.#state, ...next };
    setSort({ col: next.sort, dir: next.dir === 1 ? 'asc' : 'desc' });
    this.refresh();
  }

  #setSel(sel: Selection): void {
    if (sel === this.#sel) return;
    this.#sel = sel;
    this.#table.markSelected(sel.ids);
    this.#notify();
  }

  #notify(): void {
    for (const fn of this.#listeners) fn();
  }

  toggleExpand(id: string): void {
    this.#expanded = this.#expanded === id ? null : id;
    this.flush();
  }

  #press(e: MouseEvent): void {
    const target = e.target as Element;
    const scroll = this.#table.el;
    if (target.closest('.detail, .thead')) return;
    if (target === scroll && (e.offsetX >= scroll.clientWidth || e.offsetY >= scroll.clientHeight)) return;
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
    this.#band?.dispose();
    this.#band = startBand(e, this.#table, {
      shownIds: () => this.#shownIds,
      get: () => this.#sel,
      set: (sel) => this.#setSel(sel),
    }, ctrl ? new Set(this.#sel.ids) : new Set<string>());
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
    rowMenu(x, y, this.selectedViews(), (id) => this.toggleExpand(id));
  }

  // Scrolls the row of `id` into view.
  #reveal(id: string): void {
    const i = this.#index.get(id);
    if (i !== undefined) this.#table.reveal(i);
  }

  #key(e: KeyboardEvent): void {
    const scroll = this.#table.el;
    if (dialogOpen() || inTextField(e.target)) return;
    if (e.target !== scroll && (e.target as Element).closest('button, .detail')) return;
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
    const page = Math.max(1, Math.floor(this.#table.viewH / ROW_H) - 1);
    let done = true;
    if (e.key === 'Delete') {
      if (ids.length) deleteFlow(ids, e.shiftKey);
    } else if (ctrl && (e.key === 'a' || e.key === 'A')) {
      this.#setSel(selectAll(this.#sel, this.#shownIds));
    } else if (e.key === 'Enter') {
      if (sel.length === 1 && sel[0]!.status === 'done') openFile(sel[0]!.id);
      else if (sel.length === 1) this.toggleExpand(sel[0]!.id);
    } else if (e.key === ' ') {
      if (ids.length) pauseResume(spaceAction(sel), ids);
    } else if (e.key === 'ArrowDown') step(at < 0 ? 0 : at + 1);
    else if (e.key === 'ArrowUp') step(at < 0 ? 0 : at - 1);
    else if (e.key === 'PageDown') step(at + page);
    else if (e.key === 'PageUp') step(at - page);
    else if (e.key === 'Home') step(0);
    else if (e.key === 'End') step(this.#shownIds.length - 1);
    else if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
      const first = this.#shownIds.find((id) => this.#sel.ids.has(id));
      if (first) this.#reveal(first);
      const el = first ? this.#table.rowEl(first) : undefined;
      const r = (el?.isConnected ? el : scroll).getBoundingClientRect();
      this.#menu(r.left + 40, r.top + Math.min(r.height, ROW_H) / 2);
    } else if (e.key === 'Escape') {
      closeContextMenu();
      done = false;
    } else done = false;
    if (done) e.preventDefault();
  }

  dispose(): void {
    this.#d.dispose();
  }
}
