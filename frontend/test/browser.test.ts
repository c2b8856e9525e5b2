// The pages in a real browser (Debian's chromium through playwright-core): themes, widgets, the
// main page against a fake desktop host, and the browser-tab transport against a fake program
// on 127.0.0.1. Skipped when chromium is not installed.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';
const root = fileURLToPath(new URL('..', import.meta.url));
const TOKEN = 'tok-3f9a';

const TYPES: Record<string, string> = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2',
};

interface Fake {
  calls: { method: string; token: string | undefined; args: unknown }[];
  events: ServerResponse[];
  // While set, every call and event stream is cut as if the program had stopped.
  down: boolean;
  list: unknown[];
}

function serve(dist: string, fake: Fake): Promise<Server> {
  const srv = createServer((req: IncomingMessage, res: ServerResponse) => {
    const url = new URL(req.url ?? '/', 'http://x');
    const token = req.headers['x-ostrel-token'] as string | undefined;
    if (url.pathname.startsWith('/api/')) {
      if (fake.down) {
        req.socket.destroy();
        return;
      }
      if (token !== TOKEN) {
        res.writeHead(403, { 'Content-Type': 'application/json' }).end('{"error":"forbidden"}');
        return;
      }
      if (url.pathname === '/api/events') {
        res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
        res.write('{}\n');
        fake.events.push(res);
        return;
      }
      const method = url.pathname.slice('/api/call/'.length);
      let body = '';
      req.on('data', (c: Buffer) => (body += c.toString()));
      req.on('end', () => {
        fake.calls.push({ method, token, args: JSON.parse(body || 'null') });
        const replies: Record<string, unknown> = {
          Mode: { result: { mode: 'main' } },
          GetConfig: { result: { lang: 'en', theme: 'light', graph: 'ocean' } },
          List: { result: fake.list },
          History: { result: [] },
          Add: { error: 'неверная ссылка' },
          Log: { result: null },
        };
        const reply = replies[method];
        if (!reply) res.writeHead(404, { 'Content-Type': 'application/json' }).end('{"error":"unknown method"}');
        else res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(reply));
      });
      return;
    }
    const file = join(dist, url.pathname === '/' ? 'index.html' : url.pathname);
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(readFileSync(file));
  });
  return new Promise((r) => srv.listen(0, '127.0.0.1', () => r(srv)));
}

const view = (id: string, over: Record<string, unknown> = {}) => ({
  id, kind: 'http', name: `${id}.iso`, dir: '/d', path: `/d/${id}.iso`, url: 'https://example.com', status: 'active',
  category: 'archive', size: 1000, done: 100, speed: 2048, upSpeed: 0, uploaded: 0, eta: 10, added: 1, finished: 0,
  resumable: true, probed: true, conns: 4, peers: 0, seeds: 0, host: 'example.com', ...over,
});

// A desktop host in the page: answers calls from `replies`, records them in window.__calls.
function desktopHost(replies: Record<string, unknown>): string {
  return `(() => {
    const replies = ${JSON.stringify(replies)};
    window.__calls = [];
    window.webkit = { messageHandlers: { ostrel: { postMessage: async (m) => {
      window.__calls.push(m);
      if (m.op) return null;
      if (!(m.call in replies)) throw new Error('нет связи с программой');
      const r = replies[m.call];
      if (r && r.__error) throw new Error(r.__error);
      return r;
    } } } };
  })();`;
}

