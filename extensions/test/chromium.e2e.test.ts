// The built Chromium extension in a real headless Chromium, against a stand-in bridge on the
// loopback (OSTREL_BRIDGE_PORT picks its port; default: any free port) and a loopback web site.
// Run `bash build.sh` first: the test loads chrome/ as it was built.

import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startChromium, chromiumPath, type Running } from './e2e/chromium.ts';
import { startFakeBridge, type FakeBridge } from './e2e/fake-bridge.ts';
import { startSite, type Site } from './e2e/site.ts';
import { until } from './e2e/until.ts';

const extensionDir = fileURLToPath(new URL('../chrome', import.meta.url));
const skip = process.env['OSTREL_SKIP_CHROMIUM'] === '1' ? 'OSTREL_SKIP_CHROMIUM=1' : false;

describe('the Chromium extension', { skip, timeout: 180_000 }, () => {
  let bridge: FakeBridge;
  let site: Site;
  let run: Running;

  const browserDownloads = (): Promise<chrome.downloads.DownloadItem[]> =>
    run.worker.evaluate(() => chrome.downloads.search({}));

  before(async () => {
    assert.ok(existsSync(join(extensionDir, 'manifest.json')), `${extensionDir} is missing: run bash build.sh`);
    assert.ok(existsSync(chromiumPath), `${chromiumPath} is missing: apt-get install chromium`);
    bridge = await startFakeBridge(Number(process.env['OSTREL_BRIDGE_PORT'] ?? 0));
    site = await startSite();
    run = await startChromium(extensionDir);
    await run.worker.evaluate((port) => chrome.storage.local.set({ port }), bridge.port);
  });

  after(async () => {
    await run?.stop();
    await site?.close();
    await bridge?.close();
  });

  test('hands a clicked download to the program with its details and drops the browser copy', async () => {
    bridge.answer = { ok: true };
    const page = await run.context.newPage();
    await page.goto(`${site.origin}/`);
    const before = bridge.adds.length;
    await page.click('#first');
    const got = await bridge.waitForAdd(before, 20_000);

    assert.equal(got.origin, `chrome-extension://${run.extensionId}`);
    assert.match(got.contentType, /^application\/json/);
    const body = JSON.parse(got.body) as Record<string, unknown>;
    assert.deepEqual(Object.keys(body), [
      'url', 'filename', 'referrer', 'cookies', 'userAgent', 'fileSize', 'mime', 'browser',
      'force', 'headers', 'method', 'body',
    ]);
    assert.equal(body['url'], `${site.origin}/files/report.bin`);
    assert.equal(body['filename'], 'report.bin');
    assert.equal(body['referrer'], `${site.origin}/`);
    assert.equal(body['cookies'], 'sid=s3cret');
    assert.equal(body['userAgent'], await page.evaluate(() => navigator.userAgent));
    assert.equal(body['fileSize'], 256 * 1024);
    assert.equal(body['mime'], 'application/octet-stream');
    assert.equal(body['browser'], 'chrome');
    assert.equal(body['force'], false);
    assert.equal(body['method'], 'GET');
    assert.equal(body['body'], '');

    const ping = bridge.pings.at(-1);
    assert.ok(ping, 'the extension asked /ping before handing over');
    assert.equal(ping.query.get('browser'), 'chrome');

    const url = `${site.origin}/files/report.bin`;
    await until('the browser copy to be erased', 10_000, async () =>
      (await browserDownloads()).some((d) => d.url === url) ? undefined : true,
    );
    assert.deepEqual(readdirSync(run.downloadDir), [], 'no file of the browser is left behind');
    await page.close();
  });

  test('lets the browser download the file itself when the program answers fallback', async () => {
    bridge.answer = { ok: false, fallback: true, error: 'сервер ответил 404' };
    const page = await run.context.newPage();
    await page.goto(`${site.origin}/`);
    const before = bridge.adds.length;
    await page.click('#second');
    const got = await bridge.waitForAdd(before, 20_000);
    assert.equal((JSON.parse(got.body) as { url: string }).url, `${site.origin}/files/second.bin`);

    const file = join(run.downloadDir, 'second.bin');
    await until('the browser to finish the download', 20_000, () => (existsSync(file) ? true : undefined));
    assert.ok(readFileSync(file).equals(site.content('/files/second.bin')));
    const items = await browserDownloads();
    const item = items.find((d) => d.url === `${site.origin}/files/second.bin`);
    assert.equal(item?.state, 'complete');
    assert.equal(bridge.adds.length, before + 1, 'a download let through is not handed over again');
    assert.equal(site.hits.get('/files/second.bin'), 1, 'the held download goes on without a second request');
    await page.close();
  });

  test('leaves downloads to the browser when catching is off or the program is not running', async () => {
    const page = await run.context.newPage();
    await page.goto(`${site.origin}/`);
    const before = bridge.adds.length;

    bridge.settings.intercept = false;
    await page.click('#third');
    const third = join(run.downloadDir, 'third.bin');
    await until('the browser to download with catching off', 20_000, () => (existsSync(third) ? true : undefined));
    bridge.settings.intercept = true;

    await run.worker.evaluate(() => chrome.storage.local.set({ port: 1 }));
    try {
      await page.click('#first');
      const first = join(run.downloadDir, 'report.bin');
      await until('the browser to download with no program', 20_000, () => (existsSync(first) ? true : undefined));
    } finally {
      await run.worker.evaluate((port) => chrome.storage.local.set({ port }), bridge.port);
    }
    assert.equal(bridge.adds.length, before);
    await page.close();
  });

  test('the options page shows the program as connected and stores a new port', async () => {
    const page = await run.context.newPage();
    await page.goto(`chrome-extension://${run.extensionId}/options.html`);
    await page.waitForFunction(() => document.getElementById('state')?.className === 'good', null, { timeout: 10_000 });
    assert.match((await page.textContent('#state')) ?? '', /0\.1\.0-test/);
    assert.equal(await page.inputValue('#port'), String(bridge.port));

    await page.fill('#port', '70000');
    await page.click('button[type=submit]');
    assert.match((await page.textContent('#note')) ?? '', /65535/);
    assert.equal(await run.worker.evaluate(async () => (await chrome.storage.local.get('port'))['port']), bridge.port);

    await page.fill('#port', '1');
    await page.click('button[type=submit]');
    await page.waitForFunction(() => document.getElementById('state')?.className === 'bad', null, { timeout: 10_000 });
    assert.equal(await run.worker.evaluate(async () => (await chrome.storage.local.get('port'))['port']), 1);
    await run.worker.evaluate((port) => chrome.storage.local.set({ port }), bridge.port);
    await page.close();
  });

  test('hands over a download answering a form post with its method, headers and body', async () => {
    bridge.answer = { ok: true };
    const page = await run.context.newPage();
    await page.goto(`${site.origin}/`);
    const before = bridge.adds.length;
    const postsBefore = site.posts.length;
    await page.click('#send');
    const got = await bridge.waitForAdd(before, 20_000);
    const body = JSON.parse(got.body) as {
      url: string;
      method: string;
      body: string;
      headers: Array<[string, string]>;
      filename: string;
    };
    assert.equal(body.url, `${site.origin}/export`);
    assert.equal(body.method, 'POST');
    assert.equal(body.filename, 'export.csv');
    // Chromium reports form fields as a dictionary, so their order is not kept.
    const fields = new URLSearchParams(Buffer.from(body.body, 'base64').toString('utf8'));
    assert.deepEqual([...fields].sort(), [['name', 'a b'], ['q', '1']]);
    const contentType = body.headers.find(([n]) => n.toLowerCase() === 'content-type');
    assert.deepEqual(contentType?.[1], 'application/x-www-form-urlencoded');
    assert.ok(!body.headers.some(([n]) => /^(cookie|referer|user-agent|host|sec-)/i.test(n)));
    assert.equal(site.posts.length, postsBefore + 1);
    await page.close();
  });
});
