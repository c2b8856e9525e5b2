// The torrent dialog: the files of one torrent, each with a check box, a selection bar with the
// count and size of the checked ones, the folder and the start choice; one Add call with the
// wanted flags. The file list is virtual: only the rows in view (and a few either way) are in
// the page, so a torrent of ten thousand files opens and scrolls as fast as one of ten.

import { api } from '../api.ts';
import { h, setText } from '../dom.ts';
import { translateError } from '../errors.ts';
import { fmtSize } from '../format.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import { store } from '../liststore.ts';
import { mountRange, type Layout } from '../main/virtual.ts';
import type { TorrentFile } from '../types.ts';
import { dialog } from '../widgets/dialog.ts';
import { errorLine, folderField, labelled } from '../widgets/fields.ts';
import { snack } from '../widgets/snack.ts';
import { checkbox } from '../widgets/toggles.ts';

export const TOR_ROW_H = 28;

export function torrentDialog(file: TorrentFile): void {
  const files = file.info.files ?? [];
  const wanted = files.map(() => true);
  let picked = files.length;
  let pickedSize = files.reduce((s, f) => s + f.size, 0);

  const err = errorLine('tor-error');
  const selected = h('span.tor-selected#tor-selected');
  const drawSelected = (): void =>
    setText(selected, t('tor.selected', { n: picked, total: files.length, size: fmtSize(pickedSize) }));

  // The rows in the page, by file index.
  const mounted = new Map<number, { el: HTMLElement; set(on: boolean): void }>();
  const spacer = h('div.tor-spacer');
  const scroll = h('div.tor-list#tor-list', { role: 'list' }, spacer);
  spacer.style.height = `${files.length * TOR_ROW_H}px`;
  const layout: Layout = { count: files.length, rowH: TOR_ROW_H, paneAt: -1, paneH: 0 };

  const setWanted = (i: number, on: boolean): void => {
    if (wanted[i] === on) return;
    wanted[i] = on;
    picked += on ? 1 : -1;
    pickedSize += (on ? 1 : -1) * files[i]!.size;
  };
  const makeRow = (i: number) => {
    const f = files[i]!;
    const box = checkbox(wanted[i]!, null, (on) => {
      setWanted(i, on);
      err.show('');
      drawSelected();
    });
    const el = h('div.tor-row', { class: i % 2 ? 'odd' : undefined, role: 'listitem', 'data-i': i },
      box.el,
      h('span.tor-path', { title: f.path }, f.path),
      h('span.tor-size', fmtSize(f.size)),
    );
    el.style.top = `${i * TOR_ROW_H}px`;
    return { el, set: box.set };
  };
  // Mounts the rows in view and removes the others.
  const drawRows = (): void => {
    const { first, last } = mountRange(layout, scroll.scrollTop, scroll.clientHeight || 260);
    for (const [i, row] of mounted) {
      if (i < first || i > last) {
        row.el.remove();
        mounted.delete(i);
      }
    }
    const fresh: HTMLElement[] = [];
    for (let i = first; i <= last; i++) {
      if (mounted.has(i)) continue;
      const row = makeRow(i);
      mounted.set(i, row);
      fresh.push(row.el);
    }
    if (fresh.length) scroll.append(...fresh);
  };
  let frame = 0;
  scroll.addEventListener('scroll', () => {
    if (!frame) frame = requestAnimationFrame(() => {
      frame = 0;
      drawRows();
    });
  }, { passive: true });

  const setAll = (on: boolean): void => {
    for (let i = 0; i < files.length; i++) setWanted(i, on);
    for (const row of mounted.values()) row.set(on);
    err.show('');
    drawSelected();
  };
  const all = h('button.link-btn#tor-all', { type: 'button', on: { click: () => setAll(true) } }, t('tor.selectAll'));
  const none = h('button.link-btn#tor-none', { type: 'button', on: { click: () => setAll(false) } }, t('tor.selectNone'));

  const folder = folderField(store.get().config?.downloadDir ?? '', () => {});
  folder.input.id = 'tor-dir';
  const startNow = checkbox(true, t('add.startNow'), () => {});
  startNow.el.id = 'tor-start';
  const download = h<HTMLButtonElement>('button.btn.btn-primary#tor-download', { type: 'button' }, icon('arrowDown'), h('span', t('add.download')));

  download.addEventListener('click', async () => {
    if (picked === 0) {
      err.show(t('tor.pickOne'));
      return;
    }
    err.show('');
    download.disabled = true;
    try {
      await api.Add({ torrentData: file.data, wanted: [...wanted], dir: folder.value(), paused: !startNow.get() });
      dlg.close();
      snack(t('add.torrentAdded'));
    } catch (e) {
      err.show(translateError(e));
    } finally {
      download.disabled = false;
    }
  });

  const size = fmtSize(file.info.size);
  const dlg = dialog({
    title: t('add.newTorrent'),
    width: 680,
    escape: true,
    className: 'tor-dlg',
    body: h('div.dlg-stack',
      h('div.tor-head',
        icon('magnet', 'tor-icon'),
        h('div.tor-title',
          h('div.tor-name#tor-name', { title: file.info.name }, file.info.name),
          h('div.tor-summary#tor-summary', t('tor.summary', { size, n: files.length })),
        ),
      ),
      h('div.tor-bar', selected, h('span.grow'), all, none),
      scroll,
      labelled(t('add.saveTo'), folder.el),
      startNow.el,
      err.el,
    ),
    footer: [download, h('button.btn#tor-cancel', { type: 'button', on: { click: () => dlg.close() } }, t('common.cancel'))],
  });
  drawSelected();
  drawRows();
  // The primary button takes the focus: Enter or Space adds the torrent with every file.
  setTimeout(() => download.focus(), 50);
}
