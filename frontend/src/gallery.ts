// The widget gallery (index.html?gallery): every widget in its states, the icons, status pills,
// progress fills and category colours, with the theme, graph and language switchers, for looking
// at the themes. Needs no program.

import { CATEGORIES, categoryColour, categoryLabel } from './categories.ts';
import { h, replace } from './dom.ts';
import { translateError } from './errors.ts';
import { LANGS, lang, setLang, t } from './i18n/index.ts';
import { icon, ICON_NAMES } from './icons.ts';
import { STATUSES, statusClass, statusLabel } from './status.ts';
import { contextMenu } from './widgets/contextmenu.ts';
import { dialog } from './widgets/dialog.ts';
import { dropdown } from './widgets/dropdown.ts';
import { errorLine, folderField, labelled } from './widgets/fields.ts';
import { snack } from './widgets/snack.ts';
import { checkbox, radio, switchToggle } from './widgets/toggles.ts';
import { hideTooltip, showTooltip } from './widgets/tooltip.ts';
import { GRAPHS, THEMES } from './ui/choosers.ts';
import { RowList } from './ui/rows.ts';
import type { View } from './types.ts';

function section(title: string, ...body: (Node | null)[]): HTMLElement {
  return h('section.g-section', h('h3.g-title', title), h('div.g-body', body));
}

const now = Math.floor(Date.now() / 1000);
function sample(id: string, name: string, category: string, status: View['status'], size: number, done: number, more: Partial<View> = {}): View {
  return {
    id, kind: category === 'torrent' ? 'torrent' : 'http', name, dir: '/home/user/Downloads', path: '', url: '', status,
    category, size, done, speed: 0, upSpeed: 0, uploaded: 0, eta: -1, added: now, finished: 0, resumable: true,
    probed: true, conns: 0, peers: 0, seeds: 0, host: 'example.com', ...more,
  };
}

const SAMPLES: View[] = [
  sample('a1', 'debian-12.5.0-amd64-netinst.iso', 'archive', 'active', 658505728, 412090368, { speed: 8_650_000 }),
  sample('a2', 'lecture-07-recording.mp4', 'video', 'active', -1, 23_500_000, { speed: 1_250_000, phase: 'connecting' }),
  sample('a3', 'album-flac.zip', 'archive', 'queued', 312_000_000, 0),
  sample('a4', 'report-2026.pdf', 'document', 'paused', 4_200_000, 1_900_000),
  sample('a5', 'photo-archive.tar', 'image', 'done', 98_000_000, 98_000_000),
  sample('a6', 'installer-setup.exe', 'program', 'error', 52_000_000, 3_100_000, { error: 'сервер ответил 403 Forbidden' }),
  sample('a7', 'ubuntu-24.04-desktop-amd64', 'torrent', 'seeding', 6_114_656_256, 6_114_656_256, { upSpeed: 420_000 }),
];

