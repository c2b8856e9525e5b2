// Errors as a user meets them in English, German and Russian: downloads that fail in the real
// engine (a 404, a folder that cannot be made, a server that falls silent) shown by the page in
// Debian's Chromium, and additions the program refuses (a bad magnet link typed into the add-links
// dialog, a torrent picked twice in the torrent dialog) shown in the dialogs' error lines. No
// error line may hold a word of another language. OSTRELDM names the executable.

import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import type { Browser, Page } from 'playwright-core';
import type { Failure } from '../src/host.ts';
import { chromiumPath, startChromium } from './chromium.ts';
import { startFiles, type Files } from './files.ts';
import { programPath, startProgram, type Program } from './program.ts';
import { makeTorrent } from './torrentfile.ts';
import { until } from './until.ts';

const skip = !programPath
  ? 'OSTRELDM is not set: set it to the ostreldm executable to test the pages'
  : !existsSync(chromiumPath)
    ? `${chromiumPath} is missing`
    : false;

const CYRILLIC = /[\u0400-\u04FF]/;
const BAD_MAGNET = 'magnet:?xt=urn:btih:not-a-hash';

type Lang = 'en' | 'de' | 'ru';

// What each failure reads like, by language; a RegExp where the system's text follows.
const WANT: Record<string, Record<Lang, string | RegExp>> = {
  missing: { en: 'Server responded 404 Not Found', de: 'Der Server antwortete 404 Not Found', ru: 'Сервер ответил 404 Not Found' },
  folder: {
    en: /^Could not create folder: .*: Not a directory$/i,
    de: /^Ordner konnte nicht erstellt werden: .*: Not a directory$/i,
    ru: /^Не удалось создать папку: .*: Not a directory$/i,
  },
  silent: {
    en: /^Network error: no data from the server for 30 s( — .*)?$/i,
    de: /^Netzwerkfehler: seit 30 s keine Daten vom Server( — .*)?$/i,
    ru: /^Ошибка сети: нет данных от сервера 30 с( — .*)?$/i,
  },
  magnet: { en: 'invalid magnet link', de: 'ungültiger Magnet-Link', ru: 'неверная magnet-ссылка' },
  twice: { en: 'this torrent is already in the list: pair', de: 'dieser Torrent ist bereits in der Liste: pair', ru: 'этот торрент уже есть в списке: pair' },
};

function matches(text: string, want: string | RegExp): boolean {
  return typeof want === 'string' ? text.toLowerCase() === want.toLowerCase() : want.test(text);
}

describe('errors in the interface language', { skip, timeout: 300_000 }, () => {
  let files: Files;
  let program: Program;
  let browser: Browser;
  let page: Page;
  const refusals: Record<string, Failure> = {};
  let torrentFile = '';

  const setConfig = async (change: Record<string, unknown>): Promise<void> => {
    const config = (await program.call('GetConfig')).body.result as Record<string, unknown>;
    await program.call('SetConfig', [{ ...config, ...change }]);
  };

  // The line under each name in the list, by download name.
  const lines = (): Promise<Record<string, string>> =>
    page.$$eval('.row', (rows) =>
      Object.fromEntries(
        rows.map((r) => [r.querySelector('.row-name')?.textContent ?? '', r.querySelector('.row-sub')?.textContent ?? '']),
      ),
    );

  before(async () => {
    files = await startFiles(256 << 10);
    // No retries: the silent server's download fails after its first 30 s of silence.
    program = await startProgram(programPath!, { retries: 0 });
    browser = await startChromium();

    // A file where the download's folder should be: the folder cannot be made.
    const blocker = join(program.downloadDir, 'blocker');
    writeFileSync(blocker, 'x');
    const adds: Array<[string, Record<string, unknown>]> = [
      ['silent', { url: `${files.origin}/silent/silent.bin` }],
      ['missing', { url: `${files.origin}/nothing/missing.bin` }],
      ['folder', { url: `${files.origin}/files/folder.bin?size=1024`, dir: join(blocker, 'sub') }],
    ];
    for (const [name, req] of adds) {
      const r = await program.call('Add', [req]);
      assert.equal(r.body.error, undefined, `Add ${name}`);
    }
    const torrent = makeTorrent('pair', [{ path: 'a.bin', data: Buffer.alloc(1024, 1) }], `${files.origin}/files/`);
    const first = await program.call('Add', [{ torrentData: torrent.toString('base64'), paused: true }]);
    assert.equal(first.body.error, undefined, 'the first torrent');
    torrentFile = join(program.downloadDir, 'pair.torrent');
    writeFileSync(torrentFile, torrent);
    refusals['twice'] = (await program.call('Add', [{ torrentData: torrent.toString('base64'), paused: true }])).body as Failure;
    refusals['magnet'] = (await program.call('Add', [{ url: BAD_MAGNET }])).body as Failure;
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    await files?.close();
  });

  test('a refused addition carries its code beside its Russian text', () => {
    assert.equal(refusals['magnet']?.error, 'неверная magnet-ссылка');
    assert.equal((refusals['magnet'] as { errorCode?: string }).errorCode, 'err.badMagnet');
    assert.equal((refusals['twice'] as { errorCode?: string }).errorCode, 'err.dupTorrent');
  });

  for (const lang of ['en', 'de', 'ru'] as const) {
    test(`in ${lang} every error line is wholly in that language`, async () => {
      await setConfig({ lang });
      // A page open in another language reloads itself; a new one starts in this one.
      await page?.close();
      page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      await page.goto(program.address);
      await page.waitForSelector(`html[lang="${lang}"]`);
      // The silent server is given up after 30 s of silence; the others fail at once.
      let seen: Record<string, string> = {};
      const shown = await until('every failure on its row', 90_000, async () => {
        seen = await lines();
        return ['missing', 'folder', 'silent'].every((n) => matches(seen[`${n}.bin`] ?? '', WANT[n]![lang])) ? seen : undefined;
      }).catch((e: unknown) => {
        throw new Error(`${String(e)}; the rows: ${JSON.stringify(seen)}`);
      });
      await page.screenshot({ path: join(tmpdir(), `ostrel-errors-${lang}.png`) });
      if (lang === 'ru') {
        for (const n of ['missing', 'folder', 'silent']) assert.match(shown[`${n}.bin`] ?? '', CYRILLIC, n);
      } else {
        const text = await page.locator('body').innerText();
        assert.doesNotMatch(text, CYRILLIC, `the page in ${lang}:\n${text}`);
      }

      // The refusals as the dialogs show them: a bad magnet link typed into the add-links dialog,
      // the torrent already in the list picked again in the torrent dialog.
      const lineOf = async (sel: string): Promise<string> =>
        until(`the line ${sel}`, 10_000, async () => (await page.locator(sel).innerText()) || undefined);
      await page.click('#tb-add');
      await page.locator('#add-links').fill(BAD_MAGNET);
      await page.click('#add-download');
      const magnet = await lineOf('#add-error');
      await page.click('#add-cancel');
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#tb-torrent')]);
      await chooser.setFiles(torrentFile);
      await page.click('#tor-download');
      const twice = await lineOf('#tor-error');
      await page.click('#tor-cancel');
      for (const [name, text] of [['magnet', magnet], ['twice', twice]] as const) {
        assert.ok(matches(text, WANT[name]![lang]), `${name}: ${text}`);
        if (lang !== 'ru') assert.doesNotMatch(text, CYRILLIC, name);
      }
    });
  }
});
