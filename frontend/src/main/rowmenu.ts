// The context menu of the selected downloads, opened at a window point; the focus goes back to
// where it was when the menu closes.

import { api } from '../api.ts';
import { translateError } from '../errors.ts';
import * as host from '../host.ts';
import { t } from '../i18n/index.ts';
import type { View } from '../types.ts';
import { contextMenu } from '../widgets/contextmenu.ts';
import type { MenuEntry } from '../widgets/popmenu.ts';
import { snack } from '../widgets/snack.ts';
import { openFile, pauseResume } from './actions.ts';
import { changeLinkDialog } from './changelink.ts';
import { deleteFlow } from './deleteflow.ts';
import { hooks } from './hooks.ts';
import { moveFlow } from './moveflow.ts';

// `sel` is what the menu acts on; `details` opens or closes a download's detail pane.
export function rowMenu(x: number, y: number, sel: View[], details: (id: string) => void): void {
  if (!sel.length) return;
  const one = sel.length === 1 ? sel[0]! : undefined;
  const ids = sel.map((v) => v.id);
  const some = (...st: string[]): boolean => sel.some((v) => st.includes(v.status));
  const entries: Array<MenuEntry | '-'> = [
    { label: t('win.openFile'), icon: 'open', disabled: !(one && one.status === 'done'), action: () => one && openFile(one.id) },
    { label: t('ctx.showWin'), icon: 'speed', disabled: !one, action: () => one && hooks.showWin(one.id) },
    { label: t('win.showInFolder'), icon: 'folder', disabled: !one, action: () => one && api.OpenFolder(one.id).catch((e: unknown) => snack(translateError(e))) },
    { label: t('ctx.move'), icon: 'folder', action: () => void moveFlow(ids) },
    '-',
    { label: t('tb.resume'), icon: 'play', disabled: !some('paused', 'error'), action: () => pauseResume('Resume', ids) },
    { label: t('tb.pause'), icon: 'pause', disabled: !some('active', 'queued', 'seeding'), action: () => pauseResume('Pause', ids) },
    '-',
    { label: t('ctx.up'), icon: 'arrowUp', disabled: !one, action: () => one && api.Move(one.id, -1).catch((e: unknown) => snack(translateError(e))) },
    { label: t('ctx.down'), icon: 'arrowDown', disabled: !one, action: () => one && api.Move(one.id, 1).catch((e: unknown) => snack(translateError(e))) },
    '-',
    {
      label: t('det.copyLink'),
      icon: 'copy',
      action: () => void host.clipboardWrite(sel.map((v) => v.url).join('\n')).then(() => snack(t('ctx.copied'))),
    },
    { label: t('ctx.changeLink'), icon: 'edit', disabled: !(one && one.kind === 'http'), action: () => one && changeLinkDialog(one) },
    { label: t('ctx.details'), icon: 'info', disabled: !one, action: () => one && details(one.id) },
    '-',
    { label: t('ctx.removeRecord'), icon: 'trash', danger: true, hint: 'Del', action: () => deleteFlow(ids, false) },
    { label: t('ctx.removeWithFile'), icon: 'trash', danger: true, hint: 'Shift+Del', action: () => deleteFlow(ids, true) },
  ];
  const opener = document.activeElement;
  contextMenu(x, y, entries, () => {
    if (opener instanceof HTMLElement && opener.isConnected) opener.focus({ preventScroll: true });
  });
}
