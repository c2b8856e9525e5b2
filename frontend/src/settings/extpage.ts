// The browser extension page: the status list of the browsers' extensions (also the head of the
// settings page's browsers tab) and the install guide with its Chromium and Firefox tabs. In a
// browser tab the buttons that would open a folder or a browser on the program's machine are left
// out.

import { api } from '../api.ts';
import { h, replace } from '../dom.ts';
import { translateError } from '../errors.ts';
import { fmtDateTime } from '../format.ts';
import * as host from '../host.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import type { Info } from '../types.ts';
import { dialog } from '../widgets/dialog.ts';
import { snack } from '../widgets/snack.ts';
import { BROWSERS, extPaths, extState, type BrowserKey } from './model.ts';

function browserName(b: (typeof BROWSERS)[number]): string {
  return 'dictKey' in b ? t(b.dictKey) : b.name;
}

// The list, filled once `Info` answers; a failure leaves it empty.
export function statusList(): HTMLElement {
  const el = h('div.ext-status', { 'aria-live': 'polite' });
  api
    .Info()
    .then((info) => fillStatus(el, info))
    .catch(() => {});
  return el;
}

function fillStatus(el: HTMLElement, info: Info): void {
  const now = Date.now() / 1000;
  replace(
    el,
    info.bridgeErr ? h('div.err-line.ext-bridge-err', info.bridgeErr) : null,
    BROWSERS.map((b) => {
      const s = extState(info.seen, b.key, now);
      const state =
        s.kind === 'online'
          ? h('span.ext-state.ok', t('ext.online'))
          : s.kind === 'seen'
            ? h('span.ext-state', t('ext.seen', { when: fmtDateTime(s.at) }))
            : h('span.ext-state.never', t('ext.never'));
      return h('div.ext-row', { 'data-browser': b.key, 'data-state': s.kind },
        h('span.ext-name', browserName(b)),
        h('span.ext-dot', { class: s.kind }),
        state,
      );
    }),
  );
}

function smallButton(iconName: string, label: string, onClick: () => void, cls = ''): HTMLButtonElement {
  return h<HTMLButtonElement>('button.btn.btn-small', { type: 'button', class: cls, on: { click: onClick } }, icon(iconName), h('span', label));
}

// The box with a path in a selectable monospaced face and its copy button.
function pathBox(path: string, id: string): HTMLElement {
  return h('div.ext-path', { id },
    h('code.ext-path-text', path),
    smallButton('copy', t('ext.copy'), () => {
      void host.clipboardWrite(path).then(() => snack(t('ext.copied')));
    }),
  );
}

function browserButton(key: BrowserKey, label: string): HTMLButtonElement {
  const b = smallButton('open', label, () => {
    api.OpenBrowserPage(key).catch(() => snack(t('ext.noBrowser', { name: label })));
  });
  b.dataset['browser'] = key;
  return b;
}

function step(n: number, ...content: Array<Node | null>): HTMLElement {
  return h('div.ext-step', h('span.ext-badge', String(n)), h('div.ext-step-body', content));
}

function chromiumTab(paths: { chromium: string }, desktop: boolean): HTMLElement {
  const yandex = t('ext.yandex');
  return h('div.ext-tab-body',
    h('p.ext-lead', t('ext.chromiumLead')),
    step(1, h('p', t('ext.c1')), pathBox(paths.chromium, 'ext-chromium-path'),
      desktop ? h('div.ext-buttons', smallButton('folder', t('ext.openFolder'), () => {
        api.OpenPath(paths.chromium).catch((e: unknown) => snack(translateError(e)));
      }, 'ext-open-folder')) : null),
    step(2, h('p', t('ext.c2')),
      desktop ? h('div.ext-buttons', browserButton('chrome', 'Chrome'), browserButton('edge', 'Edge'), browserButton('opera', 'Opera'), browserButton('yandex', yandex)) : null,
      h('p.hint', t('ext.c2hint'))),
    step(3, h('p', t('ext.c3'))),
    step(4, h('p', t('ext.c4'))),
    step(5, h('p', t('ext.c5'))),
  );
}

function firefoxTab(paths: { firefox: string }, desktop: boolean): HTMLElement {
  return h('div.ext-tab-body',
    h('p.ext-lead', t('ext.ffLead')),
    step(1, h('p', t('ext.f1')), desktop ? h('div.ext-buttons', browserButton('firefox', 'Firefox')) : null),
    step(2, h('p', t('ext.f2')), pathBox(paths.firefox, 'ext-firefox-path')),
    step(3, h('p', t('ext.f3'))),
    h('div.ext-note', icon('info'), h('span', t('ext.ffNote'))),
  );
}

export function openExtensions(): void {
  const desktop = host.where() !== 'tab';
  const tabs = [
    { key: 'chromium', label: `Chrome · Edge · Opera · ${t('ext.yandex')}` },
    { key: 'firefox', label: 'Firefox' },
  ] as const;
  // Empty until `Info` names the extensions folder.
  let paths = { chromium: '', firefox: '' };
  let current: 'chromium' | 'firefox' = 'chromium';
  const content = h('div.ext-content');
  const status = h('div.ext-status-wrap');
  const buttons = tabs.map((tb) =>
    h('button.ext-tab', { type: 'button', role: 'tab', 'data-tab': tb.key, on: { click: () => show(tb.key) } }, tb.label),
  );
  const fill = (): void => {
    replace(content, current === 'chromium' ? chromiumTab(paths, desktop) : firefoxTab(paths, desktop));
  };
  const show = (key: 'chromium' | 'firefox'): void => {
    current = key;
    buttons.forEach((b, i) => {
      const on = tabs[i]!.key === key;
      b.classList.toggle('on', on);
      b.setAttribute('aria-selected', String(on));
    });
    fill();
    replace(status, h('h3.set-sub', t('ext.statusTitle')), statusList());
  };
  dialog({
    title: t('ext.title'),
    width: 760,
    height: 640,
    className: 'ext-dlg',
    escape: true,
    body: h('div.ext-page', h('div.ext-tabs', { role: 'tablist' }, buttons), content, status),
  });
  show('chromium');
  api
    .Info()
    .then((info) => {
      if (info.extensions) paths = extPaths(info.extensions);
      fill();
    })
    .catch(() => {});
}
