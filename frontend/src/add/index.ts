// The add-links and torrent dialogs, offered to the main window's openers.

import { translateError } from '../errors.ts';
import { provide } from '../main/hooks.ts';
import { snack } from '../widgets/snack.ts';
import { addLinksDialog } from './links.ts';
import { pickTorrent } from './pick.ts';
import { torrentDialog } from './torrent.ts';

export function provideAdd(): void {
  provide({
    addLinks: (text) => addLinksDialog(text),
    torrent: (file) => {
      if (file) {
        torrentDialog(file);
        return;
      }
      pickTorrent().then((f) => f && torrentDialog(f)).catch((e: unknown) => snack(translateError(e)));
    },
  });
}
