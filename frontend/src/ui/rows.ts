// The interim main page's download rows, kept by id and updated in place: each store change
// writes only the cells whose value changed, batched in one animation frame.

import { categoryColour, category } from '../categories.ts';
import { h, replace } from '../dom.ts';
import { translateError } from '../errors.ts';
import { fmtPercent, fmtRate, fmtSize, percent } from '../format.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import { phaseLabel, statusClass, statusLabel } from '../status.ts';
import type { View } from '../types.ts';

interface Row {
  el: HTMLElement;
  cat: HTMLElement;
  name: HTMLElement;
  err: HTMLElement;
  size: HTMLElement;
  bar: HTMLElement;
  fill: HTMLElement;
  pct: HTMLElement;
  speed: HTMLElement;
  status: HTMLElement;
  last: Record<string, string>;
}

function makeRow(id: string): Row {
  const r = {
    cat: h('span.row-cat'),
    name: h('span.row-name'),
    err: h('span.row-err'),
    size: h('span.row-size.num'),
    fill: h('span.fill'),
    pct: h('span.pct.num'),
    speed: h('span.row-speed.num'),
    status: h('span.status.pill'),
    last: {} as Record<string, string>,
  };
  const bar = h('span.progress', r.fill);
  const el = h('div.row', { 'data-id': id, role: 'row' },
    r.cat,
    h('span.row-main', r.name, r.err),
    r.size,
    h('span.row-progress', bar, r.pct),
    r.speed,
    h('span.row-status', r.status),
  );
  return { ...r, el, bar };
}

// Writes `value` with `write` only when it differs from the row's last written one.
function put(row: Row, key: string, value: string, write: () => void): void {
  if (row.last[key] === value) return;
  row.last[key] = value;
  write();
}

function fill(row: Row, v: View): void {
  const cat = category(v.category);
  put(row, 'cat', cat, () => {
    replace(row.cat, icon(cat));
    row.cat.style.color = categoryColour(cat);
  });
  put(row, 'name', v.name, () => {
    row.name.textContent = v.name;
    row.name.title = v.name;
  });
  const err = v.status === 'error' ? translateError(v) : '';
  put(row, 'err', err, () => {
    row.err.textContent = err;
    row.err.hidden = !err;
  });
  put(row, 'size', String(v.size), () => (row.size.textContent = fmtSize(v.size)));
  const st = statusClass(v.status);
  const p = percent(v.done, v.size);
  const unknown = p === undefined && v.status === 'active';
  put(row, 'bar', `${st} ${unknown}`, () => {
    row.bar.className = `progress ${st}`;
    row.bar.classList.toggle('indeterminate', unknown);
    row.status.className = `status pill ${st}`;
  });
  const width = unknown ? 100 : (p ?? 0);
  put(row, 'fill', width.toFixed(2), () => (row.fill.style.width = `${width}%`));
  const pct = fmtPercent(p);
  put(row, 'pct', pct, () => (row.pct.textContent = pct));
  const rate = v.status === 'active' ? fmtRate(v.speed) : v.status === 'seeding' ? `↑ ${fmtRate(v.upSpeed)}` : '';
  put(row, 'speed', rate, () => (row.speed.textContent = rate));
  const label = phaseLabel(v.phase) || statusLabel(v.status);
  put(row, 'status', label, () => (row.status.textContent = label));
}

export class RowList {
  readonly el = h('div.rows', { role: 'grid' });
  readonly #rows = new Map<string, Row>();
  readonly #empty = h('div.empty.fade-in',
    h('div.empty-ic', icon('arrowDown')),
    h('h2.empty-title', t('empty.title')),
    h('p.empty-text', t('empty.text')),
  );
  #pending: View[] | null = null;
  #frame = 0;

  // Schedules the list to show `items` at the next frame.
  update(items: View[]): void {
    this.#pending = items;
    if (!this.#frame) this.#frame = requestAnimationFrame(() => this.flush());
  }

  flush(): void {
    this.#frame = 0;
    const items = this.#pending;
    this.#pending = null;
    if (!items) return;
    const seen = new Set<string>();
    let prev: Element | null = null;
    for (const v of items) {
      seen.add(v.id);
      let row = this.#rows.get(v.id);
      if (!row) {
        row = makeRow(v.id);
        this.#rows.set(v.id, row);
      }
      fill(row, v);
      const want: Element | null = prev ? prev.nextElementSibling : this.el.firstElementChild;
      if (want !== row.el) this.el.insertBefore(row.el, want);
      prev = row.el;
    }
    for (const [id, row] of this.#rows) {
      if (!seen.has(id)) {
        row.el.remove();
        this.#rows.delete(id);
      }
    }
    if (items.length === 0) {
      if (!this.#empty.isConnected) this.el.append(this.#empty);
    } else {
      this.#empty.remove();
    }
  }

  dispose(): void {
    if (this.#frame) cancelAnimationFrame(this.#frame);
    this.#frame = 0;
  }
}
