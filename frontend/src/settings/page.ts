// The settings page: a modal dialog editing a copy of the held configuration, sent whole on Save.
// Tabs are built from the copy the first time they are shown and kept while the page is open;
// theme and graph choices are previewed on the page and undone when it closes unsaved.

import { api } from '../api.ts';
import { Disposables } from '../disposables.ts';
import { h, replace } from '../dom.ts';
import { translateError } from '../errors.ts';
import * as host from '../host.ts';
import { LANGS, t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import { env, store } from '../liststore.ts';
import { restyle, saveConfig } from '../sync.ts';
import type { Config } from '../types.ts';
import { dialog } from '../widgets/dialog.ts';
import { dropdown } from '../widgets/dropdown.ts';
import { folderField } from '../widgets/fields.ts';
import { GRAPHS } from '../ui/choosers.ts';
import { snack } from '../widgets/snack.ts';
import { switchToggle } from '../widgets/toggles.ts';
import { choiceRow, numberInput, numberRow, radios, row, subHeading, switchRow, textInput, textRow, type Edit } from './controls.ts';
import { statusList, openExtensions } from './extpage.ts';
import { aboutFacts, langChanged, unsaved } from './model.ts';

export const TABS = ['general', 'downloads', 'browsers', 'torrents', 'proxy', 'appearance', 'about'] as const;
export type Tab = (typeof TABS)[number];

const TAB_ICONS: Record<Tab, string> = {
  general: 'general',
  downloads: 'arrowDown',
  browsers: 'browser',
  torrents: 'magnet',
  proxy: 'link',
  appearance: 'palette',
  about: 'info',
};

const TAB_TITLES: Record<Tab, string | null> = {
  general: 'set.tab.general',
  downloads: 'set.tab.downloads',
  browsers: 'set.browsersTitle',
  torrents: 'set.tab.torrents',
  proxy: 'set.tab.proxy',
  appearance: 'set.appearanceTitle',
  about: null,
};

const MAX_KBS = 10_000_000;

// What the tabs share while the page is open.
interface Ctx {
  edit: Edit;
  autostartAtOpen: boolean;
  autostartChoice: boolean | undefined;
  autostartSwitch: ((on: boolean) => void) | null;
}

function folderRow(c: Ctx): HTMLElement {
  const label = t('set.downloadDir');
  const onChange = (dir: string): void => {
    c.edit.downloadDir = dir;
  };
  // In a browser tab the browse button lists the program's machine (the folder chooser).
  const field = folderField(c.edit.downloadDir ?? '', onChange, label).el;
  field.id = 'set-downloadDir';
  field.querySelector('input')?.setAttribute('aria-label', label);
  return h('div.set-wide', { 'data-row': 'downloadDir' }, h('div.set-label', label), field);
}

function general(c: Ctx): HTMLElement[] {
  const e = c.edit;
  const auto = switchToggle(c.autostartChoice ?? c.autostartAtOpen, (on) => {
    c.autostartChoice = on;
  });
  auto.el.id = 'set-autostart';
  auto.el.setAttribute('aria-label', t('set.autostart'));
  c.autostartSwitch = (on) => {
    if (c.autostartChoice === undefined) auto.set(on);
  };
  return [
    folderRow(c),
    switchRow(e, 'sortByCategory', t('set.sortByCat'), t('set.sortByCatHint')),
    row(t('set.autostart'), t('set.autostartHint'), auto.el, 'autostart'),
    switchRow(e, 'startMinimized', t('set.startMin'), t('set.startMinHint')),
    switchRow(e, 'closeToTray', t('set.closeToTray'), t('set.closeToTrayHint')),
    subHeading(t('set.winSection')),
    h('p.set-lead', t('set.winLead')),
    choiceRow(e, 'winMode', t('set.winDuring'), [
      { value: 'silent', label: t('set.winSilent') },
      { value: 'show', label: t('set.winShow') },
      { value: 'minimized', label: t('set.winMinimized') },
    ]),
    choiceRow(e, 'doneMode', t('set.winDone'), [
      { value: 'none', label: t('set.doneNone') },
      { value: 'window', label: t('set.doneWindow') },
    ]),
    switchRow(e, 'notify', t('set.notify'), t('set.notifyHint')),
    switchRow(e, 'noUpdateCheck', t('set.checkUpdates'), t('set.checkUpdatesHint'), true),
    subHeading(t('set.cancelSection')),
    switchRow(e, 'noCancelConfirm', t('set.cancelAsk'), t('set.cancelAskHint'), true),
    switchRow(e, 'cancelDeleteFile', t('set.cancelDelete'), t('set.cancelDeleteHint')),
    subHeading(t('set.deleteSection')),
    switchRow(e, 'noDeleteConfirm', t('set.deleteAsk'), t('set.deleteAskHint'), true),
  ];
}

function downloads(c: Ctx): HTMLElement[] {
  const e = c.edit;
  return [
    numberRow(e, 'maxActive', 1, 32, t('set.maxActive'), t('set.maxActiveHint')),
    numberRow(e, 'segments', 1, 32, t('set.segments'), t('set.segmentsHint')),
    numberRow(e, 'speedLimit', 0, MAX_KBS, t('set.speedLimit'), t('set.speedLimitHint'), t('unit.kbs')),
    numberRow(e, 'retries', 0, 1000, t('set.retries'), t('set.retriesHint')),
  ];
}

function browsers(c: Ctx): HTMLElement[] {
  const e = c.edit;
  return [
    statusList(),
    switchRow(e, 'intercept', t('set.intercept'), t('set.interceptHint')),
    switchRow(e, 'askOnAdd', t('set.askOnAdd'), t('set.askOnAddHint')),
    numberRow(e, 'minSizeKB', 0, MAX_KBS, t('set.minSize'), t('set.minSizeHint'), t('unit.kb')),
    textRow(e, 'skipExts', t('set.skipExts'), null, t('set.skipExtsPh')),
    h('div.set-actions',
      h('button.btn.btn-primary#set-ext-guide', { type: 'button', on: { click: () => openExtensions() } }, icon('browser'), h('span', t('set.extGuide'))),
    ),
  ];
}

function torrents(c: Ctx): HTMLElement[] {
  const e = c.edit;
  return [
    numberRow(e, 'torrentPort', 0, 65535, t('set.port'), t('set.portHint')),
    switchRow(e, 'dht', t('set.dht'), t('set.dhtHint')),
    switchRow(e, 'seedAfter', t('set.seed'), t('set.seedHint')),
    numberRow(e, 'uploadLimit', 0, MAX_KBS, t('set.upLimit'), t('set.upLimitHint'), t('unit.kbs')),
  ];
}

function proxy(c: Ctx): HTMLElement[] {
  const e = c.edit;
  const pass = h<HTMLInputElement>('input.input.set-text#set-proxyPass', {
    type: 'password',
    value: e.proxyPass ?? '',
    autocomplete: 'new-password',
    'aria-label': t('proxy.pass'),
    on: { input: () => (e.proxyPass = pass.value) },
  });
  const result = h('span.proxy-result#proxy-result', { role: 'status' });
  const check = h<HTMLButtonElement>('button.btn#proxy-check', { type: 'button' }, icon('check'), h('span', t('proxy.check')));
  check.addEventListener('click', async () => {
    result.className = 'proxy-result';
    result.textContent = t('proxy.checking');
    check.disabled = true;
    try {
      const ip = await api.TestProxy({ ...e });
      result.classList.add('ok');
      result.textContent = t('proxy.ok', { ip: String(ip ?? '') });
    } catch (err) {
      result.classList.add('err');
      result.textContent = translateError(err);
    } finally {
      check.disabled = false;
    }
  });
  const fields = h('div.proxy-fields#proxy-fields',
    row(t('proxy.host'), null, textInput(e, 'proxyHost', t('proxy.host'), t('proxy.hostPh')), 'proxyHost'),
    row(t('proxy.port'), null, numberInput(e, 'proxyPort', 0, 65535, t('proxy.port')), 'proxyPort'),
    row(t('proxy.user'), null, textInput(e, 'proxyUser', t('proxy.user'), t('proxy.userPh')), 'proxyUser'),
    row(t('proxy.pass'), t('proxy.passHint'), pass, 'proxyPass'),
    subHeading(t('set.tab.torrents')),
    switchRow(e, 'proxyPeersDirect', t('proxy.peers'), t('proxy.peersHint'), true),
    h('p.set-lead', t('proxy.lead')),
    h('div.set-actions', check, result),
  );
  const dim = (): void => {
    const off = !e.proxyType || e.proxyType === 'none';
    fields.classList.toggle('off', off);
    fields.inert = off;
  };
  const type = radios(
    e,
    'proxyType',
    [
      { value: 'none', label: t('proxy.none') },
      { value: 'http', label: 'HTTP' },
      { value: 'https', label: t('proxy.https') },
      { value: 'socks5', label: 'SOCKS5' },
    ],
    dim,
    'none',
  );
  type.classList.add('set-radios-row');
  dim();
  return [type, fields];
}

function appearance(c: Ctx): HTMLElement[] {
  const e = c.edit;
  const root = document.documentElement;
  const lang = dropdown<string>({
    id: 'set-lang',
    options: [{ value: '', label: t('set.langAuto') }, ...LANGS.map((l) => ({ value: l.code, label: l.name }))],
    value: e.lang ?? '',
    onChange: (code) => (e.lang = code),
  });
  return [
    row(t('set.lang'), t('set.langHint'), lang.el, 'lang'),
    subHeading(t('set.theme')),
    radios(e, 'theme', [
      { value: 'asphalt', label: t('theme.asphalt') },
      { value: 'neon', label: t('theme.neon') },
      { value: 'light', label: t('theme.light') },
    ], (v) => (root.dataset['theme'] = v)),
    subHeading(t('set.graphColors')),
    radios(e, 'graph', GRAPHS.map((v) => ({ value: v, label: t(`graph.${v}`) })), (v) => (root.dataset['graph'] = v)),
  ];
}

function about(): HTMLElement[] {
  const version = h('div.about-version');
  const built = h('div.about-built');
  const data = h('div.about-data');
  const fill = (info: Parameters<typeof aboutFacts>[0]): void => {
    const f = aboutFacts(info);
    version.textContent = t('about.version', { v: f.version, b: f.build });
    built.textContent = f.built ? t('about.built', { t: f.built }) : '';
    built.hidden = !f.built;
    data.textContent = t('about.data', { dir: f.dataDir });
  };
  fill(null);
  api.Info().then(fill).catch(() => {});
  return [
    h('div.about',
      h('img.about-icon', { src: 'icon.svg', alt: '', width: 80, height: 80 }),
      h('div.about-name', 'Ostrel Download Manager'),
      version,
      built,
      h('p.about-text', t('about.text')),
      data,
    ),
  ];
}

const BUILDERS: Record<Tab, (c: Ctx) => HTMLElement[]> = { general, downloads, browsers, torrents, proxy, appearance, about };

let open: { show(tab: Tab): void } | null = null;

export function openSettings(tab = 'general'): void {
  const want: Tab = (TABS as readonly string[]).includes(tab) ? (tab as Tab) : 'general';
  if (open) {
    open.show(want);
    return;
  }
  const config = store.get().config;
  if (config) {
    build(config, want);
    return;
  }
  // Without a held record there is nothing to edit: a copy of nothing, saved, would put every
  // setting back to its default.
  api
    .GetConfig()
    .then((c) => {
      if (!c) throw new Error(host.NO_APP);
      store.set({ config: c });
      if (!open) build(c, want);
    })
    .catch((e: unknown) => snack(translateError(e)));
}

function build(config: Config, want: Tab): void {
  const held = (): Config | null => store.get().config;
  const c: Ctx = { edit: { ...config }, autostartAtOpen: false, autostartChoice: undefined, autostartSwitch: null };
  const d = new Disposables();
  api
    .Autostart()
    .then((on) => {
      c.autostartAtOpen = !!on;
      c.autostartSwitch?.(!!on);
    })
    .catch(() => {});

  const built = new Map<Tab, HTMLElement>();
  const content = h('div.set-content');
  const tabButtons = TABS.map((k) =>
    h('button.set-tab', { type: 'button', role: 'tab', 'data-tab': k, on: { click: () => show(k) } }, icon(TAB_ICONS[k]), h('span', t(`set.tab.${k}`))),
  );
  function show(k: Tab): void {
    tabButtons.forEach((b, i) => {
      const on = TABS[i] === k;
      b.classList.toggle('on', on);
      b.setAttribute('aria-selected', String(on));
    });
    let pane = built.get(k);
    // The extensions' status is asked for again each time it comes into view.
    if (pane && k === 'browsers') pane.querySelector('.ext-status')?.replaceWith(statusList());
    if (!pane) {
      const title = TAB_TITLES[k];
      pane = h<HTMLElement>('div.set-pane', { 'data-pane': k }, title ? h('h2.set-title', t(title)) : null, BUILDERS[k](c));
      built.set(k, pane);
    }
    replace(content, pane);
    content.scrollTop = 0;
  }

  const note = h('span.set-unsaved#set-unsaved');
  const save = h<HTMLButtonElement>('button.btn.btn-primary#set-save', { type: 'button' }, icon('check'), h('span', t('common.save')));
  let saved = false;
  save.addEventListener('click', async () => {
    const reload = langChanged(c.edit, held());
    save.disabled = true;
    try {
      // The page reloads below, after the autostart choice is sent.
      await saveConfig(store, { ...env, reload: () => {} }, { ...c.edit });
      if (c.autostartChoice !== undefined && c.autostartChoice !== c.autostartAtOpen) await api.SetAutostart(c.autostartChoice);
      saved = true;
      dlg.close();
      if (reload) env.reload();
      else snack(t('set.saved'));
    } catch (e) {
      snack(t('set.saveFailed', { text: translateError(e) }));
    } finally {
      save.disabled = false;
    }
  });
  const dlg = dialog({
    title: t('set.title'),
    width: 820,
    height: 600,
    className: 'set-dlg',
    body: h('div.set-page', h('nav.set-tabs', { role: 'tablist' }, tabButtons), content),
    footer: [
      note,
      save,
      h('button.btn#set-cancel', { type: 'button', on: { click: () => dlg.close() } }, t('common.cancel')),
    ],
    onClose: () => {
      d.dispose();
      open = null;
      // Undoes a theme or graph preview; after a save the held record is the saved one.
      if (!saved) restyle(env, held());
    },
  });
  d.interval(() => {
    note.textContent = unsaved(c.edit, held(), c.autostartAtOpen, c.autostartChoice) ? t('set.unsaved') : '';
  }, 300);
  open = { show };
  show(want);
}
