import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { applyConfig, applyLive, askFirst, createPageStore, HISTORY_CAP, saveConfig, startPageStore, type PageEnv } from '../src/pagestore.ts';
import { createStore } from '../src/store.ts';
import type { Config, Live, Point, View } from '../src/types.ts';

function fakeEnv(results: Record<string, unknown> = {}) {
  const root: Record<string, string> = {};
  const calls: [string, unknown[]][] = [];
  const handlers = new Map<string, (p: unknown) => void>();
  let reloads = 0;
  const env: PageEnv = {
    call: async (method, ...args) => {
      calls.push([method, args]);
      const r = results[method];
      if (r instanceof Error) throw r;
      return r ?? null;
    },
    on: (event, h) => {
      handlers.set(event, h);
      return () => handlers.delete(event);
    },
    setRoot: (n, v) => (root[n] = v),
    reload: () => reloads++,
  };
  return { env, root, calls, handlers, reloads: () => reloads };
}

const cfg = (over: Partial<Config> = {}) => ({ lang: 'en', theme: 'asphalt', graph: 'classic', ...over }) as Config;
const point = (t: number): Point => ({ t, i: t * 10, o: 0 });
const live = (t: number, items: View[] = []): Live => ({ items, point: point(t), down: 0, up: 0, active: 0, total: { down: 0, up: 0 } });

describe('store', () => {
  test('set merges or replaces and calls listeners in order with the new record', () => {
    const s = createStore({ a: 1, b: 2 });
    const seen: string[] = [];
    s.subscribe((v) => seen.push(`first ${v.a}${v.b}`));
    const off = s.subscribe((v) => seen.push(`second ${v.a}${v.b}`));
    s.set({ a: 5 });
    off();
    s.set((old) => ({ ...old, b: 9 }));
    assert.deepEqual(seen, ['first 52', 'second 52', 'first 59']);
    assert.deepEqual(s.get(), { a: 5, b: 9 });
  });
});

describe('page store', () => {
  test('the 3601st history point drops the oldest; items follow the snapshot', () => {
    const s = createPageStore();
    s.set({ history: Array.from({ length: HISTORY_CAP }, (_, i) => point(i)) });
    let changes = 0;
    s.subscribe(() => changes++);
    const item = { id: 'abc' } as View;
    const snap = live(HISTORY_CAP, [item]);
    applyLive(s, snap);
    const st = s.get();
    assert.equal(changes, 1);
    assert.equal(st.history.length, HISTORY_CAP);
    assert.equal(st.history[0]?.t, 1);
    assert.equal(st.history.at(-1)?.t, HISTORY_CAP);
    assert.deepEqual(st.items, [item]);
    assert.equal(st.live, snap);
    applyLive(s, { ...live(HISTORY_CAP + 1), items: undefined });
    assert.deepEqual(s.get().items, []);
  });

  test('a config with the held language restyles; another language reloads', () => {
    const f = fakeEnv();
    const s = createPageStore();
    applyConfig(s, f.env, cfg({ theme: 'neon', graph: '' }));
    assert.deepEqual(f.root, { 'data-theme': 'neon', 'data-graph': 'classic' });
    applyConfig(s, f.env, cfg({ theme: 'light', graph: 'ocean' }));
    assert.deepEqual(f.root, { 'data-theme': 'light', 'data-graph': 'ocean' });
    assert.equal(f.reloads(), 0);
    applyConfig(s, f.env, cfg({ lang: 'de', theme: 'neon' }));
    assert.equal(f.reloads(), 1);
    assert.equal(s.get().config?.theme, 'light');
  });

  test('a missing language equals an empty one', () => {
    const f = fakeEnv();
    const s = createPageStore();
    applyConfig(s, f.env, cfg({ lang: '' }));
    applyConfig(s, f.env, { theme: 'neon' } as Config);
    assert.equal(f.reloads(), 0);
    assert.equal(f.root['data-theme'], 'neon');
  });

  test('start reads config, history and list, then follows live and config events', async () => {
    const f = fakeEnv({ GetConfig: cfg({ theme: 'light' }), History: [point(1)], List: new Error('нет связи с программой') });
    const s = createPageStore();
    const stop = await startPageStore(s, f.env);
    assert.equal(f.root['data-theme'], 'light');
    assert.deepEqual(s.get().history, [point(1)]);
    assert.deepEqual(s.get().items, []);
    f.handlers.get('live')?.(live(2));
    assert.deepEqual(s.get().history, [point(1), point(2)]);
    f.handlers.get('config')?.(cfg({ lang: 'fr' }));
    assert.equal(f.reloads(), 1);
    stop();
    assert.equal(f.handlers.size, 0);
  });

  test('start takes the calls made earlier: a GetConfig already asked is not asked again', async () => {
    const f = fakeEnv({ History: [point(1)], List: [] });
    const first = askFirst(f.env, Promise.resolve(cfg({ theme: 'neon' })));
    assert.deepEqual(f.calls.map((c) => c[0]), ['History', 'List']);
    const s = createPageStore();
    (await startPageStore(s, f.env, first))();
    assert.equal(f.calls.length, 2);
    assert.equal(f.root['data-theme'], 'neon');
    assert.deepEqual(s.get().history, [point(1)]);
  });

  test('the link back after a loss reads config, history and list again; the first link and a failed read change nothing', async () => {
    const results: Record<string, unknown> = { GetConfig: cfg(), History: [point(1)], List: [] };
    const f = fakeEnv(results);
    let link: ((s: 'up' | 'lost' | 'refused') => void) | undefined;
    f.env.onLink = (h) => {
      link = h;
      return () => (link = undefined);
    };
    const s = createPageStore();
    const stop = await startPageStore(s, f.env);
    const asked = () => f.calls.filter((c) => c[0] === 'List').length;
    const settle = () => new Promise((r) => setTimeout(r, 0));
    link?.('up');
    await settle();
    assert.equal(asked(), 1, 'the first link reads nothing again');
    // The program ran on (or started afresh) while the page was cut off.
    Object.assign(results, { GetConfig: cfg({ theme: 'neon' }), History: [point(7)], List: [{ id: 'new' } as View] });
    link?.('lost');
    link?.('up');
    await settle();
    assert.equal(asked(), 2);
    assert.deepEqual(s.get().items, [{ id: 'new' }]);
    assert.deepEqual(s.get().history, [point(7)]);
    assert.equal(f.root['data-theme'], 'neon');
    // A read that fails keeps what the store holds.
    Object.assign(results, { History: new Error('нет связи с программой'), List: new Error('нет связи с программой') });
    link?.('lost');
    link?.('up');
    await settle();
    assert.deepEqual(s.get().items, [{ id: 'new' }]);
    assert.deepEqual(s.get().history, [point(7)]);
    stop();
    assert.equal(link, undefined);
  });

  test('saving merges, restyles, sends the whole record; a new language reloads only after it is taken', async () => {
    const f = fakeEnv();
    const s = createPageStore();
    applyConfig(s, f.env, cfg({ maxActive: 4 }));
    await saveConfig(s, f.env, { theme: 'neon' });
    assert.equal(f.root['data-theme'], 'neon');
    assert.deepEqual(f.calls.at(-1), ['SetConfig', [cfg({ maxActive: 4, theme: 'neon' })]]);
    assert.equal(f.reloads(), 0);
    await saveConfig(s, f.env, { lang: 'it' });
    assert.equal(f.reloads(), 1);

    const failing = fakeEnv({ SetConfig: new Error('нет связи с программой') });
    await assert.rejects(saveConfig(s, failing.env, { lang: 'ru' }), /нет связи/);
    assert.equal(failing.reloads(), 0);
  });
});

