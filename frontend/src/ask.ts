// The ask window program (mode "ask").

import { placeholder } from './placeholder.ts';
import { t } from './i18n/index.ts';
import type { ModeMap } from './types.ts';

export function startAsk(mode: ModeMap, mount: HTMLElement = document.getElementById('app') as HTMLElement): void {
  placeholder(mount, t('add.newDownload'), mode.kind === 'torrent' ? t('add.newTorrent') : t('add.fromBrowser'));
}
