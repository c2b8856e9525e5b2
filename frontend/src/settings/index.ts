// Gives the main window its settings and extension pages; their code loads on first use.

import { translateError } from '../errors.ts';
import { provide } from '../main/hooks.ts';
import { snack } from '../widgets/snack.ts';

export function provideSettings(): void {
  provide({
    settings: (tab) => {
      import('./page.ts').then((m) => m.openSettings(tab)).catch((e: unknown) => snack(translateError(e)));
    },
    extensions: () => {
      import('./extpage.ts').then((m) => m.openExtensions()).catch((e: unknown) => snack(translateError(e)));
    },
  });
}