describe('event stream', async () => {
  const { backoff, followEvents } = await import('../src/eventstream.ts');
  type Link = 'up' | 'lost' | 'refused';

  // A stream of the given lines that ends, or stays open with `hold`.
  const stream = (lines: string[], hold = false) =>
    new Response(
      new ReadableStream({
        start(c) {
          for (const l of lines) c.enqueue(new TextEncoder().encode(l));
          if (!hold) c.close();
        },
      }),
    );

  test('the waits grow from 1 s to 5 s', () => {
    assert.deepEqual([0, 1, 2, 3, 4, 10].map(backoff), [1000, 2000, 4000, 5000, 5000, 5000]);
  });

  test('lost while unreachable, up while a stream is open, events handed on, waits reset by a stream', async () => {
    const opens: Array<() => Response> = [
      () => {
        throw new TypeError('Failed to fetch');
      },
      () => {
        throw new TypeError('Failed to fetch');
      },
      () => stream(['{"event":"live","data":{"a":1}}\n{}\nnot json\n{"event":"con', 'fig","data":2}\n']),
      () => new Response('{"error":"busy"}', { status: 503 }),
      () => new Response('{"error":"forbidden"}', { status: 403 }),
    ];
    const seen: string[] = [];
    await followEvents({
      open: async () => opens.shift()!(),
      sleep: async (ms) => void seen.push(`wait ${ms}`),
      event: (name, data) => seen.push(`${name} ${JSON.stringify(data)}`),
      link: (s: Link) => seen.push(s),
    });
    assert.deepEqual(seen, [
      'lost', 'wait 1000', 'wait 2000', 'up', 'live {"a":1}', 'config 2', 'lost', 'wait 1000', 'wait 2000', 'refused',
    ]);
    assert.equal(opens.length, 0, 'a refused page asks no more');
  });

  test('a stream silent for too long counts as lost', async () => {
    const seen: string[] = [];
    let n = 0;
    await followEvents({
      open: async () => (n++ === 0 ? stream(['{}\n'], true) : new Response('', { status: 403 })),
      sleep: async () => {},
      event: () => {},
      link: (s: Link) => seen.push(s),
      quietMs: 30,
    });
    assert.deepEqual(seen, ['up', 'lost', 'refused']);
  });
});
