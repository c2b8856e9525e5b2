// The shared popup-menu panel (class `popmenu`) and its entries.

import { h } from '../dom.ts';
import { icon } from '../icons.ts';

export interface MenuEntry {
  label: string;
  icon?: string;
  iconClass?: string;
  hint?: string;
  danger?: boolean;
  disabled?: boolean;
  current?: boolean;
  action?: () => void;
}

export function menuItem(e: MenuEntry, pick: () => void): HTMLElement {
  const cls = ['pm-item', e.danger && 'danger', e.disabled && 'disabled', e.current && 'current'].filter(Boolean).join(' ');
  return h(
    'button.pm-item',
    {
      type: 'button',
      class: cls,
      disabled: e.disabled,
      role: 'menuitem',
      on: { click: (ev: Event) => { ev.stopPropagation(); if (!e.disabled) pick(); } },
    },
    e.icon ? icon(e.icon, e.iconClass ?? '') : h('span.ic-space'),
    h('span.pm-label', e.label),
    e.hint ? h('span.pm-hint', e.hint) : null,
  );
}

export function menuPanel(extra = ''): HTMLElement {
  return h('div.popmenu', { class: extra, role: 'menu' });
}

// Places the panel off-screen to measure it; returns its size.
export function measure(panel: HTMLElement): { width: number; height: number } {
  panel.style.left = '-9999px';
  panel.style.top = '0px';
  document.body.append(panel);
  const r = panel.getBoundingClientRect();
  return { width: r.width, height: r.height };
}

export function winSize(): { width: number; height: number } {
  return { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight };
}
