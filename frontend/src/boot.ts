// Entry of every page: page-wide handlers, the mode, the language, then the page program of the
// mode. The ask and download window programs and the widget gallery load on demand.

import { api } from './api.ts';
import { lang, preloadFallbacks, setLang, systemLang } from './i18n/index.ts';
import { startMain } from './main/window.ts';
import { where } from './host.ts';
import { env } from './liststore.ts';
import { askFirst, type FirstReplies } from './sync.ts';
import { openPrefs } from './prefs.ts';
import type { ModeMap } from './types.ts';

function log(line: string): void {
  api.Log(line).catch(() => {});
}

function installHandlers(): void {
  window.addEventListener('error', (e) => {
    const file = (e.filename || '').split('/').pop() ?? '';
    log(`${e.message} @ ${file}:${e.lineno}`);
  });
  window.addEventListener('unhandledrejection', (e) => {
    const r: unknown = e.reason;
    const stack = r instanceof Error ? r.stack : undefined;
    log(`promise: ${stack || String(r)}`);
  });
  document.addEventListener('contextmenu', (e) => {
    const t = e.target as Element | null;
    if (t?.closest('input, textarea')) return;
    e.preventDefault();
  });
}

async function start(): Promise<void> {
  installHandlers();
  const root = document.documentElement;
  const mountEl = document.getElementById('app');
  if (!mountEl) return;
  const mount: HTMLElement = mountEl;

  if (new URLSearchParams(location.search).has('gallery')) {
    await setLang(systemLang(navigator.language));
    root.lang = navigator.language.slice(0, 2);
    const { startGallery } = await import('./gallery.ts');
    startGallery(mount);
    return;
  }

  // The text faces every window uses are fetched now rather than when the first layout asks for
  // them, so that it is done once with them.
  for (const w of [400, 500, 700]) void document.fonts.load(`${w} 13px Roboto`).catch(() => {});
  // The mode, the configuration and the fallback languages are asked for at once; the main
  // window's list and history follow as soon as the mode is known.
  const asked = api.Mode().catch(() => null);
  const config = api.GetConfig().catch(() => null);
  // A browser tab only ever shows the main window: its list is asked for with the mode.
  let first: FirstReplies | undefined = where() === 'tab' ? askFirst(env, config) : undefined;
  preloadFallbacks();
  openPrefs();
  const m: ModeMap = (await asked) ?? {};
  const mode = m.mode === 'ask' || m.mode === 'win' ? m.mode : 'main';
  root.dataset.mode = mode;

  let code = '';
  if (mode === 'main') {
    first ??= askFirst(env, config);
    code = (await config)?.lang ?? '';
  } else {
    code = m.lang ?? '';
    root.dataset.theme = m.theme || 'asphalt';
    root.dataset.graph = m.graph || 'classic';
  }
  await setLang(code || systemLang(navigator.language));
  root.lang = lang();

  if (mode === 'ask') {
    const { startAsk } = await import('./ask.ts');
    startAsk(m, mount);
  } else if (mode === 'win') {
    const { startWin } = await import('./win.ts');
    startWin(m, mount);
  } else {
    await startMain(mount, first);
  }
}

void start();
