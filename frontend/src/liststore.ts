// The pages' one store of the download list, the speed history and the configuration (the
// generic store of store.ts, kept in step by sync.ts), bound to the program through host.ts and to
// this page's root element.

import { call, on, onLink } from './host.ts';
import { createPageStore, saveConfig as save, startPageStore, type FirstReplies, type PageEnv } from './sync.ts';
import type { Config } from './types.ts';

export const env: PageEnv = {
  call,
  on,
  setRoot: (name, value) => document.documentElement.setAttribute(name, value),
  reload: () => location.reload(),
  onLink,
};

export const store = createPageStore();

export function startStore(first?: FirstReplies): Promise<() => void> {
  return startPageStore(store, env, first);
}

// Saves a configuration change; fails with the program's text.
export function saveConfig(change: Partial<Config>): Promise<void> {
  return save(store, env, change);
}
