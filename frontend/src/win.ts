// The download window program (mode "win").

import { placeholder } from './placeholder.ts';
import { t } from './i18n/index.ts';
import type { ModeMap } from './types.ts';

export function startWin(mode: ModeMap, mount: HTMLElement = document.getElementById('app') as HTMLElement): void {
  placeholder(mount, 'Ostrel Download Manager', mode.kind === 'torrent' ? t('cat.torrent') : t('win.speed'));
}
