import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { easeScale, labelLeft, packPoints, targetScale, tangents, tickStep, ticks } from '../src/graphmath.ts';
import { clickCategoryChip, clickHeader, clickStatusChip, derive, fitColumns, type ViewState } from '../src/main/model.ts';
import { bandAnchor, bandSelect, pressRow, prune, selectAll, autoScroll, type Selection } from '../src/main/selection.ts';
import { activeToExpand, allowed, brandLine, feedGraph, ring, spaceAction, summarize, tally } from '../src/main/stats.ts';
import { setLang } from '../src/i18n/index.ts';
import { mountRange, rowAt, rowTop } from '../src/main/virtual.ts';
import type { Point, View } from '../src/types.ts';

function v(id: string, more: Partial<View> = {}): View {
  return {
    id, kind: 'http', name: id, dir: '/d', path: '', url: `http://h/${id}`, status: 'queued', category: 'other',
    size: 100, done: 0, speed: 0, upSpeed: 0, uploaded: 0, eta: -1, added: 0, finished: 0, resumable: true,
    probed: true, conns: 0, peers: 0, seeds: 0, host: 'h', ...more,
  };
}

before(() => setLang('en'));

const base: ViewState = { sort: 'no', dir: 1, status: 'all', category: null, query: '' };
const ids = (list: readonly View[]) => list.map((x) => x.id);

