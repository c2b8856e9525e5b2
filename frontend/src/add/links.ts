// The add-links dialog: one or many http, https and magnet links, each added with its own Add
// call, in order. Links the program refuses stay in the field with their errors, one per line;
// the added ones leave it, so that a second press does not add them twice.

import { api } from '../api.ts';
import { h } from '../dom.ts';
import { translateError } from '../errors.ts';
import * as host from '../host.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import { store } from '../liststore.ts';
import { dialog } from '../widgets/dialog.ts';
import { errorLine, folderField, labelled } from '../widgets/fields.ts';
import { snack } from '../widgets/snack.ts';
import { checkbox } from '../widgets/toggles.ts';
import { firstNonLink, linkLines, linksIn, nameApplies } from './linkrules.ts';

export function addLinksDialog(text?: string): void {
  const err = errorLine('add-error');
  const links = h<HTMLTextAreaElement>('textarea.input.add-links#add-links', { rows: 4, placeholder: t('add.urlsPlaceholder') });
  links.spellcheck = false;
  links.value = text ?? '';
  const name = h<HTMLInputElement>('input.input#add-name', { type: 'text', placeholder: t('add.namePlaceholder') });
  name.spellcheck = false;
  const nameField = labelled(t('add.name'), name);
  const folder = folderField(store.get().config?.downloadDir ?? '', () => {});
  folder.input.id = 'add-dir';
  const startNow = checkbox(true, t('add.startNow'), () => {});
  startNow.el.id = 'add-start';
  const download = h<HTMLButtonElement>('button.btn.btn-primary#add-download', { type: 'button' }, icon('arrowDown'), h('span', t('add.download')));
  const later = h<HTMLButtonElement>('button.btn#add-later', { type: 'button', title: t('add.laterTitle') }, t('add.later'));
  const cancel = h<HTMLButtonElement>('button.btn#add-cancel', { type: 'button' }, t('common.cancel'));

  const showName = (): void => {
    nameField.hidden = !nameApplies(links.value);
  };
  links.addEventListener('input', () => {
    showName();
    err.show('');
  });
  showName();

  let busy = false;
  const submit = async (paused: boolean): Promise<void> => {
    if (busy) return;
    const lines = linkLines(links.value);
    if (!lines.length) {
      err.show(t('add.needOne'));
      return;
    }
    const bad = firstNonLink(lines);
    if (bad !== undefined) {
      err.show(t('add.notUrl', { url: bad }));
      return;
    }
    busy = true;
    err.show('');
    for (const b of [download, later]) b.disabled = true;
    const dir = folder.value();
    const one = lines.length === 1 ? name.value.trim() : '';
    const failed: string[] = [];
    const errors: string[] = [];
    for (const url of lines) {
      try {
        await api.Add({ url, name: nameApplies(url) ? one : '', dir, paused, referer: '', cookies: '', userAgent: '' });
      } catch (e) {
        failed.push(url);
        errors.push(translateError(e));
      }
    }
    busy = false;
    for (const b of [download, later]) b.disabled = false;
    if (errors.length) {
      links.value = failed.join('\n');
      showName();
      err.show(errors.join('\n'));
      return;
    }
    dlg.close();
    snack(lines.length > 1 ? t('add.addedN', { n: lines.length }) : t('add.added'));
  };
  download.addEventListener('click', () => void submit(!startNow.get()));
  later.addEventListener('click', () => void submit(true));
  cancel.addEventListener('click', () => dlg.close());

  const dlg = dialog({
    title: t('add.title'),
    width: 620,
    escape: true,
    className: 'add-dlg',
    body: h('div.dlg-stack',
      labelled(t('add.links'), links),
      nameField,
      labelled(t('add.saveTo'), folder.el),
      startNow.el,
      err.el,
    ),
    footer: [download, later, cancel],
  });
  dlg.box.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      download.click();
    }
  });
  setTimeout(() => links.focus(), 50);

  // Without a given text the clipboard's links fill the field, unless the user typed first.
  if (text === undefined) {
    void host.clipboardRead().then((clip) => {
      const found = linksIn(clip);
      if (found && !links.value) {
        links.value = found;
        showName();
      }
    });
  }
}
