// The main window (mode "main"): a header with the brand, the link field and the appearance
// choosers, and the list of downloads kept current from the store.

import { api } from './api.ts';
import { Disposables } from './disposables.ts';
import { h, replace } from './dom.ts';
import { translateError } from './errors.ts';
import * as host from './host.ts';
import { t } from './i18n/index.ts';
import { icon } from './icons.ts';
import { startStore, store } from './page.ts';
import { langDropdown, themeDropdown } from './ui/choosers.ts';
import { RowList } from './ui/rows.ts';
import { errorLine } from './widgets/fields.ts';

function windowButtons(): HTMLElement {
  const close = () => {
    const c = store.get().config;
    void (c && !c.closeToTray ? api.Quit() : api.Hide()).catch(() => {});
  };
  return h('div.win-buttons',
    h('button.win-btn', { type: 'button', on: { click: host.minimize } }, icon('minimize')),
    h('button.win-btn', { type: 'button', on: { click: host.toggleMaximize } }, icon('maximize')),
    h('button.win-btn.win-close', { type: 'button', on: { click: close } }, icon('close')),
  );
}

export async function startMain(mount: HTMLElement): Promise<Disposables> {
  const d = new Disposables();
  const desktop = host.where() === 'desktop';
  d.add(await startStore());

  const err = errorLine('add-error');
  const url = h<HTMLInputElement>('input.input#add-url', {
    type: 'text',
    placeholder: t('add.urlPlaceholder1'),
    autocomplete: 'off',
  });
  url.spellcheck = false;
  const go = h<HTMLButtonElement>('button.btn.btn-primary#add-go', { type: 'submit' }, icon('add'), h('span', t('tb.add')));
  const form = h<HTMLFormElement>('form.add-form', url, go);
  d.listen(form, 'submit', (e) => {
    e.preventDefault();
    const link = url.value.trim();
    err.show('');
    go.disabled = true;
    api
      .Add({ url: link })
      .then(() => (url.value = ''))
      .catch((x: unknown) => err.show(translateError(x)))
      .finally(() => (go.disabled = false));
  });
  d.listen(url, 'input', () => err.show(''));

  const theme = themeDropdown(err.show);
  const language = langDropdown(err.show);
  d.add(() => {
    theme.close();
    language.close();
  });

  const header = h('header.header',
    h('div.brand', h('img.brand-icon', { src: 'icon.svg', alt: '' }), h('span.brand-name', 'Ostrel Download Manager')),
    h('div.header-space'),
    h('div.header-tools', h('div.add-box', form, err.el), theme.el, language.el),
    desktop ? windowButtons() : null,
  );
  if (desktop) {
    d.listen(header, 'mousedown', (e) => {
      if (e.button !== 0) return;
      const target = e.target as Element;
      if (target.closest('button, input, a, form, .dd')) return;
      host.beginMove();
    });
    d.listen(header, 'dblclick', (e) => {
      if (!(e.target as Element).closest('button, input, form')) host.toggleMaximize();
    });
  }

  const rows = new RowList();
  d.add(() => rows.dispose());
  rows.update(store.get().items);
  rows.flush();
  d.add(store.subscribe((s) => rows.update(s.items)));
  d.add(
    store.subscribe((s) => {
      const v = s.config?.theme || 'asphalt';
      if (theme.value() !== v) theme.set(v);
    }),
  );

  replace(mount, h('div.main.fade-in', header, h('main.list', rows.el)));
  host.ready();
  return d;
}