describe('pages in a browser', { skip: !existsSync(CHROMIUM) && 'no chromium' }, () => {
  let dist = '';
  let server: Server;
  let base = '';
  let browser: Browser;
  let page: Page;
  const fake: Fake = { calls: [], events: [], down: false, list: [] };

  before(async () => {
    dist = mkdtempSync(join(tmpdir(), 'ostrel-pages-'));
    execFileSync(process.execPath, ['--import', 'tsx', join(root, 'tools/build.ts'), dist], { cwd: root, stdio: 'inherit' });
    server = await serve(dist, fake);
    const addr = server.address();
    base = `http://127.0.0.1:${typeof addr === 'object' && addr ? addr.port : 0}`;
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
  });
  after(async () => {
    for (const r of fake.events) r.destroy();
    await browser?.close();
    server?.closeAllConnections();
    server?.close();
    rmSync(dist, { recursive: true, force: true });
  });

  async function open(path: string, init?: string): Promise<Page> {
    await page?.close();
    page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    if (init) await page.addInitScript(init);
    await page.goto(base + path);
    return page;
  }
  const cssVar = (p: Page, name: string) =>
    p.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

  test('themes: neon to asphalt turns the incoming colour from cyan to yellow; an unknown theme shows asphalt', async () => {
    const p = await open('/index.html?gallery&theme=neon');
    await p.waitForSelector('.g-grid');
    assert.equal(await cssVar(p, '--in'), '#22e1ff');
    await p.evaluate(() => (document.documentElement.dataset.theme = 'asphalt'));
    assert.equal(await cssVar(p, '--in'), '#f3c900');
    await p.evaluate(() => (document.documentElement.dataset.theme = 'sepia'));
    assert.equal(await cssVar(p, '--bg'), '#252626');
    await p.evaluate(() => (document.documentElement.dataset.theme = 'light'));
    assert.equal(await cssVar(p, '--bg'), '#f9f9fa');
    assert.equal(await p.evaluate(() => getComputedStyle(document.documentElement).colorScheme), 'light');
  });

  test('drop-down: the current option only closes; another one changes the theme', async () => {
    const p = await open('/index.html?gallery&theme=asphalt');
    await p.click('#theme');
    await p.click('.dd-menu .pm-item.current');
    await p.locator('.dd-menu').waitFor({ state: 'detached', timeout: 5000 });
    assert.equal(await p.evaluate(() => document.documentElement.dataset.theme), 'asphalt');
    await p.click('#theme');
    await p.click('.dd-menu .pm-item:nth-child(3)');
    await p.waitForFunction(() => document.documentElement.dataset.theme === 'neon', null, { timeout: 5000 });
    await p.click('#theme');
    await p.mouse.click(5, 595);
    await p.locator('.dd-menu').waitFor({ state: 'detached', timeout: 5000 });
  });

  test('context menu: one at a time, kept inside the window near the corner, closed by a press outside', async () => {
    const p = await open('/index.html?gallery');
    await p.waitForSelector('.g-grid');
    // Clicks without a mouse press, so that only the menu itself can remove the first one.
    const clickAt = (x: number, y: number) =>
      p.evaluate(([x, y]) => {
        const b = [...document.querySelectorAll('button')].find((e) => e.textContent === 'Menu');
        b?.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: x, clientY: y }));
      }, [x, y]);
    await clickAt(100, 100);
    await clickAt(795, 595);
    assert.equal(await p.locator('.popmenu.ctx').count(), 1);
    const box = await p.locator('.popmenu.ctx').boundingBox();
    assert.ok(box);
    assert.ok(box.x >= 4 && box.y >= 4 && box.x + box.width <= 795 && box.y + box.height <= 595, JSON.stringify(box));
    await p.mouse.click(5, 595);
    assert.equal(await p.locator('.popmenu.ctx').count(), 0);
  });

  test('dialog: a press inside the box keeps it, a press on the layer closes it', async () => {
    const p = await open('/index.html?gallery');
    await p.locator('.g-section').filter({ hasText: 'Floating' }).locator('button').first().click();
    await p.waitForSelector('.dlg');
    await p.click('.dlg-body');
    assert.equal(await p.locator('.dlg-layer').count(), 1);
    await p.mouse.click(5, 5);
    await p.waitForTimeout(200);
    assert.equal(await p.locator('.dlg-layer').count(), 0);
  });

  test('folder field: a cancelled pick changes nothing, a failure shows a snack, a choice replaces the text', async () => {
    const field = '.g-section:has(.folder-field) .folder-field';
    for (const [reply, want, snacks] of [
      ['', '/home/user/Downloads', 0],
      [{ __error: 'не удалось открыть выбор папки: no portal' }, '/home/user/Downloads', 1],
      ['/mnt/data', '/mnt/data', 0],
    ] as const) {
      const p = await open('/index.html?gallery', desktopHost({ SelectFolder: reply }));
      await p.click(`${field} button`);
      await p.waitForTimeout(100);
      assert.equal(await p.inputValue(`${field} input`), want);
      assert.equal(await p.locator('.snack').count(), snacks);
      const calls = await p.evaluate(() => (window as unknown as { __calls: { call?: string; args?: unknown[] }[] }).__calls);
      assert.equal(calls.find((c) => c.call === 'SelectFolder')?.args?.[1], '/home/user/Downloads');
    }
  });

  test('main page served without a token: it says what to do, not an empty list; an action fails with the no-connection text translated', async () => {
    const p = await open('/index.html');
    await p.locator('#link-refused', { hasText: 'Open the address the program printed.' }).waitFor();
    assert.equal(await p.locator('#empty').isVisible(), false);
    assert.equal(await p.evaluate(() => document.documentElement.dataset.mode), 'main');
    await p.click('#tb-resume-all');
    await p.waitForSelector('.snack');
    const text = await p.textContent('.snack');
    assert.ok(text && !text.includes('нет связи'), `translated: ${text}`);
    assert.equal(await p.locator('.win-buttons').count(), 0);
  });

  test('desktop host: rows are kept by id and updated in place on "live"', async () => {
    const p = await open(
      '/index.html',
      desktopHost({
        Mode: { mode: 'main' },
        GetConfig: { lang: 'en', theme: 'neon', graph: 'forest', closeToTray: true },
        List: [view('aaa'), view('bbb', { status: 'error', error: 'сервер не отвечает', speed: 0 })],
        History: [],
        Hide: null,
        Log: null,
      }),
    );
    await p.waitForSelector('.row[data-id="bbb"]');
    assert.equal(await p.evaluate(() => document.documentElement.dataset.theme), 'neon');
    assert.equal(await p.evaluate(() => document.documentElement.dataset.graph), 'forest');
    assert.equal(await p.textContent('.row[data-id="aaa"] .bar-text'), '10%');
    assert.match((await p.getAttribute('.row[data-id="bbb"] .pill', 'class')) ?? '', /st-error/);
    await p.evaluate(() => ((window as unknown as { __row: Element | null }).__row = document.querySelector('.row[data-id="aaa"]')));
    await p.evaluate(
      (items) => window.__ostrelEvent?.('live', { seq: 1, items, gone: ['bbb'], count: 1, point: { t: 1, i: 0, o: 0 }, down: 0, up: 0, active: 1, total: { down: 0, up: 0 } }),
      [view('aaa', { done: 500 })],
    );
    await p.waitForFunction(() => document.querySelector('.row[data-id="aaa"] .bar-text')?.textContent === '50%');
    assert.equal(await p.evaluate(() => (window as unknown as { __row: Element | null }).__row === document.querySelector('.row[data-id="aaa"]')), true);
    assert.equal(await p.locator('.row').count(), 1);
    // The same snapshot again changes nothing in the document: not the table, the summary, the
    // brand line nor the toolbar.
    const writes = await p.evaluate(async (items) => {
      const snap = { seq: 2, items, count: 1, point: { t: 2, i: 0, o: 0 }, down: 0, up: 0, active: 1, total: { down: 0, up: 0 } };
      window.__ostrelEvent?.('live', snap);
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const seen: string[] = [];
      const obs = new MutationObserver((list) => list.forEach((m) => seen.push(`${m.type} ${(m.target as Element).className ?? ''}`)));
      obs.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      window.__ostrelEvent?.('live', { ...snap, seq: 3, point: { t: 3, i: 0, o: 0 } });
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      seen.push(...obs.takeRecords().map((m) => m.type));
      obs.disconnect();
      return seen;
    }, [view('aaa', { done: 500 })]);
    assert.deepEqual(writes, []);
    await p.click('.win-close');
    const ops = await p.evaluate(() => (window as unknown as { __calls: { call?: string; op?: string }[] }).__calls);
    assert.ok(ops.some((c) => c.op === 'ready'));
    assert.ok(ops.some((c) => c.call === 'Hide'));
  });

  test('a download waiting for its next try says why and counts down, in its row and its detail pane', async () => {
    const at = Math.floor(Date.now() / 1000) + 30;
    const waiting = view('www', { error: 'не удалось найти сервер mirror.example', retryAt: at, size: -1, speed: 0, eta: -1, probed: false, resumable: false });
    const p = await open('/index.html', desktopHost({ Mode: { mode: 'main' }, GetConfig: { lang: 'en' }, List: [waiting], History: [], Log: null }));
    await p.waitForSelector('.row[data-id="www"]');
    const sub = () => p.textContent('.row[data-id="www"] .row-sub');
    const left = async (): Promise<number> => Number(/^Could not find server mirror\.example — retrying in (\d+) s$/.exec((await sub()) ?? '')?.[1] ?? NaN);
    const n0 = await left();
    assert.ok(n0 <= 30 && n0 > 10, (await sub()) ?? '');
    assert.match((await p.textContent('.row[data-id="www"] .pill')) ?? '', /^Retry in \d+ s$/);
    assert.equal(await p.locator('.row[data-id="www"] .bar.striped').count(), 0, 'a waiting download does not look busy');
    await p.click('.row[data-id="www"] .row-exp');
    assert.equal(await p.textContent('.detail .det-note'), await sub());
    assert.equal(await p.locator('.det-grid span').nth(5).textContent(), 'not known yet: the server has not answered');
    // Ticks that bring the same download count down all the same.
    await p.evaluate(async ([item, first]) => {
      for (let k = 0; k < 30 && document.querySelector('.row[data-id="www"] .row-sub')?.textContent === first; k++) {
        window.__ostrelEvent?.('live', { seq: k + 1, items: [item], count: 1, point: { t: k, i: 0, o: 0 }, down: 0, up: 0, active: 1, total: { down: 0, up: 0 } });
        await new Promise((r) => setTimeout(r, 200));
      }
    }, [waiting, await sub()] as const);
    assert.ok((await left()) < n0, (await sub()) ?? '');
    assert.equal(await p.textContent('.detail .det-note'), await sub());
  });

  test('a live tick writes the figures of the rows in view; a spare row gets them when scrolled to', async () => {
    const list = Array.from({ length: 60 }, (_, k) => view(`r${k}`));
    const p = await open('/index.html', desktopHost({ Mode: { mode: 'main' }, GetConfig: { lang: 'en' }, List: list, History: [], Log: null }));
    await p.waitForSelector('.row[data-id="r0"]');
    // Wait for the spare rows mounted once the table has its size.
    await p.waitForFunction(() => document.querySelectorAll('.tslice .row').length > 12);
    const spare = await p.evaluate(() => {
      const box = document.querySelector('.tscroll')!.getBoundingClientRect();
      const below = [...document.querySelectorAll<HTMLElement>('.tslice .row')].find((r) => r.getBoundingClientRect().top > box.bottom);
      return below?.dataset['id'] ?? '';
    });
    assert.ok(spare, 'a mounted row below the view');
    await p.evaluate(
      (items) => window.__ostrelEvent?.('live', { seq: 1, items, count: 60, point: { t: 1, i: 0, o: 0 }, down: 0, up: 0, active: 60, total: { down: 0, up: 0 } }),
      list.map((x) => ({ ...x, done: 700 })),
    );
    await p.waitForFunction(() => document.querySelector('.row[data-id="r0"] .bar-text')?.textContent === '70%');
    const fill = () => p.evaluate(() => document.querySelector<HTMLElement>('.row[data-id="r0"] .fill')!.style.transform);
    assert.equal(await fill(), 'scaleX(0.7)');
    // A step under half a percent moves the figures but not the fill; a larger one moves it.
    for (const [seq, done, text, scale] of [[2, 702, '70%', 'scaleX(0.7)'], [3, 706, '71%', 'scaleX(0.705)']] as const) {
      await p.evaluate(
        ([items, d, n]) => window.__ostrelEvent?.('live', { seq: n, items: (items as typeof list).map((x) => ({ ...x, done: d })), count: 60, point: { t: 2, i: 0, o: 0 }, down: 0, up: 0, active: 60, total: { down: 0, up: 0 } }),
        [list, done, seq] as const,
      );
      await p.waitForFunction((d) => document.querySelector('.row[data-id="r0"] .c-done')?.textContent === `${d} B`, done);
      assert.equal(await p.textContent('.row[data-id="r0"] .bar-text'), text);
      assert.equal(await fill(), scale);
    }
    await p.evaluate((id) => {
      const s = document.querySelector<HTMLElement>('.tscroll')!;
      const r = document.querySelector<HTMLElement>(`.row[data-id="${id}"]`)!;
      s.scrollTop += r.getBoundingClientRect().top - s.getBoundingClientRect().top - 40;
    }, spare);
    await p.waitForFunction((id) => document.querySelector(`.row[data-id="${id}"] .bar-text`)?.textContent === '71%', spare);
  });

  test('an open row asks for its download whole: the files come from the detail, and again after its row changes', async () => {
    const row = view('tor', { kind: 'torrent', host: 'BitTorrent', status: 'active' });
    const files = [{ path: 'a/one.mkv', size: 900, done: 90, wanted: true }, { path: 'a/two.srt', size: 100, done: 100, wanted: false }];
    const p = await open('/index.html', desktopHost({ Mode: { mode: 'main' }, GetConfig: { lang: 'en' }, List: [row], History: [], Log: null, Detail: { ...row, files, hist: [] } }));
    await p.waitForSelector('.row[data-id="tor"]');
    await p.click('.row[data-id="tor"] .row-exp');
    await p.waitForFunction(() => document.querySelectorAll('.detail .det-file').length === 2);
    assert.equal(await p.textContent('.detail .det-file[data-index="0"] .det-pct'), '10%');
    const asked = () => p.evaluate(() => (window as unknown as { __calls: { call?: string; args?: unknown[] }[] }).__calls.filter((c) => c.call === 'Detail').map((c) => c.args));
    assert.deepEqual(await asked(), [['tor']]);
    await p.evaluate((r) => window.__ostrelEvent?.('live', { seq: 1, items: [r], count: 1, point: { t: 1, i: 0, o: 0 }, down: 0, up: 0, active: 1, total: { down: 0, up: 0 } }), { ...row, done: 200 });
    await p.waitForFunction(() => (window as unknown as { __calls: { call?: string }[] }).__calls.filter((c) => c.call === 'Detail').length === 2);
    assert.equal(await p.locator('.detail .det-file').count(), 2, 'the files stay while the new reading is out');
  });

  test('the speed graph is painted by its worker, and by the page when the worker cannot start', async () => {
    const now = Math.floor(Date.now() / 1000);
    const history = Array.from({ length: 300 }, (_, k) => ({ t: now - 300 + k, i: 4e6, o: 1e6 }));
    // The share of the plot (between the graph's head room and its time axis) that differs from
    // its top left corner, from a screenshot decoded in the page.
    const painted = async (p: Page): Promise<number> => {
      const png = (await p.locator('.graph').screenshot()).toString('base64');
      return p.evaluate(async (b64) => {
        const img = new Image();
        img.src = `data:image/png;base64,${b64}`;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width;
        c.height = img.height;
        const ctx = c.getContext('2d')!;
        ctx.drawImage(img, 0, 0);
        const { data } = ctx.getImageData(0, 0, c.width, c.height);
        const bg = (c.width + 1) * 4;
        let n = 0;
        let all = 0;
        for (let y = 20; y < c.height - 26; y++) {
          for (let x = 0; x < c.width; x += 3, all++) {
            const i = (y * c.width + x) * 4;
            if (data[i] !== data[bg] || data[i + 1] !== data[bg + 1] || data[i + 2] !== data[bg + 2]) n++;
          }
        }
        return n / all;
      }, png);
    };
    for (const workerStarts of [true, false]) {
      await page?.close();
      page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
      if (!workerStarts) await page.route('**/graph-worker.js', (r) => r.fulfill({ status: 404 }));
      await page.addInitScript(desktopHost({ Mode: { mode: 'main' }, GetConfig: { lang: 'en', theme: 'neon' }, List: [], History: history, Log: null }));
      await page.goto(`${base}/index.html`);
      await page.locator('.graph').waitFor();
      let share = 0;
      for (let k = 0; k < 50 && share < 0.6; k++) {
        await page.waitForTimeout(100);
        share = await painted(page);
      }
      // A steady speed fills its area up to 1/1.15 of the plot's height.
      assert.ok(share > 0.6 && share < 0.95, `painted share ${share} (worker ${workerStarts})`);
      // A canvas handed to a worker gives the page no context of its own.
      const own = await page.evaluate(() => {
        try {
          return !!document.querySelector<HTMLCanvasElement>('.graph-canvas')?.getContext('2d');
        } catch {
          return false;
        }
      });
      assert.equal(own, !workerStarts);
    }
  });

  test('browser tab: the token moves to the session store, calls carry it, events arrive by stream', async () => {
    fake.calls.length = 0;
    const p = await open(`/index.html#token=${TOKEN}`);
    await p.waitForSelector('#empty:not([hidden])');
    assert.equal(await p.evaluate(() => location.hash), '');
    assert.equal(await p.evaluate(() => sessionStorage.getItem('ostreldm.token')), TOKEN);
    assert.equal(await p.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.ok(fake.calls.every((c) => c.token === TOKEN));
    assert.deepEqual(fake.calls.find((c) => c.method === 'Mode')?.args, []);
    // The page document asks for these before the main module runs, which takes those replies
    // instead of asking again.
    const first = ['GetConfig', 'History', 'List', 'Mode'];
    assert.deepEqual(fake.calls.map((c) => c.method).filter((m) => first.includes(m)).sort(), first);

    await p.click('#tb-pause-all');
    await p.waitForSelector('.snack');
    assert.deepEqual(fake.calls.find((c) => c.method === 'PauseAll')?.args, []);

    for (let i = 0; i < 50 && fake.events.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    const live = { seq: 1, items: [view('ccc')], count: 1, point: { t: 1, i: 0, o: 0 }, down: 0, up: 0, active: 1, total: { down: 0, up: 0 } };
    for (const r of fake.events) r.write(`{}\n${JSON.stringify({ event: 'live', data: live })}\n`);
    await p.waitForSelector('.row[data-id="ccc"]');
  });
  test('browser tab: a stopped program shows a banner and greys the figures; back, the page reads everything again', async () => {
    fake.list = [view('old')];
    const p = await open(`/index.html#token=${TOKEN}`);
    await p.waitForSelector('.row[data-id="old"]');
    for (let i = 0; i < 50 && fake.events.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    fake.down = true;
    for (const r of fake.events.splice(0)) r.destroy();
    await p.locator('#link-banner', { hasText: 'The connection to Ostrel Download Manager is lost' }).waitFor();
    assert.equal(await p.evaluate(() => document.documentElement.dataset.link), 'lost');
    const opacity = await p.evaluate(() => getComputedStyle(document.querySelector('.row[data-id="old"] .c-speed')!).opacity);
    assert.ok(Number(opacity) < 1, `greyed speed: ${opacity}`);
    // The program comes back with another list; "Try now" does not wait for the next try.
    fake.list = [view('new')];
    fake.down = false;
    await p.click('#link-retry');
    await p.waitForSelector('.row[data-id="new"]');
    await p.locator('#link-banner').waitFor({ state: 'hidden' });
    assert.equal(await p.locator('.row[data-id="old"]').count(), 0);
    assert.equal(await p.evaluate(() => document.documentElement.dataset.link), 'up');
    fake.list = [];
  });

  test('browser tab: a token the program refuses gives a page that says what to do', async () => {
    const p = await open('/index.html#token=from-an-earlier-run');
    await p.locator('#link-refused', { hasText: 'This address is from an earlier run of the program or is incomplete.' }).waitFor();
    assert.equal(await p.locator('#empty').isVisible(), false);
    assert.equal(await p.locator('#link-banner').isVisible(), false);
  });
});
