// The one shared tooltip: floats above everything, ignores the pointer, at most 420 px wide.

import { h, replace } from '../dom.ts';
import type { Child } from '../selector.ts';
import { placeTooltip } from './place.ts';
import { winSize } from './popmenu.ts';

let tip: HTMLElement | null = null;

export function showTooltip(x: number, y: number, content: Child): void {
  tip ??= h<HTMLElement>('div.tooltip', { role: 'tooltip' });
  if (!tip.isConnected) document.body.append(tip);
  replace(tip, content);
  tip.classList.add('shown');
  const r = tip.getBoundingClientRect();
  const pos = placeTooltip(x, y, { width: r.width, height: r.height }, winSize());
  tip.style.left = `${pos.left}px`;
  tip.style.top = `${pos.top}px`;
}

export function hideTooltip(): void {
  tip?.classList.remove('shown');
}
