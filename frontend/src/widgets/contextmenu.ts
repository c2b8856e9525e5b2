// The context menu: one at a time, at a screen point, kept inside the window. An entry "-" is a
// separator. Choosing an enabled entry removes the menu, then runs its action; a press outside
// removes it.

import { h } from '../dom.ts';
import { onPressOutside } from './outside.ts';
import { placeMenu } from './place.ts';
import { measure, menuItem, menuPanel, winSize, type MenuEntry } from './popmenu.ts';

let open: { el: HTMLElement; stop: () => void } | null = null;

export function closeContextMenu(): void {
  if (!open) return;
  open.stop();
  open.el.remove();
  open = null;
}

export function contextMenu(x: number, y: number, entries: readonly (MenuEntry | '-')[]): HTMLElement {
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
  const stop = onPressOutside(el, () => {
    el.remove();
    if (open?.el === el) open = null;
  });
  open = { el, stop };
  return el;
}
