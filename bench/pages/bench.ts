// Speed of the pages in Debian's Chromium, measured with the Performance API: a measurement, not
// a test. Run from the repository: `bash bench/pages/run.sh` (or, in frontend/,
// `npx tsx ../bench/pages/bench.ts`). OSTRELDM names the executable for the start-up figure;
// the rest drives the built pages with a page-side host whose list has N generated downloads,
// so that only the page's own work is measured.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import { startChromium } from '../../frontend/e2e/chromium.ts';
import { startProgram } from '../../frontend/e2e/program.ts';
import { SCROLL, type Scroll } from './scroll.ts';

const frontend = fileURLToPath(new URL('../../frontend/', import.meta.url));
const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2' };

// Serves the built pages from memory, as the program serves its embedded pages.
function serve(dist: string): Promise<Server> {
  const files = new Map<string, Buffer>();
  const read = (dir: string): void => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const f = join(dir, e.name);
      if (e.isDirectory()) read(f);
      else files.set(f, readFileSync(f));
    }
  };
  read(dist);
  const srv = createServer((req, res) => {
    const p = new URL(req.url ?? '/', 'http://x').pathname;
    const f = join(dist, p === '/' ? 'index.html' : p);
    const body = files.get(f);
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(f)] ?? 'application/octet-stream' }).end(body);
  });
  return new Promise((r) => srv.listen(0, '127.0.0.1', () => r(srv)));
}

function dirSize(dir: string, skip?: RegExp): number {
  let n = 0;
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (skip?.test(p)) continue;
    n += e.isDirectory() ? dirSize(p, skip) : statSync(p).size;
  }
  return n;
}

// The page-side host: Mode, GetConfig, List (N downloads, a tenth of them active), History; the
// generator of live snapshots is window.__bench.
function host(n: number): string {
  return `(() => {
    const now = Math.floor(Date.now() / 1000);
    const cats = ['video', 'music', 'archive', 'program', 'document', 'image', 'other'];
    const sts = ['active', 'queued', 'paused', 'done', 'error', 'paused', 'paused', 'done', 'queued', 'paused'];
    const item = (k, tick) => {
      const st = sts[k % sts.length];
      const size = 1e6 + (k * 7919) % 5e8;
      const moving = st === 'active';
      return {
        id: (1e11 + k).toString(16), kind: 'http', name: 'file-' + k + '-' + cats[k % 7] + '.bin', dir: '/home/u/Downloads',
        path: '', url: 'http://mirror' + (k % 13) + '.example/f/' + k, status: st, category: cats[k % 7], size,
        done: st === 'done' ? size : moving ? Math.min(size, (k * 104729 + tick * 1e6) % size) : (k * 31) % size,
        speed: moving ? 1e5 + tick * 10 + k : 0, upSpeed: 0, uploaded: 0, eta: moving ? 100 + k + tick : -1,
        added: now - k * 60, finished: 0, resumable: true, probed: true, conns: moving ? 4 : 0, peers: 0, seeds: 0,
        host: 'mirror' + (k % 13) + '.example', error: st === 'error' ? 'сервер не отвечает' : undefined,
      };
    };
    // The list and the history are made when the page asks for them, as the program makes its
    // replies then, so that the page's start is not held up by the host's own work.
    let base = null;
    const list = () => (base ??= Array.from({ length: ${n} }, (_, k) => item(k, 0)));
    const history = () => Array.from({ length: 3600 }, (_, k) => ({ t: now - 3600 + k, i: 4e6 + 3e6 * Math.sin(k / 40), o: 2e5 }));
    // A tick's event as the program sends it, in JSON text: the first 'changed' rows with new
    // numbers (the rows that run), the count, the totals. Each has the next tick's number. The
    // page parses it inside the timing, as a host hands it a parsed event.
    let seq = 0;
    window.__bench = { snapshot(changed, tick) {
      seq++;
      const items = list().slice(0, changed).map((v, k) => ({ ...item(k, tick), status: 'active', speed: 1000 + tick, done: (v.done + tick * 1000) % v.size, rev: seq }));
      return JSON.stringify({ seq, items, count: ${n}, point: { t: now + tick, i: 5e6, o: 1e5 }, down: 5e6, up: 1e5, active: 3, total: { down: 1e9, up: 1e7 } });
    } };
    const replies = { Mode: { mode: 'main' }, GetConfig: { lang: 'en', theme: 'asphalt', graph: 'classic', closeToTray: true },
      List: list, History: history, Info: { version: '1.0', build: '1', buildTime: '' }, Log: null };
    window.webkit = { messageHandlers: { ostrel: { postMessage: async (m) => {
      if (m.op) return null;
      if (!(m.call in replies)) throw new Error('нет связи с программой');
      const r = replies[m.call];
      return typeof r === 'function' ? r() : r;
    } } } };
  })();` + firstRowProbe('.tslice .row');
}

