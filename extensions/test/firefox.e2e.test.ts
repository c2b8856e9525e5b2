// The built Firefox package in a real headless Firefox ESR, against the stand-in bridge and a
// loopback web site. Run `bash build.sh` first. The automation protocol cannot open the
// extension's own pages, so the package is built again with the stand-in's port as its default.

import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startFakeBridge, type FakeBridge } from './e2e/fake-bridge.ts';
import { firefoxPath, startFirefox, xpiFor, type RunningFirefox } from './e2e/firefox.ts';
import { startSite, type Site } from './e2e/site.ts';
import { until } from './e2e/until.ts';

const xpi = fileURLToPath(new URL('../dist/ostrel-download-manager-firefox.xpi', import.meta.url));
const skip = process.env['OSTREL_SKIP_FIREFOX'] === '1' ? 'OSTREL_SKIP_FIREFOX=1' : false;

describe('the Firefox extension', { skip, timeout: 180_000 }, () => {
  let bridge: FakeBridge;
  let site: Site;
  let run: RunningFirefox;

  const filesLike = (prefix: string): string[] =>
    readdirSync(run.downloadDir).filter((f) => f.startsWith(prefix));

  before(async () => {
    assert.ok(existsSync(xpi), `${xpi} is missing: run bash build.sh`);
    assert.ok(existsSync(firefoxPath), `${firefoxPath} is missing: apt-get install firefox-esr`);
    bridge = await startFakeBridge();
    site = await startSite();
    run = await startFirefox(xpiFor(bridge.port));
  });

  after(async () => {
    await run?.stop();
    await site?.close();
    await bridge?.close();
  });

  test('hands a clicked download to the program with its details and drops the browser copy', async () => {
    bridge.answer = { ok: true };
    const page = await run.browser.newPage();
    await page.goto(`${site.origin}/`);
    const before = bridge.adds.length;
    await page.click('#first');
    const got = await bridge.waitForAdd(before, 20_000);

    assert.match(got.origin, /^(moz-extension:\/\/|$)/);
    const body = JSON.parse(got.body) as Record<string, unknown>;
    assert.equal(body['url'], `${site.origin}/files/report.bin`);
    assert.equal(body['filename'], 'report.bin');
    assert.equal(body['referrer'], `${site.origin}/`);
    assert.equal(body['cookies'], 'sid=s3cret');
    assert.equal(body['userAgent'], await page.evaluate(() => navigator.userAgent));
    assert.equal(body['fileSize'], 256 * 1024);
    assert.equal(body['mime'], 'application/octet-stream');
    assert.equal(body['browser'], 'firefox');
    assert.equal(body['method'], 'GET');
    assert.equal(bridge.pings.at(-1)?.query.get('browser'), 'firefox');

    await until('the browser copy to be removed', 10_000, () =>
      filesLike('report').length === 0 ? true : undefined,
    );
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(filesLike('report'), [], 'the browser copy stays removed');
    await page.close();
  });

  test('lets the browser download the file itself when the program answers fallback', async () => {
    bridge.answer = { ok: false, fallback: true, error: 'сервер ответил 404' };
    const page = await run.browser.newPage();
    await page.goto(`${site.origin}/`);
    const before = bridge.adds.length;
    await page.click('#second');
    await bridge.waitForAdd(before, 20_000);

    const file = join(run.downloadDir, 'second.bin');
    const want = site.content('/files/second.bin');
    await until('the browser to finish the download', 20_000, () =>
      existsSync(file) && readFileSync(file).equals(want) && filesLike('second.bin.part').length === 0
        ? true
        : undefined,
    );
    assert.equal(bridge.adds.length, before + 1, 'a download let through is not handed over again');
    await page.close();
  });
});
