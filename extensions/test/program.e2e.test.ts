// The built extensions in real headless browsers against the real program: `ostreldm --headless`
// from OSTRELDM (skipped when it is not set), with its settings, list and download folder in a
// temporary folder, and a loopback web site. Run `bash build.sh` first.
//
// Chromium is told the program's port (any free one); Firefox gets a package built with the
// program's port as its default, since its automation cannot open the extension's own pages.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromiumPath, startChromium, type Running } from './e2e/chromium.ts';
import { firefoxPath, startFirefox, xpiFor, type RunningFirefox } from './e2e/firefox.ts';
import { freePort, programPath, startProgram, type Program } from './e2e/program.ts';
import { fromProgram, startSite, type Site } from './e2e/site.ts';
import { until } from './e2e/until.ts';

const extensionDir = fileURLToPath(new URL('../chrome', import.meta.url));
const xpi = fileURLToPath(new URL('../dist/ostrel-download-manager-firefox.xpi', import.meta.url));

const noProgram = programPath
  ? false
  : 'OSTRELDM is not set: set it to the ostreldm executable to test the extensions with the real program';
const skipChromium = noProgram || (process.env['OSTREL_SKIP_CHROMIUM'] === '1' ? 'OSTREL_SKIP_CHROMIUM=1' : false);
const skipFirefox = noProgram || (process.env['OSTREL_SKIP_FIREFOX'] === '1' ? 'OSTREL_SKIP_FIREFOX=1' : false);

const big = '/big/archive.bin';
const refused = '/browser-only/kept.bin';

const sha256 = (data: Buffer): string => createHash('sha256').update(data).digest('hex');

/** Requests of the site for `path` made by the program, and those made by the browser. */
function requestsFor(site: Site, path: string): { program: number; browser: number } {
  const all = site.requests.filter((r) => r.path === path);
  const program = all.filter((r) => fromProgram(r.headers)).length;
  return { program, browser: all.length - program };
}

/** The program's file: announced as done in its download folder, with the bytes the site served. */
async function assertProgramDownloaded(program: Program, site: Site, path: string): Promise<void> {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const file = join(program.downloadDir, name);
  const line = await program.waitForLine('done: ', 60_000);
  assert.equal(line, `done: ${file}`, program.output());
  assert.equal(sha256(readFileSync(file)), sha256(site.content(path)));
  assert.ok(requestsFor(site, path).program > 0, 'the file came from the program');
}

/** The program tried a link, was refused by the server and kept nothing of it. */
async function assertProgramGaveUp(program: Program, path: string): Promise<void> {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const line = await program.waitForLine(`failed: ${name}: `, 30_000);
  assert.match(line, /404/);
  assert.deepEqual(
    readdirSync(program.downloadDir).filter((f) => f.startsWith(name)),
    [],
    'the program leaves no file of a download it gave back',
  );
}

/** Stops everything that `before` started, whatever failed. */
async function stopAll(stops: Array<(() => Promise<unknown>) | undefined>): Promise<void> {
  const errors: unknown[] = [];
  for (const stop of stops) {
    try {
      await stop?.();
    } catch (e) {
      errors.push(e);
    }
  }
  if (errors.length > 0) throw errors[0];
}

async function stopProgram(program: Program | undefined): Promise<void> {
  if (!program) return;
  const output = program.output();
  const code = await program.stop();
  assert.equal(code, 0, `the program stops cleanly on SIGTERM\n${output}`);
}

