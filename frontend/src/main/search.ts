// The download list's search field: each input hands on its text, trimmed and in lower case.

import type { Disposables } from '../disposables.ts';
import { h } from '../dom.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';

export class SearchBox {
  readonly el: HTMLElement;
  readonly #input = h<HTMLInputElement>('input.search-input#search', { type: 'search', placeholder: t('search.placeholder'), autocomplete: 'off' });

  constructor(d: Disposables, onQuery: (query: string) => void) {
    this.#input.spellcheck = false;
    d.listen(this.#input, 'input', () => onQuery(this.#input.value.trim().toLowerCase()));
    this.el = h('label.search', icon('search'), this.#input);
  }

  // The text searched for, as typed but trimmed.
  get text(): string {
    return this.#input.value.trim();
  }

  clear(): void {
    this.#input.value = '';
  }
}
