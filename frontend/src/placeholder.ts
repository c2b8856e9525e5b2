// A small centred panel for the windows whose pages are not part of this build yet.

import { h, replace } from './dom.ts';
import { ready } from './host.ts';
import { icon } from './icons.ts';

export function placeholder(mount: HTMLElement, title: string, text: string): void {
  replace(mount, h('div.placeholder.fade-in', h('div.placeholder-card', icon('info', 'placeholder-ic'), h('h2', title), h('p.muted', text))));
  ready();
}