describe('list model', () => {
  const items = [
    v('a', { status: 'active', eta: 30, size: 500, category: 'video', name: 'Zeta', host: 'films.example' }),
    v('b', { status: 'paused', eta: -1, size: 500, category: 'video', name: 'alpha' }),
    v('c', { status: 'done', eta: -1, size: 200, done: 200, category: 'music', name: 'Beta' }),
    v('d', { status: 'error', eta: 10, size: -1, category: 'archive', name: 'delta', url: 'http://mirror.example/x.zip' }),
    v('e', { status: 'seeding', eta: 5, size: 300, kind: 'torrent', category: 'torrent', name: 'epsilon' }),
    v('f', { status: 'queued', eta: -1, size: 300, name: 'phi' }),
  ];

  test('sorting by each kind of column, ties kept in queue order both ways', () => {
    const cases: Array<[Partial<ViewState>, string[]]> = [
      [{}, ['a', 'b', 'c', 'd', 'e', 'f']],
      [{ dir: -1 }, ['f', 'e', 'd', 'c', 'b', 'a']],
      [{ sort: 'eta', dir: -1 }, ['b', 'c', 'f', 'a', 'd', 'e']],
      [{ sort: 'eta', dir: 1 }, ['e', 'd', 'a', 'b', 'c', 'f']],
      [{ sort: 'size', dir: 1 }, ['d', 'c', 'e', 'f', 'a', 'b']],
      [{ sort: 'size', dir: -1 }, ['a', 'b', 'e', 'f', 'c', 'd']],
      [{ sort: 'status', dir: 1 }, ['a', 'f', 'b', 'c', 'd', 'e']],
      [{ sort: 'name', dir: 1 }, ['b', 'c', 'd', 'e', 'f', 'a']],
      [{ sort: 'progress', dir: -1 }, ['c', 'a', 'b', 'e', 'f', 'd']],
      [{ sort: 'left', dir: 1 }, ['d', 'c', 'e', 'f', 'a', 'b']],
    ];
    for (const [s, want] of cases) assert.deepEqual(ids(derive(items, { ...base, ...s }).shown), want, JSON.stringify(s));
  });

  test('names sort as people read numbers, case and accents aside, ties in queue order', () => {
    const named = ['small (10)', 'small (2)', 'Small (1)', 'big', 'ÉTÉ 2', 'ete 10', 'small (2)'].map((name, k) => v(`n${k}`, { name }));
    assert.deepEqual(derive(named, { ...base, sort: 'name', dir: 1 }).shown.map((x) => x.name), ['big', 'ÉTÉ 2', 'ete 10', 'Small (1)', 'small (2)', 'small (2)', 'small (10)']);
    assert.deepEqual(ids(derive(named, { ...base, sort: 'name', dir: -1 }).shown), ['n0', 'n1', 'n6', 'n2', 'n5', 'n4', 'n3']);
  });

  test('status and category filters, search over name, host and link, counts of every chip', () => {
    const d = derive(items, base);
    assert.deepEqual(d.statusCounts.map((c) => [c.key, c.count]), [['all', 6], ['active', 2], ['waiting', 2], ['done', 1], ['error', 1]]);
    assert.deepEqual(d.categoryCounts.map((c) => [c.key, c.count]), [['video', 2], ['music', 1], ['archive', 1], ['torrent', 1], ['other', 1]]);
    assert.deepEqual(derive(items, { ...base, sort: 'name' }).no, [2, 3, 4, 5, 6, 1]);
    assert.deepEqual(derive(items, { ...base, status: 'waiting' }).no, [2, 6]);
    assert.equal(d.no, null, 'shown as listed, each at its own position');
    assert.deepEqual(ids(derive(items, { ...base, status: 'active' }).shown), ['a', 'e']);
    assert.deepEqual(ids(derive(items, { ...base, status: 'waiting' }).shown), ['b', 'f']);
    assert.deepEqual(ids(derive(items, { ...base, category: 'video' }).shown), ['a', 'b']);
    assert.deepEqual(ids(derive(items, { ...base, query: 'films' }).shown), ['a']);
    assert.deepEqual(ids(derive(items, { ...base, query: 'mirror.example' }).shown), ['d']);
    assert.deepEqual(ids(derive(items, { ...base, query: 'alpha' }).shown), ['b']);
    // The summary's tally is the whole list's, whatever is shown.
    assert.deepEqual(derive(items, { ...base, status: 'done', query: 'x' }).tally, tally(items));
    // A state or category the page does not know counts under "all" and "other" only.
    const odd = derive([...items, v('g', { status: 'checking' as View['status'], category: 'ebook' })], base);
    assert.deepEqual(odd.statusCounts.map((c) => c.count), [7, 2, 2, 1, 1]);
    assert.deepEqual(odd.categoryCounts.find((c) => c.key === 'other')?.count, 2);
    // A category that no download has any more: its chip goes, the filter stays in force.
    const left = derive(items.filter((x) => x.category !== 'music'), { ...base, category: 'music' });
    assert.equal(left.categoryCounts.some((c) => c.key === 'music'), false);
    assert.deepEqual(left.shown, []);
  });

  test('columns give way to a narrow table in their stated order, never the name or the status', () => {
    const all = fitColumns(4000);
    assert.equal(all.keys.length, 10);
    assert.equal(all.min, 1202);
    assert.equal(all.template, '30px 52px minmax(240px, 1fr) 88px 88px 88px 170px 96px 104px 118px 128px');
    assert.deepEqual(fitColumns(1202).keys, all.keys);
    const cases: Array<[number, string]> = [
      [1201, 'no name size done left progress speed eta status'],
      [1000, 'no name size left progress speed eta status'],
      [900, 'no name size progress speed eta status'],
      [850, 'name size progress speed eta status'],
      [760, 'name size progress speed status'],
      [600, 'name progress status'],
      [200, 'name status'],
    ];
    for (const [w, want] of cases) {
      const f = fitColumns(w);
      assert.equal(f.keys.join(' '), want, `${w} px`);
      assert.ok(f.min <= w || f.keys.length === 2, `${w} px: ${f.min}`);
    }
  });

  test('headers and chips', () => {
    assert.deepEqual(clickHeader({ sort: 'no', dir: 1 }, 'no'), { sort: 'no', dir: -1 });
    assert.deepEqual(clickHeader({ sort: 'no', dir: 1 }, 'size'), { sort: 'size', dir: -1 });
    assert.deepEqual(clickHeader({ sort: 'size', dir: -1 }, 'name'), { sort: 'name', dir: 1 });
    assert.deepEqual(clickStatusChip('done'), { status: 'done', category: null });
    assert.deepEqual(clickCategoryChip(null, 'video'), { status: 'all', category: 'video' });
    assert.deepEqual(clickCategoryChip('video', 'video'), { status: 'all', category: null });
  });
});

