// The labelled field, the error line and the folder field.

import { api } from '../api.ts';
import { h } from '../dom.ts';
import { translateError } from '../errors.ts';
import * as host from '../host.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import type { Child } from '../selector.ts';
import { chooseFolder } from './folderchooser.ts';
import { snack } from './snack.ts';

// A column: a muted 12 px label over its controls.
export function labelled(label: string, ...controls: Child[]): HTMLElement {
  return h('div.field', h('span.field-label', label), controls);
}

export interface ErrorLine {
  el: HTMLElement;
  show(text: string): void;
}

// Error-coloured text that keeps line breaks; hidden while empty.
export function errorLine(id?: string): ErrorLine {
  const el = h('div.err-line', { id, role: 'alert' });
  el.hidden = true;
  return {
    el,
    show(text) {
      el.textContent = text;
      el.hidden = !text;
    },
  };
}

export interface FolderField {
  el: HTMLElement;
  input: HTMLInputElement;
  value(): string;
}

// A text field and a browse button that calls SelectFolder (in a browser tab: the folder chooser
// listing the program's machine); a cancelled pick changes nothing, a failure shows its
// translated text as a snack.
export function folderField(initial: string, onChange: (dir: string) => void, title = t('dlg.pickFolder')): FolderField {
  const input = h<HTMLInputElement>('input.input.grow', {
    type: 'text',
    value: initial,
    on: { input: () => onChange(input.value.trim()) },
  });
  input.spellcheck = false;
  const button = h('button.btn', {
    type: 'button',
    on: {
      click: async () => {
        try {
          const start = input.value.trim();
          const dir = host.where() === 'tab' ? await chooseFolder(title, start) : await api.SelectFolder(title, start);
          if (dir) {
            input.value = dir;
            onChange(dir.trim());
          }
        } catch (e) {
          snack(translateError(e));
        }
      },
    },
  }, icon('folder'), h('span', t('common.browse')));
  return { el: h('div.folder-field', input, button), input, value: () => input.value.trim() };
}
