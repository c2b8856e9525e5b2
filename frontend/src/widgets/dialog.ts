// The modal dialog: a dimming layer with a centred box (title bar, scrolling body, optional
// footer). It closes by its close button, a press on the layer outside the box, or `close()`;
// the close listener runs at once, the layer is removed after its 120 ms fade. With `escape`,
// Escape pressed anywhere closes it too. `removeAllDialogs` takes every dialog away at once,
// without their close listeners.

import { h } from '../dom.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import type { Child } from '../selector.ts';

export interface DialogOpts {
  title: string;
  body: Child;
  footer?: Child[];
  width?: number;
  height?: number;
  onClose?: () => void;
  className?: string;
  escape?: boolean;
}

export interface Dialog {
  box: HTMLElement;
  close(): void;
}

export function dialog(o: DialogOpts): Dialog {
  let closed = false;
  const box = h('div.dlg', { class: o.className, role: 'dialog', 'aria-modal': 'true' },
    h('div.dlg-title',
      h('span.dlg-mark'),
      h('span.dlg-title-text', o.title),
      h('button.dlg-close', { type: 'button', 'aria-label': t('win.close'), on: { click: () => close() } }, icon('close')),
    ),
    h('div.dlg-body', o.body),
    o.footer?.length ? h('div.dlg-footer', o.footer) : null,
  );
  box.style.width = `min(${o.width ?? 760}px, calc(100vw - 40px))`;
  if (o.height) box.style.height = `min(${o.height}px, calc(100vh - 40px))`;
  const layer = h('div.dlg-layer', {
    on: {
      mousedown: (e: MouseEvent) => {
        if (e.target === layer) close();
      },
    },
  }, box);
  document.body.append(layer);
  // Escape closes only the topmost dialog: a dialog opened from this one closes first.
  const onKey = (e: KeyboardEvent): void => {
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    if ([...document.querySelectorAll('.dlg-layer:not(.closing)')].at(-1) !== layer) return;
    e.preventDefault();
    close();
  };
  if (o.escape) document.addEventListener('keydown', onKey);

  function close(): void {
    if (closed) return;
    closed = true;
    document.removeEventListener('keydown', onKey);
    layer.classList.add('closing');
    setTimeout(() => layer.remove(), 120);
    o.onClose?.();
  }
  return { box, close };
}

export function removeAllDialogs(): void {
  for (const el of document.querySelectorAll('.dlg-layer')) el.remove();
}

export function dialogOpen(): boolean {
  return document.querySelector('.dlg-layer:not(.closing)') !== null;
}