describe('the Chromium extension with the program', { skip: skipChromium, timeout: 180_000 }, () => {
  let program: Program | undefined;
  let site: Site | undefined;
  let run: Running | undefined;

  const browserDownloads = (url: string): Promise<chrome.downloads.DownloadItem[]> =>
    run!.worker.evaluate((u) => chrome.downloads.search({ url: u }), url);

  before(
    async () => {
      assert.ok(existsSync(join(extensionDir, 'manifest.json')), `${extensionDir} is missing: run bash build.sh`);
      assert.ok(existsSync(chromiumPath), `${chromiumPath} is missing: apt-get install chromium`);
      program = await startProgram(programPath!, await freePort());
      site = await startSite();
      run = await startChromium(extensionDir);
      await run.worker.evaluate((port) => chrome.storage.local.set({ port }), program.port);
    },
    { timeout: 60_000 },
  );

  after(() => stopAll([run?.stop, site?.close, () => stopProgram(program)]), { timeout: 30_000 });

  test('the program downloads a clicked link whole and the browser drops its copy', { timeout: 90_000 }, async () => {
    const page = await run!.context.newPage();
    await page.goto(`${site!.origin}/`);
    await page.click('#big');
    await assertProgramDownloaded(program!, site!, big);

    const url = `${site!.origin}${big}`;
    await until('the browser copy to be erased', 10_000, async () =>
      (await browserDownloads(url)).length === 0 ? true : undefined,
    );
    assert.deepEqual(readdirSync(run!.downloadDir), [], 'no file of the browser is left behind');
    await page.close();
  });

  test('a link the program cannot fetch is downloaded whole by the browser', { timeout: 90_000 }, async () => {
    const page = await run!.context.newPage();
    await page.goto(`${site!.origin}/`);
    await page.click('#browser-only');
    await assertProgramGaveUp(program!, refused);

    const url = `${site!.origin}${refused}`;
    const item = await until('the browser to finish the download', 30_000, async () =>
      (await browserDownloads(url)).find((d) => d.state !== 'in_progress'),
    );
    assert.equal(item.state, 'complete', JSON.stringify(item));
    assert.equal(sha256(readFileSync(item.filename)), sha256(site!.content(refused)));
    assert.equal(item.filename, join(run!.downloadDir, 'kept.bin'));
    assert.equal(requestsFor(site!, refused).browser, 1, 'the held download goes on without a second request');
    await page.close();
  });
});

describe('the Firefox extension with the program', { skip: skipFirefox, timeout: 180_000 }, () => {
  let program: Program | undefined;
  let site: Site | undefined;
  let run: RunningFirefox | undefined;

  const filesLike = (prefix: string): string[] =>
    readdirSync(run!.downloadDir).filter((f) => f.startsWith(prefix));

  /** Waits until the browser has `name` with the bytes of `path` and nothing else of it. */
  const browserFinished = (name: string, path: string): Promise<true> =>
    until(`the browser to finish ${name}`, 30_000, () => {
      const file = join(run!.downloadDir, name);
      const files = filesLike(name.slice(0, name.lastIndexOf('.')));
      if (files.length !== 1 || files[0] !== name) return undefined;
      return sha256(readFileSync(file)) === sha256(site!.content(path)) ? true : undefined;
    });

  before(
    async () => {
      assert.ok(existsSync(xpi), `${xpi} is missing: run bash build.sh`);
      assert.ok(existsSync(firefoxPath), `${firefoxPath} is missing: apt-get install firefox-esr`);
      program = await startProgram(programPath!, await freePort());
      site = await startSite();
      run = await startFirefox(xpiFor(program.port));
    },
    { timeout: 60_000 },
  );

  after(() => stopAll([run?.stop, site?.close, () => stopProgram(program)]), { timeout: 30_000 });

  test('the program downloads a clicked link whole and the browser drops its copy', { timeout: 90_000 }, async () => {
    const page = await run!.browser.newPage();
    await page.goto(`${site!.origin}/`);
    await page.click('#big');
    await assertProgramDownloaded(program!, site!, big);

    await until('the browser copy to be removed', 10_000, () =>
      filesLike('archive').length === 0 ? true : undefined,
    );
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(filesLike('archive'), [], 'the browser copy stays removed');
    await page.close();
  });

  test('a link the program cannot fetch is downloaded whole by the browser', { timeout: 90_000 }, async () => {
    const page = await run!.browser.newPage();
    await page.goto(`${site!.origin}/`);
    await page.click('#browser-only');
    await assertProgramGaveUp(program!, refused);
    await browserFinished('kept.bin', refused);
    await page.close();
  });

  test(
    'a refused link whose file the browser had whole when it paused is downloaded once under its name',
    { timeout: 90_000 },
    async () => {
      const page = await run!.browser.newPage();
      await page.goto(`${site!.origin}/`);
      await page.click('#browser-only-at-once');
      await assertProgramGaveUp(program!, '/browser-only/small.bin');
      // Firefox makes the final name as an empty file before its ".part" file: settled means a
      // copy appeared, or the one file under its name holds every byte.
      const whole = sha256(site!.content('/browser-only/small.bin'));
      const settled = await until('the browser to settle', 30_000, () => {
        const files = filesLike('small');
        if (files.some((f) => f.includes('('))) return files;
        if (files.length !== 1 || files[0]!.endsWith('.part')) return undefined;
        return sha256(readFileSync(join(run!.downloadDir, files[0]!))) === whole ? files : undefined;
      });
      assert.deepEqual(settled, ['small.bin']);
      assert.equal(
        sha256(readFileSync(join(run!.downloadDir, 'small.bin'))),
        sha256(site!.content('/browser-only/small.bin')),
      );
      await page.close();
    },
  );
});