describe('selection', () => {
  const shown = ['a', 'b', 'c', 'd', 'e'];
  const sel = (list: string[], anchor: string | null): Selection => ({ ids: new Set(list), anchor });
  const left = { button: 0, ctrl: false, shift: false };

  test('plain, Ctrl and Shift presses', () => {
    assert.deepEqual(pressRow(sel(['a', 'b'], 'a'), 'c', shown, left), sel(['c'], 'c'));
    assert.deepEqual(pressRow(sel(['a'], 'a'), 'c', shown, { ...left, ctrl: true }), sel(['a', 'c'], 'c'));
    assert.deepEqual(pressRow(sel(['a', 'c'], 'a'), 'c', shown, { ...left, ctrl: true }), sel(['a'], 'c'));
    assert.deepEqual([...pressRow(sel(['d'], 'd'), 'b', shown, { ...left, shift: true }).ids], ['b', 'c', 'd']);
    // An anchor that is filtered out: nothing changes.
    const hidden = sel(['x'], 'x');
    assert.equal(pressRow(hidden, 'b', shown, { ...left, shift: true }), hidden);
  });

  test('the right button keeps a selection it lands in and replaces one it misses', () => {
    const s = sel(['a', 'b'], 'a');
    assert.equal(pressRow(s, 'b', shown, { ...left, button: 2 }), s);
    assert.deepEqual(pressRow(s, 'd', shown, { ...left, button: 2 }), sel(['d'], 'd'));
  });

  test('Ctrl+A takes the displayed rows; filtering keeps hidden ones, removal drops them', () => {
    assert.deepEqual([...selectAll(sel([], null), ['b', 'd']).ids], ['b', 'd']);
    const s = sel(['a', 'x'], 'x');
    assert.equal(prune(s, (id) => id === 'a' || id === 'x'), s);
    assert.deepEqual(prune(s, (id) => id === 'a'), sel(['a'], null));
  });

  test('the rubber band adds overlapping rows to the base set; the anchor becomes the first selected', () => {
    const top = (i: number) => i * 40;
    assert.deepEqual([...bandSelect(new Set(), shown, top, 40, 45, 90)].sort(), ['b', 'c']);
    assert.deepEqual([...bandSelect(new Set(['e']), shown, top, 40, 79, 0)].sort(), ['a', 'b', 'e']);
    assert.equal(bandAnchor(new Set(['d', 'b']), shown, 'a'), 'b');
    assert.equal(bandAnchor(new Set(), shown, 'a'), 'a');
    assert.equal(autoScroll(100, 0, 400), 0);
    assert.equal(autoScroll(4, 0, 400), -6);
    assert.equal(autoScroll(-200, 0, 400), -24);
    assert.equal(autoScroll(396, 0, 400), 6);
  });

  test('the virtual layout puts the detail pane after its row', () => {
    const l = { count: 100, rowH: 40, paneAt: 2, paneH: 200 };
    assert.equal(rowTop(l, 2), 80);
    assert.equal(rowTop(l, 3), 320);
    assert.equal(rowAt(l, 130), 2);
    assert.equal(rowAt(l, 330), 3);
    assert.deepEqual(mountRange({ ...l, paneAt: -1 }, 4000, 400, 2), { first: 97, last: 99 });
    assert.deepEqual(mountRange({ ...l, paneAt: -1 }, 400, 400, 2), { first: 8, last: 22 });
  });
});

