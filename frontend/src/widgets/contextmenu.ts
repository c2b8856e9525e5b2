// The context menu: one at a time, at a screen point, kept inside the window. An entry "-" is a
// separator. Choosing an enabled entry removes the menu, then runs its action; a press outside
// removes it. The keyboard moves among the entries (menukeys.ts); Escape and Tab remove it.
// `onClose` runs whenever the menu goes, before a chosen action.

import { h } from '../dom.ts';
import { menuKeys } from './menukeys.ts';
import { onPressOutside } from './outside.ts';
import { placeMenu } from './place.ts';
import { measure, menuItem, menuPanel, winSize, type MenuEntry } from './popmenu.ts';

let open: { el: HTMLElement; stop: () => void; onClose?: () => void } | null = null;

export function closeContextMenu(): void {
  if (!open) return;
  const o = open;
  open = null;
  o.stop();
  o.el.remove();
  o.onClose?.();
}

export function contextMenu(x: number, y: number, entries: readonly (MenuEntry | '-')[], onClose?: () => void): HTMLElement {
  closeContextMenu();
  const el = menuPanel('ctx');
  for (const e of entries) {
    if (e === '-') {
      el.append(h('div.pm-sep'));
      continue;
    }
    el.append(
      menuItem(e, () => {
        closeContextMenu();
        e.action?.();
      }),
    );
  }
  const pos = placeMenu(x, y, measure(el), winSize());
  el.style.left = `${pos.left}px`;
  el.style.top = `${pos.top}px`;
  const stopOutside = onPressOutside(el, () => {
    if (open?.el === el) {
      const o = open;
      open = null;
      stopKeys();
      el.remove();
      o.onClose?.();
    } else el.remove();
  });
  const stopKeys = menuKeys(el, closeContextMenu);
  const stop = (): void => {
    stopOutside();
    stopKeys();
  };
  open = { el, stop, onClose };
  return el;
}
