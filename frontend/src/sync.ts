// Keeping the main window's state in step with the program: downloads, the last live snapshot,
// the speed history and the configuration, kept current from the program's "live" and "config"
// events, and read again whole when the link to the program comes back after it was lost. Pure:
// the program, the root element and the page reload come in through `PageEnv`.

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

// Where the held list stands against the program's ticks: the tick its last whole read showed
// (0 when unknown, as for an empty list) and the last tick applied (0 before the first).
export interface ListMark {
  rev: number;
  seq: number;
}

export function newMark(): ListMark {
  return { rev: 0, seq: 0 };
}

// The position of each download in a list, kept for as long as that list is the one held.
const positions = new WeakMap<View[], Map<string, number>>();

function positionsOf(items: View[]): Map<string, number> {
  let at = positions.get(items);
  if (!at) {
    at = new Map();
    for (let i = 0; i < items.length; i++) at.set(items[i]!.id, i);
    positions.set(items, at);
  }
  return at;
}

// The tick a whole list shows: the newest of its rows.
function revOf(items: View[]): number {
  let rev = 0;
  for (const v of items) if (typeof v.rev === 'number' && v.rev > rev) rev = v.rev;
  return rev;
}

// Applies one tick to the store in one change: its changed rows replace older ones, new ones are
// added, removed ones dropped, the order taken when it was rearranged, and its point appended to
// the history (at most HISTORY_CAP points). A row older than the one held is passed over, so a
// tick the whole list already shows changes nothing. Returns false when the held list is out of
// step with the program's (a tick was missed, the program started afresh, or the count differs):
// the list must then be read again whole.
export function applyLive(store: PageStore, live: Live, mark: ListMark): boolean {
  const seq = typeof live.seq === 'number' ? live.seq : 0;
  let inStep = true;
  if (mark.seq > 0 && seq <= mark.seq) {
    // A program that started afresh counts from 1 again: nothing of the held list can be trusted.
    mark.seq = seq;
    store.set({ live });
    return false;
  }
  if (mark.seq > 0 && seq !== mark.seq + 1) inStep = false;
  mark.seq = seq;
  const gone = live.gone?.length ? new Set(live.gone) : null;
  const order = live.order && seq > mark.rev ? live.order : null;
  store.set((old) => {
    let items = old.items;
    const at = positionsOf(items);
    const added: View[] = [];
    let copied = false;
    for (const v of live.items ?? []) {
      const i = at.get(v.id);
      if (i === undefined) {
        // A download the last whole read did not show is new only when added after that read.
        if (seq > mark.rev && !gone?.has(v.id)) added.push(v);
        continue;
      }
      const held = items[i]!;
      if ((held.rev ?? 0) >= (v.rev ?? seq)) continue;
      if (!copied) {
        items = items.slice();
        copied = true;
      }
      items[i] = v;
    }
    // Rows replaced in place keep their positions.
    if (copied) positions.set(items, at);
    if (gone || added.length || order) {
      const next = gone ? items.filter((v) => !gone.has(v.id)) : items.slice();
      next.push(...added);
      if (order) {
        const rank = new Map(order.map((id, i) => [id, i]));
        next.sort((a, b) => (rank.get(a.id) ?? Infinity) - (rank.get(b.id) ?? Infinity));
      }
      items = next;
    }
    const history = live.point ? [...old.history, live.point] : old.history.slice();
    if (history.length > HISTORY_CAP) history.splice(0, history.length - HISTORY_CAP);
    return { ...old, items, live, history };
  });
  if (typeof live.count === 'number' && store.get().items.length !== live.count) inStep = false;
  return inStep;
}

// Takes a whole list read at some moment: it replaces the held one, and the ticks heard since the
// read was asked for that are newer than it are applied again on top (their points go after the
// history read with it). Returns false when the result is still out of step.
export function applyList(store: PageStore, items: View[], mark: ListMark, heard: Live[] = []): boolean {
  mark.rev = revOf(items);
  mark.seq = mark.rev;
  store.set({ items });
  let inStep = true;
  for (const live of heard) {
    if ((live.seq ?? 0) > mark.rev) inStep = applyLive(store, live, mark);
  }
  return inStep;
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

// Follows the program's ticks and reads everything again when the held list is out of step, one
// read at a time. Ticks heard while a read is out are applied at once (the totals and the graph
// go on) and again on top of what the read brings. A read that still ends out of step is left
// to the next tick to judge, so a list that cannot be put in step is read at most once a tick.
class ListSync {
  readonly mark = newMark();
  #reading = true;
  #heard: Live[] = [];
  #closed = false;

  constructor(
    readonly store: PageStore,
    readonly env: PageEnv,
  ) {}

  live(live: Live): void {
    const inStep = applyLive(this.store, live, this.mark);
    if (this.#reading) this.#heard.push(live);
    else if (!inStep) void this.refill();
  }

  // Ends a read with the replies it brought; a reply that failed leaves what the store holds.
  settle(config: unknown, history: unknown, items: unknown): void {
    const heard = this.#heard;
    this.#reading = false;
    this.#heard = [];
    if (this.#closed) return;
    applyConfig(this.store, this.env, config as Config | null);
    if (Array.isArray(history)) this.store.set({ history: (history as Point[]).slice(-HISTORY_CAP) });
    if (Array.isArray(items)) applyList(this.store, items as View[], this.mark, Array.isArray(history) ? heard : []);
  }

  async refill(): Promise<void> {
    if (this.#reading || this.#closed) return;
    this.#reading = true;
    const { config, history, items } = askFirst(this.env);
    const [c, hist, list] = await Promise.all([config, history, items]);
    this.settle(c, hist, list);
  }

  close(): void {
    this.#closed = true;
  }
}

// Fills the store from the program (from `first` when its calls were started earlier) and
// follows its events; returns the unsubscriber.
export async function startPageStore(store: PageStore, env: PageEnv, first: FirstReplies = askFirst(env)): Promise<() => void> {
  const sync = new ListSync(store, env);
  const offLive = env.on('live', (p) => {
    if (p && typeof p === 'object') sync.live(p as Live);
  });
  const offConfig = env.on('config', (p) => applyConfig(store, env, p as Config));
  const [config, history, items] = await Promise.all([first.config, first.history, first.items]);
  if (!Array.isArray(history)) store.set({ history: [] });
  sync.settle(config, history, Array.isArray(items) ? items : []);
  // The link back after it was lost: the program may have run on, or started afresh, without
  // the page hearing of it.
  let lost = false;
  const offLink =
    env.onLink?.((s) => {
      if (s === 'lost') lost = true;
      else if (s === 'up' && lost) {
        lost = false;
        void sync.refill();
      }
    }) ?? (() => {});
  return () => {
    sync.close();
    offLive();
    offConfig();
    offLink();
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