function build(mount: HTMLElement): void {
  const root = document.documentElement;
  const errs = errorLine();
  errs.show(translateError('сервер ответил 404 Not Found\nзагрузка: сервер не отвечает'));

  const theme = dropdown<string>({
    id: 'theme',
    icon: 'palette',
    options: THEMES.map((v) => ({ value: v, label: t(`theme.${v}`) })),
    value: root.dataset.theme || 'asphalt',
    onChange: (v) => (root.dataset.theme = v),
  });
  const graph = dropdown<string>({
    options: GRAPHS.map((v) => ({ value: v, label: t(`graph.${v}`) })),
    value: root.dataset.graph || 'classic',
    onChange: (v) => (root.dataset.graph = v),
  });
  const language = dropdown<string>({
    id: 'lang',
    icon: 'browser',
    options: LANGS.map((l) => ({ value: l.code, label: l.name })),
    value: lang(),
    onChange: async (code) => {
      await setLang(code);
      root.lang = lang();
      build(mount);
    },
  });
  const compact = dropdown<string>({
    compact: true,
    options: ['60', '300', '900', '3600'].map((v, i) => ({ value: v, label: t(`period.${['1m', '5m', '15m', '1h'][i]}`) })),
    value: '300',
    onChange: () => {},
  });
  const cats = dropdown<string>({
    options: CATEGORIES.map((c) => ({ value: c, label: categoryLabel(c), icon: c, iconClass: `cat-${c}` })),
    value: 'video',
    onChange: () => {},
  });

  let picked = 1;
  const radios = h('div.g-row');
  const drawRadios = () =>
    replace(radios, [t('set.winSilent'), t('set.winShow'), t('set.winMinimized')].map((txt, i) =>
      radio(i === picked, txt, () => {
        picked = i;
        drawRadios();
      }),
    ));
  drawRadios();

  const tipTarget = h('button.btn', { type: 'button' }, icon('info'), h('span', 'Tooltip'));
  tipTarget.addEventListener('mousemove', (e) => showTooltip(e.clientX, e.clientY, t('sb.versionTitle')));
  tipTarget.addEventListener('mouseleave', hideTooltip);

  const openDialog = () => {
    const dlg = dialog({
      title: t('set.title'),
      width: 520,
      body: h('div.g-dialog-body',
        labelled(t('set.downloadDir'), folderField('/home/user/Downloads', () => {}).el),
        labelled(t('add.link'), h('input.input', { type: 'text', placeholder: t('add.urlPlaceholder1') })),
        checkbox(true, t('set.askOnAdd'), () => {}).el,
      ),
      footer: [
        h('button.btn', { type: 'button', on: { click: () => dlg.close() } }, t('common.cancel')),
        h('button.btn.btn-primary', { type: 'button', on: { click: () => dlg.close() } }, t('common.save')),
      ],
    });
  };

  const menuAt = (e: MouseEvent) => {
    e.preventDefault();
    contextMenu(e.clientX, e.clientY, [
      { label: t('det.open'), icon: 'open', hint: 'Enter', action: () => {} },
      { label: t('det.folder'), icon: 'folder', action: () => {} },
      { label: t('det.copyLink'), icon: 'copy', action: () => {} },
      '-',
      { label: t('ctx.up'), icon: 'arrowUp', disabled: true },
      { label: t('ctx.down'), icon: 'arrowDown' },
      '-',
      { label: t('ctx.removeWithFile'), icon: 'trash', danger: true },
    ]);
  };

  const samples = [45, 37, 64, 100, 82, 55];
  const pills = STATUSES.map((s, i) =>
    h('div.g-status',
      h('span.status.pill', { class: statusClass(s) }, statusLabel(s)),
      h('span.progress', { class: statusClass(s) }, h('span.fill', { style: { width: `${samples[i] ?? 50}%` } })),
    ),
  );
  pills.push(
    h('div.g-status',
      h('span.status.pill.st-active', t('phase.connecting')),
      h('span.progress.st-active.indeterminate', h('span.fill', { style: { width: '100%' } })),
    ),
  );

  const rows = new RowList();
  rows.update(SAMPLES);
  rows.flush();
  const list = section('List', rows.el);
  list.classList.add('g-wide');

  replace(mount, h('div.gallery.fade-in',
    h('header.header.g-header',
      h('div.brand', h('img.brand-icon', { src: 'icon.svg', alt: '' }), h('span.brand-name', 'Ostrel Download Manager')),
      h('div.header-space'),
      h('div.header-tools', theme.el, graph.el, language.el),
    ),
    h('div.g-grid',
      list,
      section('Drop-downs', h('div.g-row', cats.el, compact.el)),
      section('Buttons',
        h('div.g-row',
          h('button.btn', { type: 'button' }, icon('play'), h('span', t('tb.resume'))),
          h('button.btn.btn-primary', { type: 'button' }, icon('add'), h('span', t('tb.add'))),
          h('button.btn.btn-danger', { type: 'button' }, icon('trash'), h('span', t('tb.remove'))),
          h('button.btn', { type: 'button', disabled: true }, t('common.save')),
        ),
      ),
      section('Switches and boxes',
        h('div.g-row', switchToggle(true, () => {}).el, switchToggle(false, () => {}).el,
          checkbox(true, t('common.dontAsk'), () => {}).el, checkbox(false, t('set.seed'), () => {}).el),
        radios,
      ),
      section('Fields',
        labelled(t('add.link'), h('input.input', { type: 'text', placeholder: t('add.urlPlaceholder1') })),
        labelled(t('proxy.port'), h('input.input.invalid', { type: 'text', value: '99999' })),
        labelled(t('set.downloadDir'), folderField('/home/user/Downloads', () => {}).el),
        errs.el,
      ),
      section('Floating',
        h('div.g-row',
          h('button.btn', { type: 'button', on: { click: openDialog } }, t('set.title')),
          h('button.btn', { type: 'button', on: { click: () => snack(t('det.linkCopied')) } }, 'Snack'),
          h('button.btn', { type: 'button', on: { click: menuAt } }, 'Menu'),
          tipTarget,
        ),
      ),
      section('Status', h('div.g-statuses', pills)),
      section('Categories',
        h('div.g-row.g-wrap', CATEGORIES.map((c) => {
          const chip = h('span.chip', icon(c), h('span', categoryLabel(c)));
          chip.style.color = categoryColour(c);
          return chip;
        })),
      ),
      section('Icons',
        h('div.g-icons.g-wide-body', ICON_NAMES.map((n) => h('span.g-icon', { title: n }, icon(n), h('span.g-icon-name', n)))),
      ),
      section('Graph colours',
        h('div.g-row.g-wrap', ['in', 'in-graph', 'in-graph-2', 'in-dim', 'out', 'out-graph', 'out-graph-2'].map((v) => {
          const sw = h('span.g-swatch');
          sw.style.background = `var(--${v})`;
          return h('span.g-swatch-box', sw, h('span.muted', `--${v}`));
        })),
      ),
    ),
  ));
}

export function startGallery(mount: HTMLElement): void {
  const root = document.documentElement;
  const q = new URLSearchParams(location.search);
  root.dataset.theme = q.get('theme') || root.dataset.theme || 'asphalt';
  root.dataset.graph = q.get('graph') || root.dataset.graph || 'classic';
  build(mount);
}
