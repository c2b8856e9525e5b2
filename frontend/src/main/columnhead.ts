// The download table's column headers: a click sorts by the column (again: the other way), and
// the columns are fitted to the table's width (see GIVE_WAY in model.ts). They are drawn again
// only when the sort changed.

import { h } from '../dom.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import { COLUMNS, fitColumns, type ColumnKey, type ViewState } from './model.ts';

export class ColumnHead {
  readonly el = h('div.thead', { role: 'row', 'aria-rowindex': '1' });
  readonly #sortBy: (col: ColumnKey) => void;
  #sig = '';
  #colSig = '';

  constructor(sortBy: (col: ColumnKey) => void) {
    this.#sortBy = sortBy;
  }

  draw(st: ViewState): void {
    const sig = `${st.sort}${st.dir}`;
    if (sig === this.#sig) return;
    this.#sig = sig;
    this.el.replaceChildren(
      h('div.th.c-exp', { role: 'columnheader' }),
      ...COLUMNS.map((c) => {
        const on = st.sort === c.key;
        return h('div.th', {
          role: 'columnheader',
          class: [`c-${c.key}`, c.right && 'right', on && 'sorted'].filter(Boolean).join(' '),
          'data-col': c.key,
          'aria-sort': on ? (st.dir === 1 ? 'ascending' : 'descending') : 'none',
          on: { click: () => this.#sortBy(c.key) },
        }, h('span.th-label', t(c.label)), on ? icon(st.dir === 1 ? 'sortAsc' : 'sortDesc', 'th-sort') : null);
      }),
    );
  }

  // Fits the columns of `table` to its width.
  fit(table: HTMLElement, width: number): void {
    const f = fitColumns(width);
    const sig = f.keys.join(' ');
    if (sig === this.#colSig) return;
    this.#colSig = sig;
    table.dataset['cols'] = sig;
    table.style.setProperty('--cols', f.template);
    table.style.setProperty('--tmin', `${f.min}px`);
  }
}
