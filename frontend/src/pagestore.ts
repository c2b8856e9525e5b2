// The main window's store: downloads, the last live snapshot, the speed history and the
// configuration, kept current from the program's "live" and "config" events. Pure: the program,
// the root element and the page reload come in through `PageEnv`.

import { createStore, type Store } from './store.ts';
import type { Config, Live, Point, View } from './types.ts';

export const HISTORY_CAP = 3600;

export interface PageState {
  items: View[];
  live: Live | null;
  history: Point[];
  config: Config | null;
}

export interface PageEnv {
  call(method: string, ...args: unknown[]): Promise<unknown>;
  on(event: string, handler: (payload: unknown) => void): () => void;
  // Sets an attribute of the root element.
  setRoot(name: string, value: string): void;
  reload(): void;
}

export type PageStore = Store<PageState>;

export function createPageStore(): PageStore {
  return createStore<PageState>({ items: [], live: null, history: [], config: null });
}

export function restyle(env: PageEnv, c: Partial<Config> | null | undefined): void {
  env.setRoot('data-theme', c?.theme || 'asphalt');
  env.setRoot('data-graph', c?.graph || 'classic');
}

// A changed language reloads the page; anything else is stored and restyles it.
export function applyConfig(store: PageStore, env: PageEnv, c: Config | null | undefined): void {
  if (!c || typeof c !== 'object') return;
  const held = store.get().config;
  if (held && (held.lang ?? '') !== (c.lang ?? '')) {
    env.reload();
    return;
  }
  store.set({ config: c });
  restyle(env, c);
}

// Appends the snapshot's point, keeping at most HISTORY_CAP points, in one store change.
export function applyLive(store: PageStore, live: Live): void {
  store.set((old) => {
    const history = live.point ? [...old.history, live.point] : old.history.slice();
    if (history.length > HISTORY_CAP) history.splice(0, history.length - HISTORY_CAP);
    return { ...old, items: Array.isArray(live.items) ? live.items : [], live, history };
  });
}

// The replies that fill the store; each is null when its call failed.
export interface FirstReplies {
  config: Promise<unknown>;
  history: Promise<unknown>;
  items: Promise<unknown>;
}

// Starts the calls that fill the store, all at once; `config` is a GetConfig call already made.
export function askFirst(env: PageEnv, config?: Promise<unknown>): FirstReplies {
  return {
    config: config ?? env.call('GetConfig').catch(() => null),
    history: env.call('History').catch(() => null),
    items: env.call('List').catch(() => null),
  };
}

// Fills the store from the program (from `first` when its calls were started earlier) and
// follows its events; returns the unsubscriber.
export async function startPageStore(store: PageStore, env: PageEnv, first: FirstReplies = askFirst(env)): Promise<() => void> {
  const [config, history, items] = await Promise.all([first.config, first.history, first.items]);
  applyConfig(store, env, config as Config | null);
  store.set({
    history: Array.isArray(history) ? (history as Point[]).slice(-HISTORY_CAP) : [],
    items: Array.isArray(items) ? (items as View[]) : [],
  });
  const offLive = env.on('live', (p) => {
    if (p && typeof p === 'object') applyLive(store, p as Live);
  });
  const offConfig = env.on('config', (p) => applyConfig(store, env, p as Config));
  return () => {
    offLive();
    offConfig();
  };
}

// Merges a change into the held configuration, restyles at once and sends the whole record.
// The promise fails with the program's text. A changed language reloads the page once the
// program has taken the record (after a failure the page stays, showing the error).
export async function saveConfig(store: PageStore, env: PageEnv, change: Partial<Config>): Promise<void> {
  const held = store.get().config;
  const copy = { ...(held ?? {}), ...change } as Config;
  store.set({ config: copy });
  restyle(env, copy);
  await env.call('SetConfig', copy);
  if ((held?.lang ?? '') !== (copy.lang ?? '')) env.reload();
}
