// A short notice centred 24 px above the bottom edge: slides in over 250 ms, stays 2400 ms,
// fades out and is removed 300 ms later. Each snack lives on its own.

import { h } from '../dom.ts';

export function snack(content: string | Node): void {
  const el = h('div.snack', { role: 'status' }, content);
  document.body.append(el);
  requestAnimationFrame(() => requestAnimationFrame(() => el.classList.add('shown')));
  setTimeout(() => {
    el.classList.remove('shown');
    setTimeout(() => el.remove(), 300);
  }, 250 + 2400);
}
