// The pages as a user meets them: Debian's Chromium opens the address that a real
// `ostreldm --headless --web` prints, and the page drives the real engine, which downloads from
// a file server on the loopback. OSTRELDM names the executable.

import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import type { Browser, Page } from 'playwright-core';
import { chromiumPath, startChromium } from './chromium.ts';
import { startFiles, type Files } from './files.ts';
import { programPath, startProgram, type Program } from './program.ts';
import { until } from './until.ts';

const skip = !programPath
  ? 'OSTRELDM is not set: set it to the ostreldm executable to test the pages'
  : !existsSync(chromiumPath)
    ? `${chromiumPath} is missing`
    : false;

/** A raw request, so that Host and Origin can be anything. */
function raw(
  url: string,
  opts: { method?: string; headers?: Record<string, string>; body?: string },
): Promise<{ status: number; body: string }> {
  return new Promise((resolve, reject) => {
    const req = request(url, { method: opts.method ?? 'GET', headers: opts.headers }, (res) => {
      let body = '';
      res.on('data', (c: Buffer) => (body += c.toString()));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, body }));
    });
    req.on('error', reject);
    req.end(opts.body);
  });
}

describe('the pages served to a browser', { skip, timeout: 300_000 }, () => {
  let files: Files;
  let program: Program;
  let browser: Browser;
  let page: Page;

  const listCount = async (): Promise<number> => {
    const { body } = await program.call('List');
    return (body.result as unknown[]).length;
  };

  before(async () => {
    // 8 connections at 256 KiB/s each: an 8 MiB file takes a few live ticks.
    files = await startFiles(256 << 10);
    program = await startProgram(programPath!);
    browser = await startChromium();
    page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  });

  after(async () => {
    await browser?.close();
    const code = await program?.stop();
    await files?.close();
    assert.equal(code, 0, 'the program ends cleanly on SIGTERM');
  });

  test('starts in the configured language and theme and takes the token out of the address', async () => {
    await page.goto(program.address);
    await page.waitForSelector('html[lang="en"][data-theme]');
    assert.equal(await page.title(), 'Ostrel Download Manager');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'asphalt');
    assert.equal(await page.getAttribute('html', 'data-mode'), 'main');
    await until('the token to leave the address bar', 5_000, () => (page.url().includes('token') ? undefined : true));
    assert.match(await page.locator('#app').innerText(), /Nothing here yet/);
  });

  const setConfig = async (change: Record<string, unknown>): Promise<void> => {
    const config = (await program.call('GetConfig')).body.result as Record<string, unknown>;
    await program.call('SetConfig', [{ ...config, ...change }]);
  };

  test('a link added to the program downloads while the live event moves its progress, and the file is whole', async () => {
    await program.call('Add', [{ url: `${files.origin}/files/movie.mkv?size=${8 << 20}` }]);
    const row = page.locator('.row').first();
    await row.waitFor();
    const seen = new Set<string>();
    await until('the download to finish', 60_000, async () => {
      const pct = (await row.locator('.bar-text').innerText()).trim();
      if (pct) seen.add(pct);
      return (await row.locator('.pill').innerText()).trim() === 'Done' ? true : undefined;
    });
    const between = [...seen].filter((p) => p !== '0%' && p !== '100%');
    assert.ok(between.length >= 2, `progress moved through several values, saw ${[...seen].join(' ')}`);
    const file = join(program.downloadDir, 'Video', 'movie.mkv');
    const alt = join(program.downloadDir, 'movie.mkv');
    const got = readFileSync(existsSync(file) ? file : alt);
    assert.ok(got.equals(files.content('/files/movie.mkv')), 'the downloaded file is whole');
  });

  test('engine errors are shown in the page language: the row of a failed download and a refused link', async () => {
    await program.call('Add', [{ url: `${files.origin}/missing/setup.exe` }]);
    const row = page.locator('.row', { hasText: 'setup.exe' });
    await until('the error line of the row', 30_000, async () =>
      (await row.locator('.row-sub.err').count()) ? true : undefined,
    );
    assert.equal((await row.locator('.row-sub.err').innerText()).trim(), 'server responded 404 Not Found');
    const before = await listCount();
    await row.click({ button: 'right' });
    await page.locator('.popmenu').getByText('Change link…', { exact: true }).click();
    await page.fill('#url-new', 'ftp://127.0.0.1/file.bin');
    await page.click('#url-save');
    await until('the error line', 5_000, async () => (await page.locator('#url-error').innerText()).trim() || undefined);
    assert.equal((await page.locator('#url-error').innerText()).trim(), 'invalid link');
    await page.keyboard.press('Escape');
    assert.equal(await listCount(), before);
  });

  test('a download the server turns away for now waits for its next try: its row says why and when', async () => {
    const r = await program.call('Add', [{ url: `${files.origin}/busy/later.bin` }]);
    const id = r.body.result as string;
    const row = page.locator(`.row[data-id="${id}"]`);
    await until('the row to say it waits for its next try', 30_000, async () => {
      const sub = (await row.locator('.row-sub').innerText()).trim();
      const pill = (await row.locator('.pill').innerText()).trim();
      return /^Server responded 503 Service Unavailable — retrying (in .+|now)$/.test(sub) && /^(Retry in .+|Retrying)$/.test(pill) ? true : undefined;
    });
    await program.call('Remove', [[id], true]);
    await row.waitFor({ state: 'detached' });
  });

  test('a theme set in the program restyles the page at once', async () => {
    await setConfig({ theme: 'light' });
    await page.waitForSelector('html[data-theme="light"]');
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(bg, 'rgb(249, 249, 250)');
    await until('the saved theme', 5_000, () => (program.config()['theme'] === 'light' ? true : undefined));
    await setConfig({ theme: 'asphalt' });
    await page.waitForSelector('html[data-theme="asphalt"]');
  });

  test('a language set in the program reloads the page in that language, and the token survives the reload', async () => {
    await setConfig({ lang: 'ru' });
    await page.waitForSelector('html[lang="ru"]');
    await until('the list after the reload', 10_000, async () =>
      (await page.locator('.row .pill').first().innerText()).trim() === 'Готово' ? true : undefined,
    );
    assert.equal(program.config()['lang'], 'ru');
    await setConfig({ lang: 'en' });
    await page.waitForSelector('html[lang="en"]');
  });

  test('calls without the token, with a wrong one or from a foreign origin or host are refused and change nothing', async () => {
    const before = await listCount();
    const body = JSON.stringify([{ url: `${files.origin}/files/refused.bin` }]);
    const port = new URL(program.origin).port;
    const cases: Array<{ name: string; headers: Record<string, string> }> = [
      { name: 'no token', headers: {} },
      { name: 'wrong token', headers: { 'X-Ostrel-Token': '0'.repeat(32) } },
      { name: 'foreign origin', headers: { 'X-Ostrel-Token': program.token, Origin: 'http://evil.example' } },
      { name: 'foreign host', headers: { 'X-Ostrel-Token': program.token, Host: `evil.example:${port}` } },
    ];
    for (const c of cases) {
      const res = await raw(`${program.origin}/api/call/Add`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...c.headers },
        body,
      });
      assert.equal(res.status, 403, c.name);
    }
    // A web page elsewhere that learnt the token still cannot call: the browser's preflight is refused.
    const other = await browser.newPage();
    await other.goto(`${files.origin}/files/nothing`).catch(() => undefined);
    const outcome = await other.evaluate(
      async ([url, token, b]) => {
        try {
          const r = await fetch(url!, { method: 'POST', headers: { 'X-Ostrel-Token': token!, 'Content-Type': 'application/json' }, body: b! });
          return `status ${r.status}`;
        } catch (e) {
          return `failed: ${String(e)}`;
        }
      },
      [`${program.origin}/api/call/Add`, program.token, body],
    );
    await other.close();
    assert.match(outcome, /^failed/);
    assert.equal(await listCount(), before, 'nothing was added');
  });

  test('an address with a token the program does not know gives a page that says what to do', async () => {
    const other = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await other.goto(`${program.origin}/#token=${'0'.repeat(32)}`);
    await other.locator('#link-refused', { hasText: 'Open the address the program printed.' }).waitFor();
    assert.equal(await other.locator('#empty').isVisible(), false, 'not an empty list');
    await other.close();
  });

  test('the program stopped under an open page: a banner and greyed figures; started again, the list comes back at the same address', async () => {
    await program.call('Add', [{ url: `${files.origin}/files/long.iso?size=${256 << 20}` }]);
    const running = page.locator('.row', { hasText: 'long.iso' });
    await until('the download to run', 30_000, async () => (/\/s/.test(await running.locator('.c-speed').innerText()) ? true : undefined));
    const address = program.address;
    await page.evaluate(() => ((window as unknown as { kept: boolean }).kept = true));

    assert.equal(await program.halt(), 0, 'the program ends cleanly on SIGTERM');
    await page.locator('#link-banner', { hasText: 'The connection to Ostrel Download Manager is lost' }).waitFor({ timeout: 10_000 });
    assert.equal(await page.getAttribute('html', 'data-link'), 'lost');
    for (const cell of ['.c-speed', '.c-eta']) {
      const opacity = Number(await running.locator(cell).evaluate((el) => getComputedStyle(el).opacity));
      assert.ok(opacity < 1, `${cell} greyed (${opacity})`);
    }
    assert.ok(Number(await page.locator('.sum-down').evaluate((el) => getComputedStyle(el).opacity)) < 1, 'the speed greyed');

    await program.start();
    assert.equal(program.address, address, 'the program keeps its token, so its address stays the same');
    await page.locator('#link-banner').waitFor({ state: 'hidden', timeout: 15_000 });
    assert.equal(await page.getAttribute('html', 'data-link'), 'up');
    const ids = ((await program.call('List')).body.result as Array<{ id: string }>).map((v) => v.id);
    assert.ok(ids.length >= 3);
    await until('every download back in the list', 10_000, async () => {
      const shown = await page.$$eval('.tslice .row', (rows) => rows.map((r) => (r as HTMLElement).dataset['id']!));
      return shown.join() === ids.join() ? true : undefined;
    });
    assert.equal(await page.evaluate(() => (window as unknown as { kept?: boolean }).kept), true, 'without a reload');
  });
});