// A page script that notes (window.__firstRow) and says on the console ("ostrel-first-row") when
// the first frame showing `shown` ends (its style, layout and paint done).
function firstRowProbe(shown: string): string {
  return `(() => {
    window.__firstRow = 0;
    new MutationObserver((_, obs) => {
      if (!document.querySelector('${shown}')) return;
      obs.disconnect();
      requestAnimationFrame(() => setTimeout(() => {
        window.__firstRow = performance.now();
        console.debug('ostrel-first-row');
      }, 0));
    }).observe(document, { childList: true, subtree: true });
  })();`;
}

type Cdp = { send(method: string, params?: object): Promise<unknown> };
const cdps = new WeakMap<Page, Cdp>();

// The renderer's script, style and layout time so far (Chromium's performance metrics), in ms.
async function busy(page: Page): Promise<number> {
  let cdp = cdps.get(page);
  if (!cdp) {
    cdp = (await page.context().newCDPSession(page)) as unknown as Cdp;
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    cdps.set(page, cdp);
  }
  const { metrics } = (await cdp.send('Performance.getMetrics')) as { metrics: Array<{ name: string; value: number }> };
  let s = 0;
  for (const m of metrics) if (m.name === 'ScriptDuration' || m.name === 'LayoutDuration' || m.name === 'RecalcStyleDuration') s += m.value;
  return s * 1000;
}

// How long after a step its consequences are counted: the frames it schedules and the
// transitions it starts (the longest runs 500 ms).
const SETTLE_MS = 700;

// Runs `act` in the page and counts the script, style and layout time of everything it causes
// in the next SETTLE_MS (the list's frame, the frames after it, transitions), in ms; the page's
// idle waits are not counted.
async function timed(page: Page, act: string): Promise<number> {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  const b0 = await busy(page);
  await page.evaluate(async ([code, settle]) => {
    const t0 = performance.now();
    new Function(code as string)();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))));
    void document.body.offsetHeight;
    await new Promise((r) => setTimeout(r, Math.max(0, t0 + (settle as number) - performance.now())));
  }, [act, SETTLE_MS] as const);
  return (await busy(page)) - b0;
}


async function scrolled(page: Page, sel: string): Promise<string> {
  const b0 = await busy(page);
  const s = (await page.evaluate(SCROLL(sel))) as Scroll;
  const work = ((await busy(page)) - b0) / s.n;
  return `${s.fps.toFixed(1)} frames/s, ${s.long} of ${s.n} frames over 20 ms, ${ms(work)} of script, style and layout per frame`;
}

// What the browser itself reaches: a plain page whose scroll box holds n fixed-height rows of
// text, all of them in the document, scrolled the same way.
async function referenceScroll(browser: Browser, n: number): Promise<string> {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const rows = Array.from({ length: n }, (_, k) => `<div class="r">${k + 1} file-${k}.bin 12.3 MB mirror${k % 13}.example</div>`).join('');
  await page.setContent(
    '<!doctype html><style>html,body{margin:0;height:100%;overflow:hidden}#s{position:absolute;inset:0;overflow:auto}' +
      `.r{height:40px;line-height:40px;padding:0 8px;font:13px sans-serif}.r:nth-child(odd){background:#eee}</style><div id="s">${rows}</div>`,
  );
  await page.waitForTimeout(500);
  const out = await scrolled(page, '#s');
  await page.close();
  return out;
}

// Loads the page and waits for its first frame with rows. The page says so on its console: a
// Playwright wait would evaluate Playwright's own injected script in the page (about 20 ms here)
// while the page is starting, and that would be counted to the first render.
async function loadPage(page: Page, url: string): Promise<void> {
  const shown = page.waitForEvent('console', { predicate: (m) => m.text() === 'ostrel-first-row', timeout: 30_000 });
  await page.goto(url);
  await shown;
}

// Hands the page the prepared tick, parsed from its text.
const LIVE = "window.__ostrelEvent('live', JSON.parse(window.__snap))";

const median = (xs: number[]): number => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const ms = (x: number): string => `${x.toFixed(1)} ms`;

