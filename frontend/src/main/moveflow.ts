// Moving downloads to another folder: the folder picker (or, in a browser tab, a typed folder),
// then Relocate with a snack for progress and success and a dialog for a failure.

import { api } from '../api.ts';
import { h } from '../dom.ts';
import { translateError } from '../errors.ts';
import * as host from '../host.ts';
import { t } from '../i18n/index.ts';
import { store } from '../liststore.ts';
import { dialog } from '../widgets/dialog.ts';
import { labelled } from '../widgets/fields.ts';
import { snack } from '../widgets/snack.ts';

// A folder typed by the user; resolves with the trimmed text, or empty when cancelled.
function typedFolder(title: string, start: string): Promise<string> {
  return new Promise((resolve) => {
    let result = '';
    const input = h<HTMLInputElement>('input.input.grow#move-folder', { type: 'text', value: start });
    input.spellcheck = false;
    const ok = h('button.btn.btn-primary#move-ok', { type: 'submit' }, t('move.title'));
    const form = h<HTMLFormElement>('form.dlg-stack', {
      on: {
        submit: (e: Event) => {
          e.preventDefault();
          result = input.value.trim();
          dlg.close();
        },
      },
    }, labelled(t('det.folder'), input));
    const dlg = dialog({
      title,
      width: 540,
      escape: true,
      body: form,
      footer: [ok, h('button.btn', { type: 'button', on: { click: () => dlg.close() } }, t('common.cancel'))],
      onClose: () => resolve(result),
    });
    ok.addEventListener('click', () => form.requestSubmit());
    setTimeout(() => input.select(), 30);
  });
}

export async function moveFlow(ids: readonly string[]): Promise<void> {
  const want = new Set(ids);
  const items = store.get().items.filter((v) => want.has(v.id));
  if (!items.length) return;
  const what = items.length === 1 ? `«${items[0]!.name}»` : t('move.nDownloads', { n: items.length });
  const title = t('move.dialog', { what });
  const start = items[0]!.dir;
  let dir: string;
  try {
    dir = host.where() === 'tab' ? await typedFolder(title, start) : ((await api.SelectFolder(title, start)) ?? '');
  } catch (e) {
    snack(translateError(e));
    return;
  }
  if (!dir) return;
  snack(t('phase.moving'));
  try {
    await api.Relocate(items.map((v) => v.id), dir);
    snack(items.length === 1 ? t('move.doneOne') : t('move.doneN', { n: items.length }));
  } catch (e) {
    dialog({ title: t('move.title'), width: 540, escape: true, body: h('div.err-line.move-error', translateError(e)) });
  }
}