describe('window numbers', () => {
  test('summary: the ring counts running downloads only; paused ones are unfinished but not on their way', () => {
    const s = summarize(tally([
      v('a', { status: 'active', size: 1000, done: 250, speed: 50 }),
      v('b', { status: 'paused', size: 1000, done: 0 }),
      v('c', { status: 'done', size: 400, done: 400 }),
      v('d', { status: 'error', size: -1, done: 30 }),
    ]));
    assert.equal(s.p, 25);
    assert.equal(s.eta, 15);
    assert.deepEqual([s.active, s.waiting, s.done, s.errors, s.unfinished, s.running], [1, 1, 1, 1, 3, 1]);
    assert.equal(summarize(tally([v('c', { status: 'done' }), v('e', { status: 'seeding' })])).unfinished, 0);
  });

  test('the ring and the bytes left: unknown sizes are stated, errors and pauses add nothing', () => {
    const cases: Array<[string, View[], string, string]> = [
      ['one running download of unknown size', [v('a', { status: 'active', size: -1, done: 5000, speed: 900 })], '—', 'size not known yet'],
      [
        'a download in error adds nothing to what is left',
        [v('a', { status: 'active', size: 1000, done: 250, speed: 50 }), v('e', { status: 'error', size: 1000, done: 100 })],
        '25%',
        '750 B left\n≈ 15 s',
      ],
      [
        'a known and an unknown size: the known part, the unknown one named',
        [v('a', { status: 'active', size: 1000, done: 250, speed: 50 }), v('u', { status: 'active', size: -1, speed: 400 })],
        '25%',
        '750 B left\n+ 1 of unknown size',
      ],
      [
        'queued downloads are on their way',
        [v('q', { status: 'queued', size: 2048, done: 0 }), v('a', { status: 'active', size: 1024, done: 512, speed: 100 })],
        '17%',
        '2.5 KB left\n≈ 26 s',
      ],
      ['only paused and failed downloads', [v('p', { status: 'paused', size: 1000 }), v('e', { status: 'error', size: 10 })], '—', 'nothing is downloading'],
      ['everything done or seeding', [v('c', { status: 'done' }), v('s', { status: 'seeding' })], '—', 'all downloaded'],
      ['an empty list', [], '—', 'all downloaded'],
    ];
    for (const [name, items, centre, below] of cases) {
      const r = ring(summarize(tally(items)));
      assert.deepEqual([r.centre, r.below], [centre, below], name);
      assert.equal(centre === '—' ? r.fill : `${Math.round(r.fill)}%`, centre === '—' ? 0 : centre, name);
    }
  });

  test('graph feed: one-hour buckets of 12 s average over the bucket, the peak follows them', () => {
    const hist: Point[] = [];
    for (let t = 1200; t < 4800; t++) hist.push({ t, i: t >= 4788 - 6 && t < 4788 ? 1000 : t === 3000 ? 12000 : 0, o: 0 });
    const hour = feedGraph(hist, 3600);
    assert.equal(hour.step, 12);
    assert.equal(hour.to, 4800);
    assert.equal(hour.from, 1199);
    assert.equal(hour.points.find((p) => p.t === 4776)?.i, 500);
    assert.equal(hour.peak, 1000);
    const minute = feedGraph(hist, 60);
    assert.equal(minute.step, 1);
    assert.equal(minute.points.length, 60);
    assert.equal(minute.peak, 1000);
    assert.equal(feedGraph(hist, 900).step, 3);
    assert.deepEqual(feedGraph([], 300, 1000.5), { points: [], from: 700, to: 1001, step: 1, peak: 0 });
  });

  test('the scale grows over several draws and keeps minMax', () => {
    let s = 1;
    const target = targetScale(packPoints([{ t: 10, i: 1e6, o: 0 }]), 0, 20, 1, 65536);
    assert.equal(target, 1.15e6);
    const seen: number[] = [];
    for (let k = 0; k < 100 && s !== target; k++) seen.push((s = easeScale(s, target)));
    assert.ok(seen.length > 10 && s === target);
    assert.equal(targetScale(packPoints([{ t: 10, i: 100, o: 500 }]), 0, 20, 1, 65536), 65536);
    assert.equal(targetScale(packPoints([{ t: 50, i: 1e9, o: 0 }]), 0, 20, 1, 1024), 1024);
  });

  test('the monotone curve is flat at turning points and keeps end slopes', () => {
    const m = tangents([0, 1, 2, 3], [0, 10, 0, 5]);
    assert.deepEqual(m, [10, 0, 0, 5]);
    assert.equal(tangents([0, 1, 2], [0, 1, 2])[1], 1);
    assert.equal(tickStep(300, 660, false), 30);
    assert.equal(tickStep(60, 660, false), 10);
    assert.equal(tickStep(1e9, 660, false), 604800);
    assert.deepEqual(ticks(95, 130, 10, 0), [100, 110, 120, 130]);
    assert.deepEqual(ticks(95, 130, 30, 3600 * 3 + 5), [115]);
    // Axis labels stay whole inside the plot: centred under their tick, or moved in at an edge.
    assert.equal(labelLeft(300, 44, 600), 278);
    assert.equal(labelLeft(18, 44, 600), 2);
    assert.equal(labelLeft(590, 44, 600), 554);
  });

  test('brand line, toolbar and Space', () => {
    assert.deepEqual(brandLine(tally([v('a', { status: 'active' }), v('b', { status: 'active' }), v('c')])), { key: 'active', a: 2, q: 1 });
    assert.deepEqual(brandLine(tally([v('a', { status: 'paused' })])), { key: 'idle', a: 0, q: 0 });
    assert.deepEqual(allowed([v('a', { status: 'done' })]), { resume: false, pause: false, remove: true });
    assert.deepEqual(allowed([v('a', { status: 'error' }), v('b', { status: 'seeding' })]), { resume: true, pause: true, remove: true });
    assert.equal(spaceAction([v('a', { status: 'paused' }), v('b', { status: 'active' })]), 'Pause');
    assert.equal(spaceAction([v('a', { status: 'paused' }), v('b', { status: 'seeding' })]), 'Resume');
    assert.equal(activeToExpand([v('t', { status: 'active', kind: 'torrent' }), v('h', { status: 'active' })])?.id, 'h');
    assert.equal(activeToExpand([v('q')]), undefined);
  });
});

