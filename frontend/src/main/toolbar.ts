// The toolbar in the header's middle: add, torrent, resume, pause, delete, resume all, pause
// all, settings. `refresh` recomputes the enabled states from the selected downloads.

import { api } from '../api.ts';
import { h } from '../dom.ts';
import { translateError } from '../errors.ts';
import { t } from '../i18n/index.ts';
import { icon } from '../icons.ts';
import type { View } from '../types.ts';
import { snack } from '../widgets/snack.ts';
import { deleteFlow } from './deleteflow.ts';
import { hooks } from './hooks.ts';
import { allowed } from './stats.ts';

export interface Toolbar {
  el: HTMLElement;
  refresh(selected: readonly View[]): void;
}

function fail(e: unknown): void {
  snack(translateError(e));
}

export function toolbar(selected: () => View[]): Toolbar {
  const button = (id: string, ic: string, label: string, title: string, fn: () => void, cls = ''): HTMLButtonElement =>
    h<HTMLButtonElement>('button.tb-btn', { type: 'button', id, class: cls, title, 'aria-label': title, on: { click: fn } },
      icon(ic),
      h('span.tb-label', label),
    );
  const ids = (): string[] => selected().map((v) => v.id);
  const resume = button('tb-resume', 'play', t('tb.resume'), t('tb.resume'), () => api.Resume(ids()).catch(fail));
  const pause = button('tb-pause', 'pause', t('tb.pause'), t('tb.pause'), () => api.Pause(ids()).catch(fail));
  const remove = button('tb-remove', 'trash', t('tb.remove'), t('tb.remove'), () => deleteFlow(ids(), false));
  const el = h('nav.toolbar', { role: 'toolbar', 'aria-label': t('tb.label') },
    button('tb-add', 'add', t('tb.add'), t('tb.add'), () => hooks.addLinks(), 'accent'),
    button('tb-torrent', 'magnet', t('tb.torrent'), t('tb.torrent'), () => hooks.torrent()),
    h('span.tb-sep'),
    resume,
    pause,
    remove,
    h('span.tb-sep'),
    button('tb-resume-all', 'playAll', t('tb.resumeAll'), t('tb.resumeAllTitle'), () => api.ResumeAll().catch(fail)),
    button('tb-pause-all', 'pauseAll', t('tb.pauseAll'), t('tb.pauseAllTitle'), () => api.PauseAll().catch(fail)),
    h('span.tb-sep'),
    button('tb-settings', 'gear', t('tb.settings'), t('tb.settings'), () => hooks.settings('general')),
  );
  return {
    el,
    refresh(sel) {
      const a = allowed(sel);
      if (resume.disabled !== !a.resume) resume.disabled = !a.resume;
      if (pause.disabled !== !a.pause) pause.disabled = !a.pause;
      if (remove.disabled !== !a.remove) remove.disabled = !a.remove;
    },
  };
}