async function listFigures(browser: Browser, base: string, n: number): Promise<Record<string, string>> {
  // Five loads for the first render; the last page stays for the rest.
  const firsts: number[] = [];
  let page: Page | null = null;
  for (let k = 0; k < 5; k++) {
    await page?.close();
    page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.addInitScript(host(n));
    await loadPage(page, `${base}/index.html`);
    firsts.push(await page.evaluate(() => (window as unknown as { __firstRow: number }).__firstRow));
  }
  if (!page) throw new Error('no page');
  const out: Record<string, string> = { 'first render (navigation start to the end of the first frame with rows, median of 5)': ms(median(firsts)) };
  await page.waitForTimeout(500);

  // The event's text is made outside the timing and parsed inside it. The garbage of making it is
  // collected before the timing, so that it is not counted to whatever the tick happens to run
  // when the collection comes.
  const tick = async (changed: number, k: number): Promise<number> => {
    await page.evaluate(([c, t]) => {
      (window as unknown as { __snap: unknown }).__snap = (window as unknown as { __bench: { snapshot(c: number, t: number): unknown } }).__bench.snapshot(c!, t!);
      (window as unknown as { gc?: () => void }).gc?.();
    }, [changed, k]);
    return timed(page, LIVE);
  };
  // What a measured step costs with nothing to do (the evaluation itself, one frame).
  const idle: number[] = [];
  for (let k = 0; k < 10; k++) idle.push(await timed(page, ''));
  const zero = median(idle);
  out['measurement overhead (an empty step, subtracted below)'] = ms(zero);
  const net = (x: number): number => Math.max(0, x - zero);
  const t50: number[] = [];
  const profile = process.env['PROFILE'] ? ((await page.context().newCDPSession(page)) as unknown as Cdp) : null;
  if (profile) {
    await profile.send('Profiler.enable');
    await profile.send('Profiler.setSamplingInterval', { interval: 100 });
    await profile.send('Profiler.start');
  }
  // Thirty ticks: on a small machine a single tick's figure varies by half.
  for (let k = 1; k <= 30; k++) t50.push(await tick(50, k));
  if (profile) {
    const { profile: prof } = (await profile.send('Profiler.stop')) as { profile: { nodes: Array<{ id: number; callFrame: { functionName: string; url: string; lineNumber: number }; hitCount: number }> } };
    const self = new Map<string, number>();
    for (const n of prof.nodes) {
      const key = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`;
      self.set(key, (self.get(key) ?? 0) + n.hitCount);
    }
    console.log([...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => `${v} ${k}`).join('\n'));
  }
  out['live tick, 50 rows changed (parsing, script, style and layout, median of 30)'] = ms(net(median(t50)));
  if (n <= 5000) {
    const tAll: number[] = [];
    for (let k = 31; k <= 45; k++) tAll.push(await tick(n, k));
    out['live tick, every download changed (median of 15)'] = ms(net(median(tAll)));
  }

  // An unchanged list: count what the tick writes into the table.
  await page.evaluate(() => {
    const w = window as unknown as { __muts: number; __obs: MutationObserver };
    w.__muts = 0;
    w.__obs = new MutationObserver((list) => (w.__muts += list.length));
    w.__obs.observe(document.querySelector('.tscroll')!, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  // The 50 running rows again with the same figures, in a new tick.
  const same = (): Promise<unknown> =>
    page.evaluate(() => {
      (window as unknown as { __snap: unknown }).__snap = (window as unknown as { __bench: { snapshot(c: number, t: number): unknown } }).__bench.snapshot(50, 99);
    });
  await same();
  await timed(page, LIVE);
  await page.evaluate(() => ((window as unknown as { __muts: number }).__muts = 0));
  await same();
  const tSame = await timed(page, LIVE);
  const muts = await page.evaluate(() => {
    const w = window as unknown as { __muts: number; __obs: MutationObserver };
    w.__obs.takeRecords();
    w.__obs.disconnect();
    return w.__muts;
  });
  out['live tick, 50 running rows that did not change'] = `${ms(net(tSame))}, ${muts} DOM writes in the table`;

  const click = (sel: string) => `document.querySelector('${sel}').click()`;
  const sorts: number[] = [];
  for (const col of ['size', 'name', 'status', 'eta', 'no']) sorts.push(await timed(page, click(`.th[data-col="${col}"]`)));
  out['sort by a column (median of 5 columns)'] = ms(net(median(sorts)));
  // Names are compared as people read them (numbers by value), the dearest of the comparisons.
  const names: number[] = [];
  for (let k = 0; k < 4; k++) names.push(await timed(page, click('.th[data-col="name"]')));
  out['sort by name (median of 4, both directions)'] = ms(net(median(names)));
  await timed(page, click('.th[data-col="no"]'));
  out['filter by a status chip'] = ms(net(await timed(page, click('[data-chip="waiting"]'))));
  out['back to all'] = ms(net(await timed(page, click('[data-chip="all"]'))));
  const search = "const s = document.querySelector('#search'); s.value = 'mirror7'; s.dispatchEvent(new Event('input'));";
  out['search over name, host and link'] = ms(net(await timed(page, search)));
  await timed(page, "const s = document.querySelector('#search'); s.value = ''; s.dispatchEvent(new Event('input'));");

  // Scrolling: 3 s of a steady scroll, one step per frame.
  out['scrolling'] = await scrolled(page, '.tscroll');
  if (n <= 5000) out['scrolling a plain list of the same length (the browser\'s own limit)'] = await referenceScroll(browser, n);
  await page.close();
  return out;
}

// A list of n finished downloads as the program stores it, each with its eight ranges.
function finishedList(n: number, folder: string): string {
  const items = Array.from({ length: n }, (_, i) => ({
    id: (i + 1).toString(16).padStart(12, '0'), kind: 'http', url: `http://files.example/archive/file-${i}.zip`,
    name: `file-${i}.zip`, dir: folder, size: 10_000_000 + i, done: 10_000_000 + i, status: 'done',
    added: 1_700_000_000 + i, finished: 1_700_000_100 + i, resumable: true, probed: true, category: 'archive', elapsed: 12,
    segments: Array.from({ length: 8 }, (_, k) => ({ s: k * 1_250_000, e: k < 7 ? (k + 1) * 1_250_000 : 10_000_000 + i, d: k < 7 ? 1_250_000 : 1_250_000 + i })),
  }));
  return JSON.stringify({ items });
}

