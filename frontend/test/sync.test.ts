import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { applyConfig, applyList, applyLive, askFirst, createPageStore, HISTORY_CAP, newMark, saveConfig, startPageStore, type PageEnv } from '../src/sync.ts';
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

describe('list store kept in step', () => {
  const row = (id: string, rev: number, done = 0) => ({ id, rev, done }) as View;
  const ids = (s: ReturnType<typeof createPageStore>) => s.get().items.map((v) => `${v.id}${v.done}`).join(' ');

  test('a tick replaces changed rows in place, adds new ones, drops gone ones and appends its point; the 3601st point drops the oldest', () => {
    const s = createPageStore();
    const mark = newMark();
    applyList(s, [row('a', 4), row('b', 4), row('c', 4)], mark);
    s.set({ history: Array.from({ length: HISTORY_CAP }, (_, i) => point(i)) });
    let changes = 0;
    s.subscribe(() => changes++);
    const snap = { ...live(HISTORY_CAP, [row('b', 5, 7), row('d', 5)]), seq: 5, gone: ['a'], count: 3 };
    assert.equal(applyLive(s, snap, mark), true);
    assert.equal(changes, 1);
    assert.equal(ids(s), 'b7 c0 d0');
    assert.equal(s.get().history.length, HISTORY_CAP);
    assert.equal(s.get().history[0]?.t, 1);
    assert.equal(s.get().history.at(-1)?.t, HISTORY_CAP);
    assert.equal(s.get().live, snap);
    const before = s.get().items;
    assert.equal(applyLive(s, { ...live(HISTORY_CAP + 1, [row('c', 6, 1)]), seq: 6, count: 3 }, mark), true);
    assert.equal(ids(s), 'b7 c1 d0');
    assert.notEqual(s.get().items, before, 'a changed list is a new array');
    assert.equal(before[1]?.done, 0, 'the list held before is not written');
  });

  test('ticks the whole list already shows change nothing; a rearranged order is taken only when newer than the read', () => {
    const s = createPageStore();
    const mark = newMark();
    // The list was read after tick 8, and shows a change made after it (c at 3), which tick 9 also tells.
    const heard = [
      { ...live(8, [row('c', 8, 2), row('x', 8)]), seq: 8, order: ['c', 'b', 'a'], count: 4 },
      { ...live(9, [row('c', 9, 3)]), seq: 9, order: ['b', 'a', 'c'], count: 3 },
    ];
    assert.equal(applyList(s, [row('a', 8), row('b', 8), row('c', 8, 3)], mark, heard), true);
    assert.equal(ids(s), 'b0 a0 c3', 'x, gone before the read, is not added back; the older order is passed over');
    assert.deepEqual(s.get().history, [point(9)]);
    assert.deepEqual(mark, { rev: 8, seq: 9 });
  });

  test('out of step: a missed tick, a program counting from 1 again, a count that differs', () => {
    const cases: Array<[string, number, number | undefined]> = [
      ['a tick missed', 12, 2],
      ['the program started afresh', 1, 2],
      ['the same tick again', 10, 2],
      ['a count that differs', 11, 3],
    ];
    for (const [why, seq, count] of cases) {
      const s = createPageStore();
      const mark = newMark();
      applyList(s, [row('a', 10), row('b', 10)], mark);
      assert.equal(applyLive(s, { ...live(seq), seq, count }, mark), false, why);
    }
    const s = createPageStore();
    const mark = newMark();
    applyList(s, [row('a', 10), row('b', 10)], mark);
    assert.equal(applyLive(s, { ...live(11), seq: 11, count: 2 }, mark), true);
  });

  test('a page that misses ticks, and hears them while reading, ends up with the same list as the program', async () => {
    // The program's side: what changed since the last tick, as the engine tells it.
    let seq = 0;
    let next = 0;
    const rows = new Map<string, View>();
    let order: string[] = [];
    let touched = new Set<string>();
    let gone: string[] = [];
    let rearranged = false;
    const list = () => order.map((id) => ({ ...rows.get(id)!, rev: seq }));
    const tick = (): Live => {
      seq++;
      const l: Live = { ...live(seq), seq, items: [...touched].filter((id) => rows.has(id)).map((id) => ({ ...rows.get(id)!, rev: seq })), count: order.length };
      if (gone.length) l.gone = gone;
      if (rearranged) l.order = [...order];
      touched = new Set();
      gone = [];
      rearranged = false;
      return l;
    };
    // mulberry32: the same run every time.
    let r = 7;
    const rand = (n: number) => {
      r = (r + 0x6d2b79f5) | 0;
      let x = Math.imul(r ^ (r >>> 15), 1 | r);
      x = (x + Math.imul(x ^ (x >>> 7), 61 | x)) ^ x;
      return ((x ^ (x >>> 14)) >>> 0) % n;
    };
    const change = () => {
      const k = rand(10);
      if (k < 3 || order.length < 3) {
        const id = `d${next++}`;
        rows.set(id, row(id, 0));
        order.push(id);
        touched.add(id);
      } else if (k < 5) {
        const id = order[rand(order.length)]!;
        rows.delete(id);
        order = order.filter((x) => x !== id);
        touched.delete(id);
        gone.push(id);
      } else if (k < 6) {
        const i = rand(order.length - 1);
        [order[i], order[i + 1]] = [order[i + 1]!, order[i]!];
        rearranged = true;
      } else {
        const id = order[rand(order.length)]!;
        rows.set(id, { ...rows.get(id)!, done: rows.get(id)!.done + 1 });
        touched.add(id);
      }
    };
    // The page's side: reads answered a few ticks after they were asked, with the list as it was.
    const waiting: Array<() => void> = [];
    const f = fakeEnv();
    let reads = 0;
    f.env.call = (method) => {
      if (method === 'List') reads++;
      const value = method === 'List' ? list() : method === 'History' ? [] : cfg();
      return new Promise((resolve) => waiting.push(() => resolve(value)));
    };
    const s = createPageStore();
    const started = startPageStore(s, f.env);
    for (let step = 0; step < 400; step++) {
      change();
      if (rand(3) === 0) change();
      const l = tick();
      if (rand(8) !== 0) f.handlers.get('live')?.(l);
      if (rand(3) === 0) waiting.splice(0).forEach((answer) => answer());
      await new Promise((res) => setImmediate(res));
    }
    for (let i = 0; i < 3; i++) {
      waiting.splice(0).forEach((answer) => answer());
      await new Promise((res) => setImmediate(res));
      f.handlers.get('live')?.(tick());
      await new Promise((res) => setImmediate(res));
    }
    (await started)();
    const strip = (v: View[]) => v.map(({ rev: _, ...rest }) => rest);
    assert.ok(reads > 5 && next > 100, `${reads} reads, ${next} downloads added`);
    assert.deepEqual(strip(s.get().items), strip(list()));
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
    f.handlers.get('live')?.({ ...live(2), seq: 1, count: 0 });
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
