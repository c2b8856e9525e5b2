// One row of the download table, made once per download id and afterwards only updated: each
// cell's text, title and class is written only when it differs from what the row shows.

import { category, categoryColour } from '../categories.ts';
import { h, setText } from '../dom.ts';
import { translateError } from '../errors.ts';
import { DASH, fmtDateTime, fmtDuration, fmtPercent, fmtRate, fmtSize, percent } from '../format.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import { phaseLabel, statusClass, statusLabel, waitLabel, waitText, waiting } from '../status.ts';
import type { View } from '../types.ts';

export const ROW_H = 40;

export interface Row {
  id: string;
  el: HTMLElement;
  // The last written value per slot.
  last: Map<string, string>;
  // What the row was last filled from, to skip a fill that would change nothing.
  shown: { v: View; place: string } | null;
  cells: {
    exp: HTMLButtonElement;
    no: HTMLElement;
    cat: HTMLElement;
    name: HTMLElement;
    sub: HTMLElement;
    size: HTMLElement;
    done: HTMLElement;
    left: HTMLElement;
    bar: HTMLElement;
    fill: HTMLElement;
    pct: HTMLElement;
    speed: HTMLElement;
    eta: HTMLElement;
    status: HTMLElement;
    added: HTMLElement;
  };
}

const cell = (cls: string, ...kids: Node[]): HTMLElement => h(`div.cell.${cls}`, { role: 'gridcell' }, kids);

function draw(): HTMLElement {
  return h('div.row', { role: 'row', 'aria-selected': 'false' },
    cell('c-exp', h('button.row-exp', { type: 'button', tabIndex: -1, 'aria-expanded': 'false', 'aria-label': t('row.details') }, icon('chevronRight'))),
    cell('c-no.num.right.dim', h('span.val')),
    cell('c-name', h('span.row-cat'), h('span.row-text', h('span.row-name'), h('span.row-sub'))),
    cell('c-size.num.right', h('span.val')),
    cell('c-done.num.right', h('span.val')),
    cell('c-left.num.right', h('span.val')),
    cell('c-progress', h('span.bar', h('span.fill'), h('span.bar-text'))),
    cell('c-speed.num.right', h('span.val')),
    cell('c-eta.num.right', h('span.val')),
    cell('c-status', h('span.pill')),
    cell('c-added.num.right.dim', h('span.val')),
  );
}

let blank: HTMLElement | null = null;

// Rows are copies of one blank row: copying is several times cheaper than building.
export function makeRow(id: string): Row {
  blank ??= draw();
  const el = blank.cloneNode(true) as HTMLElement;
  el.dataset['id'] = id;
  const k = (i: number): HTMLElement => el.children[i]!.firstElementChild as HTMLElement;
  const text = k(2).nextElementSibling as HTMLElement;
  const bar = k(6);
  const c = {
    exp: k(0) as HTMLButtonElement,
    no: k(1),
    cat: k(2),
    name: text.firstElementChild as HTMLElement,
    sub: text.lastElementChild as HTMLElement,
    size: k(3),
    done: k(4),
    left: k(5),
    bar,
    fill: bar.firstElementChild as HTMLElement,
    pct: bar.lastElementChild as HTMLElement,
    speed: k(7),
    eta: k(8),
    status: k(9),
    added: k(10),
  };
  return { id, el, last: new Map(), shown: null, cells: c };
}

function put(row: Row, slot: string, value: string, write: (v: string) => void): void {
  if (row.last.get(slot) === value) return;
  row.last.set(slot, value);
  write(value);
}

function text(row: Row, slot: keyof Row['cells'], value: string): void {
  put(row, slot, value, (v) => setText(row.cells[slot], v));
}

export function speedText(v: View): string {
  let s = '';
  if (v.status === 'active' || v.status === 'seeding') s = v.speed ? fmtRate(v.speed) : DASH;
  if (v.upSpeed) s += `${s ? ' ' : ''}↑ ${fmtRate(v.upSpeed)}`;
  return s;
}

// The fields of a download that its row shows.
function sameShown(a: View, b: View): boolean {
  return (
    a === b ||
    (a.status === b.status && a.done === b.done && a.size === b.size && a.speed === b.speed && a.upSpeed === b.upSpeed &&
      a.eta === b.eta && a.phase === b.phase && a.name === b.name && a.url === b.url && a.host === b.host &&
      a.error === b.error && a.errorCode === b.errorCode && a.retryAt === b.retryAt && a.category === b.category && a.added === b.added)
  );
}

