// The drop-down: a rounded button with the current option's icon (or a fixed icon), its label and
// an arrow; it opens a `popmenu` under itself, flipped to stay inside the window. Choosing a
// different option stores it, redraws and calls `onChange`; choosing the current one only closes.

import { h, replace } from '../dom.ts';
import { icon } from '../icons.ts';
import { onPressOutside } from './outside.ts';
import { placeDropdown } from './place.ts';
import { measure, menuItem, menuPanel, winSize } from './popmenu.ts';

export interface Option<V extends string = string> {
  value: V;
  label: string;
  icon?: string;
  iconClass?: string;
}

export interface DropdownOpts<V extends string> {
  options: readonly Option<V>[];
  value: V;
  onChange: (value: V) => void;
  className?: string;
  icon?: string;
  compact?: boolean;
  id?: string;
}

export interface Dropdown<V extends string> {
  el: HTMLButtonElement;
  value(): V;
  set(value: V): void;
  setOptions(options: readonly Option<V>[], value?: V): void;
  close(): void;
}

export function dropdown<V extends string>(o: DropdownOpts<V>): Dropdown<V> {
  let options = o.options;
  let value = o.value;
  let menu: HTMLElement | null = null;
  let stopWatch: (() => void) | null = null;

  const el = h<HTMLButtonElement>('button.dd', {
    type: 'button',
    id: o.id,
    class: [o.className, o.compact && 'dd-compact'].filter(Boolean).join(' '),
    'aria-haspopup': 'menu',
    'aria-expanded': 'false',
    on: { click: () => (menu ? close() : openMenu()) },
  });

  function draw(): void {
    const cur = options.find((x) => x.value === value);
    const ic = o.icon ?? cur?.icon;
    replace(
      el,
      ic ? icon(ic, o.icon ? '' : (cur?.iconClass ?? '')) : null,
      h('span.dd-label', cur?.label ?? value),
      icon('chevronDown', 'dd-arrow'),
    );
  }

  function close(): void {
    stopWatch?.();
    stopWatch = null;
    menu?.remove();
    menu = null;
    el.classList.remove('open');
    el.setAttribute('aria-expanded', 'false');
  }

  function openMenu(): void {
    const panel = menuPanel('dd-menu');
    for (const opt of options) {
      panel.append(
        menuItem({ label: opt.label, icon: opt.icon, iconClass: opt.iconClass, current: opt.value === value }, () => {
          close();
          if (opt.value === value) return;
          value = opt.value;
          draw();
          o.onChange(value);
        }),
      );
    }
    const r = el.getBoundingClientRect();
    panel.style.minWidth = `${r.width}px`;
    const pos = placeDropdown(r, measure(panel), winSize());
    panel.style.left = `${pos.left}px`;
    panel.style.top = `${pos.top}px`;
    menu = panel;
    el.classList.add('open');
    el.setAttribute('aria-expanded', 'true');
    stopWatch = onPressOutside(panel, close, el);
  }

  draw();
  return {
    el,
    value: () => value,
    set(v) {
      value = v;
      draw();
    },
    setOptions(opts, v) {
      options = opts;
      if (v !== undefined) value = v;
      draw();
    },
    close,
  };
}
