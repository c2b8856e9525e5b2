// The main window's store: downloads, the last live snapshot, the speed history and the
// configuration, kept current from the program's "live" and "config" events, and read again
// whole when the link to the program comes back after it was lost. Pure: the program,
// the root element and the page reload come in through `PageEnv`.

import type { Link } from './eventstream.ts';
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
  // Changes of the link to the program; a host that never loses it has none.
  onLink?(handler: (s: Link) => void): () => void;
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
  // The link back after it was lost: the program may have run on, or started afresh, without
  // the page hearing of it.
  let lost = false;
  const offLink =
    env.onLink?.((s) => {
      if (s === 'lost') lost = true;
      else if (s === 'up' && lost) {
        lost = false;
        void refill(store, env);
      }
    }) ?? (() => {});
  return () => {
    offLive();
    offConfig();
    offLink();
  };
}

// Reads the configuration, the history and the list again; a reply that fails leaves what the
// store holds. A configuration in another language reloads the page.
export async function refill(store: PageStore, env: PageEnv): Promise<void> {
  const { config, history, items } = askFirst(env);
  const [c, hist, list] = await Promise.all([config, history, items]);
  applyConfig(store, env, c as Config | null);
  const change: Partial<PageState> = {};
  if (Array.isArray(hist)) change.history = (hist as Point[]).slice(-HISTORY_CAP);
  if (Array.isArray(list)) change.items = list as View[];
  if (change.history || change.items) store.set(change);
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