function fillPlace(row: Row, no: number, index: number, selected: boolean, open: boolean): void {
  const c = row.cells;
  put(row, 'alt', index % 2 ? '1' : '0', (x) => row.el.classList.toggle('alt', x === '1'));
  put(row, 'sel', selected ? '1' : '0', (x) => {
    row.el.classList.toggle('sel', x === '1');
    row.el.setAttribute('aria-selected', x === '1' ? 'true' : 'false');
  });
  put(row, 'open', open ? '1' : '0', (x) => {
    row.el.classList.toggle('open', x === '1');
    c.exp.setAttribute('aria-expanded', x === '1' ? 'true' : 'false');
  });
  put(row, 'index', String(index + 2), (x) => row.el.setAttribute('aria-rowindex', x));
  text(row, 'no', String(no));
}

// Writes the row's cells for the download `v` with queue number `no` at display index `index`.
// A row out of view (`placeOnly`) that shows a download already gets only its place (stripe,
// selection, expansion, number) written: its figures are brought up to date when it comes into
// view, so a live tick lays out only the rows the user sees.
export function fillRow(row: Row, v: View, no: number, index: number, selected: boolean, open: boolean, placeOnly = false): void {
  const place = `${no} ${index} ${selected ? 1 : 0}${open ? 1 : 0}`;
  // A download counting down to its next try is written on every refresh: its text changes
  // with the clock, not with the download.
  const counting = (v.retryAt ?? 0) > 0;
  if (row.shown && row.shown.place === place && (placeOnly || (!counting && sameShown(row.shown.v, v)))) return;
  if (placeOnly && row.shown) {
    row.shown = { v: row.shown.v, place };
    fillPlace(row, no, index, selected, open);
    return;
  }
  row.shown = { v, place };
  fillPlace(row, no, index, selected, open);
  const c = row.cells;
  const cat = category(v.category);
  put(row, 'cat', cat, (x) => {
    c.cat.replaceChildren(icon(x));
    c.cat.style.color = categoryColour(x);
  });
  const name = v.name || v.url;
  put(row, 'name', name, (x) => {
    setText(c.name, x);
    c.name.title = v.name || x;
  });
  // The line under the name: the error of a failed download, why and how long a waiting one
  // waits, else the host.
  const isErr = v.status === 'error';
  const wait = waiting(v);
  const kind = isErr ? 'e' : wait ? 'w' : 'h';
  const raw = isErr ? translateError(v) : wait ? waitText(v) : v.host || '';
  put(row, 'sub', `${kind}${raw}`, () => {
    const sub = raw;
    setText(c.sub, sub);
    c.sub.title = sub;
    c.sub.classList.toggle('err', isErr);
    c.sub.classList.toggle('warn', wait);
  });
  const done = v.status === 'done';
  text(row, 'size', v.size > 0 ? fmtSize(v.size) : done ? fmtSize(v.done) : DASH);
  text(row, 'done', fmtSize(v.done));
  text(row, 'left', done ? fmtSize(0) : v.size > 0 ? fmtSize(Math.max(0, v.size - v.done)) : DASH);
  const st = statusClass(v.status);
  const p = done ? 100 : percent(v.done, v.size);
  // A download waiting for its next try does not move: its bar is not striped.
  const striped = p === undefined && v.status === 'active' && !wait;
  put(row, 'bar', `${st} ${striped}`, () => {
    c.bar.className = `bar ${st}${striped ? ' striped' : ''}`;
  });
  // The fill moves in steps of half a percent: a finer step is less than a pixel of the bar,
  // and every write costs a style pass.
  put(row, 'fill', striped ? '100' : (Math.round((p ?? 0) * 2) / 2).toFixed(1), (x) => (c.fill.style.transform = `scaleX(${Number(x) / 100})`));
  text(row, 'pct', p === undefined ? '' : fmtPercent(p));
  text(row, 'speed', speedText(v));
  text(row, 'eta', v.status === 'active' ? fmtDuration(v.eta) : '');
  const pill = wait ? 'st-queued' : st;
  put(row, 'pill', pill, (x) => (c.status.className = `pill ${x}`));
  text(row, 'status', wait ? waitLabel(v) : phaseLabel(v.phase) || statusLabel(statusClass(v.status).slice(3)));
  put(row, 'added', String(v.added), () => setText(c.added, fmtDateTime(v.added)));
}
