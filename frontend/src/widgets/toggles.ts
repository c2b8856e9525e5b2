// Switch, check box and radio button, drawn by the page in the theme's colours.

import { h, replace } from '../dom.ts';
import { icon } from '../icons.ts';

export interface Toggle {
  el: HTMLElement;
  set(on: boolean): void;
  get(): boolean;
}

// A 32 × 18 px pill with a knob; a click flips it and calls `onChange`.
export function switchToggle(on: boolean, onChange: (on: boolean) => void): Toggle {
  let state = on;
  const el = h('button.switch', {
    type: 'button',
    role: 'switch',
    on: {
      click: () => {
        state = !state;
        draw();
        onChange(state);
      },
    },
  }, h('span.knob'));
  const draw = () => {
    el.classList.toggle('on', state);
    el.setAttribute('aria-checked', String(state));
  };
  draw();
  return { el, set: (v) => { state = v; draw(); }, get: () => state };
}

// An 18 px box with a check mark and an optional text; the click stays with the box.
export function checkbox(on: boolean, text: string | null, onChange: (on: boolean) => void): Toggle {
  let state = on;
  const box = h('span.cb-box');
  const el = h('label.cb', {
    role: 'checkbox',
    tabIndex: 0,
    on: {
      click: (e: Event) => {
        e.preventDefault();
        e.stopPropagation();
        state = !state;
        draw();
        onChange(state);
      },
      keydown: (e: KeyboardEvent) => {
        if (e.key === ' ') {
          e.preventDefault();
          el.click();
        }
      },
    },
  }, box, text ? h('span.cb-text', text) : null);
  const draw = () => {
    el.classList.toggle('on', state);
    el.setAttribute('aria-checked', String(state));
    replace(box, state ? icon('check') : null);
  };
  draw();
  return { el, set: (v) => { state = v; draw(); }, get: () => state };
}

// An 18 px ring with a dot when checked; a click calls `onPick` (the owner redraws the group).
export function radio(checked: boolean, text: string, onPick: () => void): HTMLElement {
  return h('label.radio', {
    class: checked ? 'on' : '',
    role: 'radio',
    tabIndex: 0,
    'aria-checked': String(checked),
    on: {
      click: (e: Event) => {
        e.preventDefault();
        e.stopPropagation();
        onPick();
      },
      keydown: (e: KeyboardEvent) => {
        if (e.key === ' ' || e.key === 'Enter') {
          e.preventDefault();
          onPick();
        }
      },
    },
  }, h('span.radio-ring', h('span.radio-dot')), h('span.radio-text', text));
}
