// What the download list does to downloads from its mouse, keys and context menu: open a file,
// pause or resume. A failure shows as a snack.

import { api } from '../api.ts';
import { translateError } from '../errors.ts';
import { snack } from '../widgets/snack.ts';

export function openFile(id: string): void {
  api.OpenFile(id).catch((e: unknown) => snack(translateError(e)));
}

export function pauseResume(method: 'Pause' | 'Resume', ids: string[]): void {
  api[method](ids).catch((e: unknown) => snack(translateError(e)));
}
