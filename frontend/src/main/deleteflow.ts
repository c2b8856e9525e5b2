// The delete flow (entries only, or with the files): at once when the user turned the question
// off, else after the delete dialog.

import { api } from '../api.ts';
import { h } from '../dom.ts';
import { translateError } from '../errors.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import { saveConfig, store } from '../liststore.ts';
import { dialog } from '../widgets/dialog.ts';
import { snack } from '../widgets/snack.ts';
import { checkbox, radio } from '../widgets/toggles.ts';

function remove(ids: string[], withFiles: boolean): void {
  api.Remove(ids, withFiles).catch((e: unknown) => snack(translateError(e)));
}

export function deleteFlow(ids: readonly string[], withFiles: boolean): void {
  const want = new Set(ids);
  const items = store.get().items.filter((v) => want.has(v.id));
  if (!items.length) return;
  const list = items.map((v) => v.id);
  if (store.get().config?.noDeleteConfirm) {
    remove(list, withFiles);
    snack(`${t(withFiles ? 'del.doneWithFiles' : 'del.doneRecords')}: ${items.length}`);
    return;
  }
  let files = withFiles;
  const choices = h('div.del-choices', { role: 'radiogroup' });
  const drawChoices = (): void => {
    choices.replaceChildren(
      radio(!files, `${t('del.recordOnly')}  (Del)`, () => pick(false)),
      radio(files, `${t('del.withFile')}  (Shift+Del)`, () => pick(true)),
    );
  };
  const pick = (v: boolean): void => {
    files = v;
    drawChoices();
    (choices.children[v ? 1 : 0] as HTMLElement | undefined)?.focus();
  };
  drawChoices();
  const dontAsk = checkbox(false, t('del.dontAsk'), () => {});
  const question = items.length === 1 ? t('del.one', { name: items[0]!.name || items[0]!.url }) : t('del.many', { n: items.length });
  const confirm = h<HTMLButtonElement>('button.btn.btn-danger#del-confirm', {
    type: 'button',
    on: {
      click: () => {
        remove(list, files);
        if (dontAsk.get()) saveConfig({ noDeleteConfirm: true }).catch((e: unknown) => snack(translateError(e)));
        dlg.close();
      },
    },
  }, icon('trash'), h('span', t('tb.remove')));
  const cancel = h('button.btn', { type: 'button', on: { click: () => dlg.close() } }, t('common.cancel'));
  const dlg = dialog({
    title: t('del.title'),
    width: 540,
    escape: true,
    className: 'del-dlg',
    body: h('div.dlg-stack',
      h('p.dlg-question', question),
      choices,
      h('p.hint', t('del.partsHint')),
      dontAsk.el,
      h('p.hint', t('common.askAgainHint')),
    ),
    footer: [confirm, cancel],
  });
  setTimeout(() => confirm.focus(), 30);
}