// The real program with n finished downloads in its list: the start (spawn to the first frame
// with rows in an open Chromium), then the first render of a page loaded again (median of 5).
async function programFigures(browser: Browser, exe: string, n: number): Promise<Record<string, string>> {
  const program = await startProgram(exe);
  await program.halt();
  writeFileSync(join(program.dataDir, 'downloads.json'), finishedList(n, program.downloadDir));
  // An empty list shows its empty state instead of rows.
  const firstRow = firstRowProbe('.tslice .row, #empty:not([hidden])');
  const out: Record<string, string> = {};
  try {
    const t0 = performance.now();
    await program.start();
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.addInitScript(firstRow);
    await loadPage(page, program.address);
    out['spawn to the first frame of the list'] = ms(performance.now() - t0);
    await page.close();
    const firsts: number[] = [];
    for (let k = 0; k < 5; k++) {
      const p = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      await p.addInitScript(firstRow);
      await loadPage(p, program.address);
      firsts.push(await p.evaluate(() => (window as unknown as { __firstRow: number }).__firstRow));
      await p.close();
    }
    out['first render in a warm browser (navigation start to the first frame with rows, median of 5)'] = ms(median(firsts));
    const list = await program.call('List');
    out['List reply'] = `${(JSON.stringify(list.body).length / 1e6).toFixed(1)} MB`;
  } finally {
    await program.stop();
  }
  return out;
}

async function main(): Promise<void> {
  const dist = mkdtempSync(join(tmpdir(), 'ostrel-bench-pages-'));
  execFileSync(process.execPath, ['--import', 'tsx', join(frontend, 'tools/build.ts'), dist], { cwd: frontend, stdio: 'inherit' });
  const srv = await serve(dist);
  const base = `http://127.0.0.1:${(srv.address() as { port: number }).port}`;
  // gc() for the ticks' snapshots.
  const browser = await startChromium(['--js-flags=--expose-gc']);
  const report: Array<[string, Record<string, string>]> = [];
  try {
    const sizes: Record<string, string> = {
      'main module (main.js, minified)': `${(statSync(join(dist, 'main.js')).size / 1024).toFixed(1)} KiB`,
      'whole bundle without fonts': `${(dirSize(dist, /\/fonts$/) / 1024).toFixed(1)} KiB`,
      'whole bundle with fonts': `${(dirSize(dist) / 1024).toFixed(1)} KiB`,
    };
    report.push(['bundle', sizes]);
    const exe = process.env['OSTRELDM'];
    if (exe) {
      for (const n of [0, 5000, 50000]) report.push([`the program with ${n.toLocaleString('en')} finished downloads`, await programFigures(browser, exe, n)]);
    }
    // One load that is not measured: the browser's own work on its first page (its caches, the
    // fonts) would otherwise fall on whichever list is measured first.
    const warm = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await warm.addInitScript(host(1000));
    await loadPage(warm, `${base}/index.html`);
    await warm.close();
    report.push(['1,000 downloads', await listFigures(browser, base, 1000)]);
    report.push(['5,000 downloads', await listFigures(browser, base, 5000)]);
    report.push(['50,000 downloads', await listFigures(browser, base, 50000)]);
  } finally {
    await browser.close();
    srv.close();
    rmSync(dist, { recursive: true, force: true });
  }
  for (const [title, rows] of report) {
    console.log(`\n${title}`);
    for (const [k, v] of Object.entries(rows)) console.log(`  ${k}: ${v}`);
  }
}

await main();
