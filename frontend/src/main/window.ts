// The main window (mode "main"): the header with the brand menu, the toolbar and the window
// buttons; the banner of a lost link to the program; the downloads view (graph panel and
// download table); the status bar with the update area and the version. It also takes the shell's commands, dropped files and links, Ctrl+N,
// and in the desktop window the drag and resize of the frameless window.

import { provideAdd } from '../add/index.ts';
import { api } from '../api.ts';
import { Disposables } from '../disposables.ts';
import { h, replace, setText } from '../dom.ts';
import { translateError } from '../errors.ts';
import { fmtClock } from '../format.ts';
import * as host from '../host.ts';
import { locale, t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import { startStore, store } from '../liststore.ts';
import { provideSettings } from '../settings/index.ts';
import type { FirstReplies } from '../sync.ts';
import type { UpdateInfo } from '../types.ts';
import { dialogOpen, removeAllDialogs } from '../widgets/dialog.ts';
import { linkNotices } from '../widgets/linkstate.ts';
import { menuKeys } from '../widgets/menukeys.ts';
import { onPressOutside } from '../widgets/outside.ts';
import { placeDropdown } from '../widgets/place.ts';
import { measure, menuItem, menuPanel, winSize, type MenuEntry } from '../widgets/popmenu.ts';
import { snack } from '../widgets/snack.ts';
import { droppedLink, edgeAt, isTorrentPath, runCommand } from './commands.ts';
import { GraphPanel } from './graphpanel.ts';
import { hooks } from './hooks.ts';
import { DownloadList } from './list.ts';
import { brandLine } from './stats.ts';
import { toolbar } from './toolbar.ts';

function fail(e: unknown): void {
  snack(translateError(e));
}

function brandMenu(button: HTMLElement, d: Disposables): () => void {
  let panel: HTMLElement | null = null;
  let stop: Array<() => void> = [];
  const close = (): void => {
    for (const s of stop) s();
    stop = [];
    panel?.remove();
    panel = null;
    button.setAttribute('aria-expanded', 'false');
  };
  d.add(close);
  return () => {
    if (panel) {
      close();
      return;
    }
    const entries: Array<MenuEntry | '-'> = [
      { label: t('menu.add'), icon: 'add', hint: 'Ctrl+N', action: () => hooks.addLinks() },
      { label: t('menu.torrent'), icon: 'magnet', action: () => hooks.torrent() },
      '-',
      // Opening a folder acts on the machine the program runs on: not offered in a browser tab.
      ...(host.where() === 'tab'
        ? []
        : [{ label: t('menu.folder'), icon: 'folder', action: () => void api.OpenPath(store.get().config?.downloadDir ?? '').catch(fail) }]),
      { label: t('menu.settings'), icon: 'gear', action: () => hooks.settings('general') },
      { label: t('menu.extensions'), icon: 'browser', action: () => hooks.extensions() },
      { label: t('menu.checkUpdate'), icon: 'arrowUp', action: () => hooks.checkUpdate() },
      { label: t('menu.about'), icon: 'info', action: () => hooks.settings('about') },
      '-',
      { label: t('menu.quit'), icon: 'close', action: () => api.Quit().catch(fail) },
    ];
    const p = menuPanel('brand-menu');
    p.id = 'brand-menu';
    for (const e of entries) {
      if (e === '-') p.append(h('div.pm-sep'));
      else
        p.append(
          menuItem(e, () => {
            close();
            button.focus({ preventScroll: true });
            e.action?.();
          }),
        );
    }
    const r = button.getBoundingClientRect();
    const pos = placeDropdown(r, measure(p), winSize());
    p.style.left = `${pos.left}px`;
    p.style.top = `${pos.top}px`;
    panel = p;
    button.setAttribute('aria-expanded', 'true');
    stop = [
      onPressOutside(p, close, button),
      menuKeys(p, () => {
        close();
        button.focus({ preventScroll: true });
      }),
    ];
  };
}

function windowButtons(): HTMLElement {
  const close = (): void => {
    const c = store.get().config;
    void (c && !c.closeToTray ? api.Quit() : api.Hide()).catch(() => {});
  };
  return h('div.win-buttons',
    h('button.win-btn#win-min', { type: 'button', 'aria-label': t('win.minimize'), on: { click: host.minimize } }, icon('minimize')),
    h('button.win-btn#win-max', { type: 'button', 'aria-label': t('win.maximize'), on: { click: host.toggleMaximize } }, icon('maximize')),
    h('button.win-btn.win-close#win-close', { type: 'button', 'aria-label': t('win.close'), on: { click: close } }, icon('close')),
  );
}

// "Version 1.2 · build 34 · 16.12.2026 03:20" from Info.
export function versionText(version: string, build: string, buildTime: string): string {
  let s = t('sb.version', { v: version, b: build });
  const d = new Date(buildTime);
  if (buildTime && !Number.isNaN(d.getTime())) {
    const date = d.toLocaleDateString(locale(), { day: '2-digit', month: '2-digit', year: 'numeric' });
    s += ` · ${date} ${fmtClock(d.getTime() / 1000)}`;
  }
  return s;
}

function updateArea(el: HTMLElement, u: UpdateInfo | null | undefined): void {
  if (!u?.updateAvailable) {
    replace(el);
    return;
  }
  const install = h('button.btn.btn-ok.btn-small', {
    type: 'button',
    on: {
      click: () => {
        replace(el, icon('arrowDown'), h('span', t('update.downloading')));
        api.InstallUpdate().catch((e: unknown) => {
          replace(el, h('span.err-text', t('update.failed', { text: translateError(e) })));
        });
      },
    },
  }, t('update.install'));
  replace(el,
    icon('arrowUp'),
    h('span', t('update.available', { v: String(u.version ?? '') })),
    install,
    u.page ? h('button.link-btn', { type: 'button', on: { click: () => api.OpenURL(String(u.page)).catch(fail) } }, t('update.whatsNew')) : null,
  );
}

function windowEdges(d: Disposables): void {
  const root = document.documentElement;
  const cursors: Record<string, string> = { n: 'ns-resize', s: 'ns-resize', e: 'ew-resize', w: 'ew-resize', ne: 'nesw-resize', sw: 'nesw-resize', nw: 'nwse-resize', se: 'nwse-resize' };
  d.listen(document, 'mousemove', (e) => {
    if (e.buttons) return;
    const edge = edgeAt(e.clientX, e.clientY, root.clientWidth, root.clientHeight);
    const c = edge ? (cursors[edge] ?? '') : '';
    if (root.style.cursor !== c) root.style.cursor = c;
  });
  d.listen(document, 'mousedown', (e) => {
    if (e.button !== 0) return;
    const edge = edgeAt(e.clientX, e.clientY, root.clientWidth, root.clientHeight);
    if (!edge) return;
    e.preventDefault();
    e.stopPropagation();
    host.beginResize(edge);
  }, { capture: true });
}

// `first` carries the store's first calls when the start-up made them already.
export async function startMain(mount: HTMLElement, first?: FirstReplies): Promise<Disposables> {
  const d = new Disposables();
  provideSettings();
  const desktop = host.where() === 'desktop';
  provideAdd();
  d.add(await startStore(first));
  document.documentElement.dataset.host = host.where();

  const list = new DownloadList();
  d.add(() => list.dispose());
  const tb = toolbar(() => list.selectedViews());

  const brandBtn = h('button.brand-btn#brand', { type: 'button', 'aria-haspopup': 'menu', 'aria-expanded': 'false' },
    h('span.brand-name', 'Ostrel Download Manager'),
    icon('chevronDown', 'brand-arrow'),
  );
  brandBtn.addEventListener('click', brandMenu(brandBtn, d));
  const brandStatus = h('div.brand-status#brand-status');
  const header = h('header.header',
    h('div.brand', brandBtn, brandStatus),
    h('div.header-mid', tb.el),
    h('div.header-end', desktop ? windowButtons() : null),
  );
  if (desktop) {
    d.listen(header, 'mousedown', (e) => {
      if (e.button !== 0 || (e.target as Element).closest('button, input, a, .dd')) return;
      host.beginMove();
    });
    d.listen(header, 'dblclick', (e) => {
      if (!(e.target as Element).closest('button, input, a, .dd')) host.toggleMaximize();
    });
    windowEdges(d);
  }

  const graph = new GraphPanel();
  d.add(() => graph.dispose());
  const updateEl = h('div.update-area#update-area');
  const versionEl = h('div.version.selectable#version', { title: t('sb.versionTitle') });
  const statusBar = h('footer.statusbar', updateEl, h('span.grow'), versionEl);

  const refreshTools = (): void => tb.refresh(list.selectedViews());
  list.onSelection(refreshTools);
  let brandSig = '';
  list.onRefresh((s, tally) => {
    graph.update(s, tally);
    refreshTools();
    const b = brandLine(tally);
    const sig = `${b.key}${b.a}/${b.q}`;
    if (sig === brandSig) return;
    brandSig = sig;
    let text = b.key === 'active' ? t('brand.active', { n: b.a }) : b.q > 0 ? t('brand.queued', { n: b.q }) : t('brand.idle');
    if (b.key === 'active' && b.q > 0) text += ` · ${t('brand.queued', { n: b.q })}`;
    setText(brandStatus, text);
    brandStatus.classList.toggle('busy', b.key === 'active');
  });

  d.add(host.on('update', (u) => updateArea(updateEl, u as UpdateInfo)));
  d.add(
    host.on('command', (cmd) =>
      runCommand(cmd, {
        addLinks: (text) => hooks.addLinks(text),
        settings: (tab) => hooks.settings(tab),
        extensions: () => hooks.extensions(),
        expand: () => list.expandActive(),
        closeDialogs: removeAllDialogs,
        debugBrowse: () => {
          hooks.settings('general');
          setTimeout(() => document.querySelector<HTMLButtonElement>('.dir-block button, .folder-field button')?.click(), 1500);
        },
      }),
    ),
  );
  d.add(
    host.onFiles((paths) => {
      for (const p of paths.filter(isTorrentPath)) {
        api.ReadTorrent(p).then((f) => hooks.torrent(f)).catch(fail);
      }
    }),
  );
  d.listen(document, 'dragover', (e) => {
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  });
  d.listen(document, 'drop', (e) => {
    e.preventDefault();
    const dt = e.dataTransfer;
    if (!dt) return;
    const text = dt.getData('text/uri-list') || dt.getData('text/plain');
    const link = droppedLink(text);
    if (link) hooks.addLinks(link);
  });
  d.listen(document, 'keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'n' || e.key === 'N')) {
      const el = e.target as Element | null;
      if (dialogOpen() || el?.closest?.('input, textarea')) return;
      e.preventDefault();
      hooks.addLinks();
    }
  });

  const link = linkNotices(d);
  replace(mount, h('div.main.fade-in', header, link.banner, h('main.view', graph.el, list.el, link.notice), statusBar));
  list.flush();
  host.ready();
  const askInfo = (): void => {
    api.Info().then((i) => (versionEl.textContent = versionText(i.version, i.build, i.buildTime))).catch(() => {});
    api.UpdateInfo().then((u) => updateArea(updateEl, u)).catch(() => {});
  };
  // The version and the update offer are asked for once the first frame is out, and again when
  // the link to the program comes back: it may be another version by then.
  requestAnimationFrame(() => setTimeout(askInfo, 0));
  let lost = false;
  d.add(
    host.onLink((s) => {
      if (s === 'lost') lost = true;
      else if (s === 'up' && lost) {
        lost = false;
        askInfo();
      }
    }),
  );
  return d;
}
