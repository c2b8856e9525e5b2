// The rows of the settings page: a label with its hint at the left and the control at the right.
// Every control writes straight into the edit copy it is given.

import { h } from '../dom.ts';
import type { Child } from '../selector.ts';
import type { Config } from '../types.ts';
import { radio, switchToggle } from '../widgets/toggles.ts';
import { clampNumber } from './model.ts';

export type Edit = Config;
type Keys<T> = { [K in keyof Config]: Config[K] extends T ? K : never }[keyof Config];
export type BoolKey = Keys<boolean>;
export type NumKey = Keys<number>;
export type TextKey = Keys<string>;

export function row(label: string, hint: string | null, control: Child, id?: string): HTMLElement {
  return h('div.set-row', { 'data-row': id },
    h('div.set-row-text', h('div.set-label', label), hint ? h('div.set-hint', hint) : null),
    h('div.set-control', control),
  );
}

export function subHeading(text: string): HTMLElement {
  return h('h3.set-sub', text);
}

// A switch on a boolean field; an inverted one shows on while the field is false.
export function switchRow(edit: Edit, key: BoolKey, label: string, hint: string | null, inverted = false): HTMLElement {
  const on = inverted ? !edit[key] : !!edit[key];
  const sw = switchToggle(on, (v) => {
    edit[key] = inverted ? !v : v;
  });
  sw.el.id = `set-${key}`;
  sw.el.setAttribute('aria-label', label);
  return row(label, hint, sw.el, key);
}

// A right-aligned number field: each input stores the clamped number; leaving the field or Enter
// shows the stored value.
export function numberInput(edit: Edit, key: NumKey, min: number, max: number, label: string): HTMLInputElement {
  const input = h<HTMLInputElement>('input.input.set-num', {
    id: `set-${key}`,
    type: 'text',
    inputMode: 'numeric',
    value: String(edit[key] ?? 0),
    'aria-label': label,
    on: {
      input: () => {
        edit[key] = clampNumber(input.value, min, max);
      },
      change: () => (input.value = String(edit[key])),
      blur: () => (input.value = String(edit[key])),
      keydown: (e: KeyboardEvent) => {
        if (e.key === 'Enter') input.value = String(edit[key]);
      },
    },
  });
  input.spellcheck = false;
  return input;
}

export function numberRow(edit: Edit, key: NumKey, min: number, max: number, label: string, hint: string | null, unit?: string): HTMLElement {
  // The unit's place is kept when there is none, so that the fields of a tab line up.
  return row(label, hint, [numberInput(edit, key, min, max, label), h('span.set-unit', unit ?? '')], key);
}

// A one-line field storing the trimmed text on every input.
export function textInput(edit: Edit, key: TextKey, label: string, placeholder?: string): HTMLInputElement {
  const input = h<HTMLInputElement>('input.input.set-text', {
    id: `set-${key}`,
    type: 'text',
    value: edit[key] ?? '',
    placeholder,
    'aria-label': label,
    on: { input: () => (edit[key] = input.value.trim()) },
  });
  input.spellcheck = false;
  return input;
}

export function textRow(edit: Edit, key: TextKey, label: string, hint: string | null, placeholder?: string): HTMLElement {
  return row(label, hint, textInput(edit, key, label, placeholder), key);
}

export interface Choice<V extends string> {
  value: V;
  label: string;
}

// Radio buttons writing their value into `key`; `onPick` runs after the write. `current` is the
// value that shows checked when the field holds none of them.
export function radios<V extends string>(edit: Edit, key: TextKey, choices: readonly Choice<V>[], onPick?: (v: V) => void, current?: V): HTMLElement {
  const draw = (): void => {
    const held = edit[key];
    const cur = choices.some((c) => c.value === held) ? held : (current ?? held);
    choices.forEach((c, i) => {
      const el = els[i]!;
      el.classList.toggle('on', c.value === cur);
      el.setAttribute('aria-checked', String(c.value === cur));
    });
  };
  const els = choices.map((c) => {
    const el = radio(false, c.label, () => {
      edit[key] = c.value;
      draw();
      onPick?.(c.value);
    });
    el.dataset['value'] = c.value;
    return el;
  });
  const group = h('div.set-radios', { role: 'radiogroup', id: `set-${key}` }, els);
  draw();
  return group;
}

// A label followed by a column of radio buttons.
export function choiceRow<V extends string>(edit: Edit, key: TextKey, label: string, choices: readonly Choice<V>[]): HTMLElement {
  return h('div.set-choice', { 'data-row': key }, h('div.set-label', label), radios(edit, key, choices));
}
