// The folder chooser of a browser tab: the tab has no native folder dialog, and the folders that
// matter are those of the machine the program runs on, so it lists them with ListFolders. A
// click on a folder opens it, "Up" goes to the parent, the path can be typed (Enter opens it),
// hidden folders are shown on request. Resolves with the chosen folder, or "" when cancelled.

import { api } from '../api.ts';
import { h, replace } from '../dom.ts';
import { translateError } from '../errors.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import type { FolderList } from '../types.ts';
import { dialog } from './dialog.ts';
import { errorLine } from './fields.ts';
import { checkbox } from './toggles.ts';

export function chooseFolder(title: string, start: string): Promise<string> {
  return new Promise((resolve) => {
    let result = '';
    let shown: FolderList | null = null;
    let hidden = false;
    // Only the answer to the latest request is drawn.
    let asked = 0;
    const err = errorLine('fold-error');
    const pathInput = h<HTMLInputElement>('input.input.grow#fold-path', { type: 'text', value: start });
    pathInput.spellcheck = false;
    const up = h<HTMLButtonElement>('button.btn#fold-up', { type: 'button', title: t('fold.up') }, icon('arrowUp'), h('span', t('fold.up')));
    const list = h('div.fold-list#fold-list', { role: 'listbox' });
    const ok = h<HTMLButtonElement>('button.btn.btn-primary#fold-ok', { type: 'button' }, t('fold.choose'));

    const draw = (l: FolderList): void => {
      shown = l;
      pathInput.value = l.path;
      up.disabled = !l.parent;
      ok.disabled = false;
      replace(list,
        l.folders.length
          ? l.folders.map((name) =>
              h('button.fold-item', { type: 'button', title: name, on: { click: () => void open(join(l.path, name)) } },
                icon('folder'), h('span.fold-name', name)),
            )
          : h('div.fold-empty', t('fold.empty')),
      );
      list.scrollTop = 0;
    };
    // Lists `path`; a failure is shown and the last listing stays. `quiet` tries home instead.
    const open = async (path: string, quiet = false): Promise<void> => {
      const mine = ++asked;
      try {
        const l = await api.ListFolders(path, hidden);
        if (mine !== asked) return;
        err.show('');
        draw(l);
      } catch (e) {
        if (mine !== asked) return;
        if (quiet && path) return open('');
        err.show(translateError(e));
        if (shown) pathInput.value = shown.path;
      }
    };

    up.addEventListener('click', () => {
      if (shown?.parent) void open(shown.parent);
    });
    pathInput.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        void open(pathInput.value.trim());
      }
    });
    ok.addEventListener('click', () => {
      if (!shown) return;
      result = shown.path;
      dlg.close();
    });
    const showHidden = checkbox(false, t('fold.hidden'), (on) => {
      hidden = on;
      void open(shown?.path ?? pathInput.value.trim());
    });
    showHidden.el.id = 'fold-hidden';
    ok.disabled = true;
    const dlg = dialog({
      title,
      width: 560,
      escape: true,
      className: 'fold-dlg',
      body: h('div.dlg-stack', h('div.fold-bar', up, pathInput), list, showHidden.el, err.el),
      footer: [ok, h('button.btn#fold-cancel', { type: 'button', on: { click: () => dlg.close() } }, t('common.cancel'))],
      onClose: () => resolve(result),
    });
    void open(start, true);
  });
}

function join(dir: string, name: string): string {
  return dir.endsWith('/') ? dir + name : `${dir}/${name}`;
}
