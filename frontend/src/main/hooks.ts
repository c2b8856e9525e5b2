// What the main window opens that lives in other pages: the add-links and torrent dialogs, the
// settings and extension pages, the download window and the update check. Each hook shows the
// snack `common.notYet` until the module that provides it replaces it with `provide`.

import { t } from '../i18n/index.ts';
import type { TorrentFile } from '../types.ts';
import { snack } from '../widgets/snack.ts';

export interface Hooks {
  // The add-links dialog, pre-filled with `text` when given.
  addLinks(text?: string): void;
  // The torrent dialog: with a read torrent file, or with a file picker first.
  torrent(file?: TorrentFile): void;
  // The settings page at a tab ("general" when none).
  settings(tab?: string): void;
  extensions(): void;
  // The download window of one download.
  showWin(id: string): void;
  // Asks the update server now and tells the result.
  checkUpdate(): void;
}

const notYet = (): void => snack(t('common.notYet'));

export const hooks: Hooks = {
  addLinks: notYet,
  torrent: notYet,
  settings: notYet,
  extensions: notYet,
  showWin: notYet,
  checkUpdate: notYet,
};

export function provide(more: Partial<Hooks>): void {
  Object.assign(hooks, more);
}
