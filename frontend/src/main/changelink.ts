// The change-link dialog of one http download: pauses it first when it runs or waits, then sets
// the new link; the user resumes it.

import { api } from '../api.ts';
import { h } from '../dom.ts';
import { translateError } from '../errors.ts';
import { t } from '../i18n/index.ts';
import type { View } from '../types.ts';
import { dialog } from '../widgets/dialog.ts';
import { errorLine, labelled } from '../widgets/fields.ts';
import { snack } from '../widgets/snack.ts';

export const PAUSE_SETTLE_MS = 300;

export function changeLinkDialog(v: View): void {
  const err = errorLine('url-error');
  const input = h<HTMLInputElement>('input.input.grow#url-new', { type: 'text', value: v.url });
  input.spellcheck = false;
  const save = h<HTMLButtonElement>('button.btn.btn-primary#url-save', { type: 'button' }, t('common.save'));
  const submit = async (): Promise<void> => {
    err.show('');
    save.disabled = true;
    try {
      if (v.status === 'active' || v.status === 'queued') await api.Pause([v.id]);
      await new Promise((r) => setTimeout(r, PAUSE_SETTLE_MS));
      await api.SetURL(v.id, input.value.trim());
      dlg.close();
      snack(t('url.changed'));
    } catch (e) {
      err.show(translateError(e));
    } finally {
      save.disabled = false;
    }
  };
  save.addEventListener('click', () => void submit());
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') void submit();
  });
  input.addEventListener('input', () => err.show(''));
  const dlg = dialog({
    title: t('url.title'),
    width: 620,
    escape: true,
    body: h('div.dlg-stack', h('p.hint', t('url.hint')), labelled(t('url.new'), input), err.el),
    footer: [save, h('button.btn', { type: 'button', on: { click: () => dlg.close() } }, t('common.cancel'))],
  });
  setTimeout(() => input.focus(), 30);
}