describe('frame commands and drops', async () => {
  const { droppedLink, edgeAt, isTorrentPath, runCommand, SAMPLE_LINK } = await import('../src/main/commands.ts');
  test('commands reach their actions; unknown ones do nothing', () => {
    const calls: string[] = [];
    const d = {
      addLinks: (t?: string) => calls.push(`add:${t ?? ''}`),
      settings: (tab: string) => calls.push(`settings:${tab}`),
      extensions: () => calls.push('ext'),
      expand: () => calls.push('expand'),
      closeDialogs: () => calls.push('close'),
      debugBrowse: () => calls.push('debug'),
    };
    for (const c of ['add', 'extensions', 'open:settings:proxy', 'open:settings', 'open:about', 'open:add', 'open:expand', 'open:close', 'open:what', 'bogus', 42]) runCommand(c, d);
    assert.deepEqual(calls, ['add:', 'ext', 'settings:proxy', 'settings:general', 'settings:about', `add:${SAMPLE_LINK}`, 'expand', 'close']);
  });

  test('dropped text and files, window edges', () => {
    assert.equal(droppedLink('  MAGNET:?xt=urn:btih:abc \n'), 'MAGNET:?xt=urn:btih:abc');
    assert.equal(droppedLink('https://example.com/a.iso'), 'https://example.com/a.iso');
    assert.equal(droppedLink('just some words'), null);
    assert.deepEqual(['a.TORRENT', 'b.txt', 'c.torrent'].filter(isTorrentPath), ['a.TORRENT', 'c.torrent']);
    assert.equal(edgeAt(3, 3, 800, 600), 'nw');
    assert.equal(edgeAt(400, 596, 800, 600), 's');
    assert.equal(edgeAt(400, 300, 800, 600), null);
  });
});
