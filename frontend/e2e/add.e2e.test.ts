// The add-links and torrent dialogs in a browser tab against the real program: links and a
// torrent (picked with the browser's file input, seeded over HTTP by the test's file server)
// downloaded whole to disk, the refusals shown as translated lines, and the folder chooser that
// lists the program's machine. OSTRELDM names the executable; OSTREL_SHOTS, when set, is a
// folder that receives screenshots.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import type { Browser, Page } from 'playwright-core';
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

interface V {
  id: string;
  name: string;
  url: string;
  dir: string;
  status: string;
}

describe('the add dialogs in a browser tab', { skip, timeout: 300_000 }, () => {
  let files: Files;
  let program: Program;
  let browser: Browser;
  let page: Page;
  const scratch = mkdtempSync(join(tmpdir(), 'ostrel-add-'));

  const list = async (): Promise<V[]> => (await program.call('List')).body.result as V[];
  const clearAll = async (): Promise<void> => {
    await page.keyboard.press('Escape');
    await dialogGone();
    const ids = (await list()).map((v) => v.id);
    if (ids.length) await program.call('Remove', [ids, true]);
    await until('an empty list', 10_000, async () => ((await list()).length === 0 ? true : undefined));
    await page.waitForSelector('#empty:not([hidden])');
  };
  const setClipboard = (text: string) => page.evaluate((s) => navigator.clipboard.writeText(s), text);
  const snackText = (text: string) => page.locator('.snack', { hasText: text }).first().waitFor({ timeout: 10_000 });
  const done = (name: string) =>
    until(`${name} downloaded`, 60_000, async () => ((await list()).find((v) => v.name === name)?.status === 'done' ? true : undefined));
  const onDisk = (...parts: string[]) => readFileSync(join(program.downloadDir, ...parts));
  const dialogGone = () => until('no dialog', 5_000, async () => ((await page.locator('.dlg-layer').count()) === 0 ? true : undefined));

  before(async () => {
    files = await startFiles(8 << 20);
    program = await startProgram(programPath!, { dht: false, maxActive: 4, seedAfter: false });
    browser = await startChromium();
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: program.origin });
    page = await ctx.newPage();
    await page.goto(program.address);
    await page.waitForSelector('#empty:not([hidden])');
  });

  after(async () => {
    await browser?.close();
    const code = await program?.stop();
    await files?.close();
    rmSync(scratch, { recursive: true, force: true });
    assert.equal(code, 0, 'the program ends cleanly on SIGTERM');
  });

  test('three links, the second refused: the others download whole, one translated line stays', async () => {
    await setClipboard('');
    const one = `${files.origin}/files/one.bin?size=${1 << 20}`;
    const bad = 'https:///no-host';
    const three = `${files.origin}/files/three.bin?size=${3 << 19}`;
    await page.click('#tb-add');
    await page.locator('#add-links').fill([one, bad, three].join('\n'));
    assert.ok(await page.locator('#add-name').isHidden(), 'several links: no name field');
    await page.click('#add-download');
    const err = page.locator('#add-error');
    await err.waitFor();
    assert.equal(await err.innerText(), 'only http, https and magnet links are supported');
    assert.equal(await page.locator('#add-links').inputValue(), bad, 'only the refused link is left to correct');
    assert.ok(await page.locator('.add-dlg').isVisible(), 'the dialog stays open');
    await done('one.bin');
    await done('three.bin');
    assert.ok(onDisk('one.bin').equals(files.content('/files/one.bin')));
    assert.ok(onDisk('three.bin').equals(files.content('/files/three.bin')));
    assert.equal((await list()).length, 2);

    // A line of another scheme: nothing is added and the line is named.
    await page.locator('#add-links').fill(`${files.origin}/files/x.bin\nftp://a.test/y`);
    await page.click('#add-download');
    await until('the not-a-link line', 5_000, async () =>
      (await err.innerText()) === "Doesn't look like a link: ftp://a.test/y" ? true : undefined,
    );
    await page.locator('#add-links').fill('  \n ');
    await page.click('#add-download');
    await until('the empty refusal', 5_000, async () => ((await err.innerText()) === 'Paste at least one link' ? true : undefined));
    assert.equal((await list()).length, 2);
    await page.click('#add-cancel');
    await dialogGone();
  });

  test('clipboard prose pre-fills only its link; Ctrl+Enter submits; Later adds paused; drops and the menu open it', async () => {
    await clearAll();
    await setClipboard('The image is at https://mirror.example.test/pub/disk.iso — ask me if it fails.');
    await page.locator('body').click({ position: { x: 600, y: 500 } });
    await page.keyboard.press('Control+n');
    const links = page.locator('#add-links');
    await until('the clipboard link', 5_000, async () =>
      (await links.inputValue()) === 'https://mirror.example.test/pub/disk.iso' ? true : undefined,
    );
    await until('the field focused', 5_000, async () => ((await page.evaluate(() => document.activeElement?.id)) === 'add-links' ? true : undefined));
    assert.ok(await page.locator('#add-name').isVisible(), 'one link: the name field is there');
    await links.fill(`${files.origin}/files/named.bin?size=${1 << 19}`);
    await page.locator('#add-name').fill('  renamed.bin ');
    await links.focus();
    await page.keyboard.press('Control+Enter');
    await dialogGone();
    await snackText('Download added');
    await done('renamed.bin');
    assert.ok(onDisk('renamed.bin').equals(files.content('/files/named.bin')));

    // Later, from the brand menu: both links paused, the name field hidden for two.
    await page.click('#brand');
    await page.locator('#brand-menu').getByText('Add link…', { exact: true }).click();
    await links.waitFor();
    await links.fill(`${files.origin}/files/l1.bin\n${files.origin}/files/l2.bin`);
    assert.ok(await page.locator('#add-name').isHidden());
    await page.click('#add-later');
    await dialogGone();
    await snackText('Links added: 2');
    const later = (await list()).filter((v) => v.name === 'l1.bin' || v.name === 'l2.bin');
    assert.deepEqual(later.map((v) => v.status), ['paused', 'paused']);

    // A dropped magnet link opens the dialog with it; its name field is hidden. Plain words do not.
    const drop = async (text: string): Promise<void> => {
      const dt = await page.evaluateHandle((s) => {
        const d = new DataTransfer();
        d.setData('text/plain', s);
        return d;
      }, text);
      await page.dispatchEvent('main.view', 'drop', { dataTransfer: dt });
    };
    await drop('just some words');
    assert.equal(await page.locator('.add-dlg').count(), 0);
    await drop('  magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567 ');
    await links.waitFor();
    assert.equal(await links.inputValue(), 'magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567');
    assert.ok(await page.locator('#add-name').isHidden());
    await page.keyboard.press('Escape');
    await dialogGone();

    // The download folder is on the other machine: the tab does not offer to open it.
    await page.click('#brand');
    await page.locator('#brand-menu').waitFor();
    assert.equal(await page.locator('#brand-menu').getByText('Open downloads folder').count(), 0);
    await page.keyboard.press('Escape');
  });

  test('a torrent from the file input: the two wanted files whole, the third not fetched; none wanted is refused', async () => {
    await clearAll();
    const piece = 256 << 10;
    const parts = ['a.bin', 'b.bin', 'c.bin'].map((p, i) => ({ path: p, data: files.content(`/files/trio/${p}`, (i + 2) * piece) }));
    const torrent = makeTorrent('trio', parts, `${files.origin}/files/`);
    const file = join(scratch, 'trio.torrent');
    writeFileSync(file, torrent);
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#tb-torrent')]);
    await chooser.setFiles(file);
    await page.locator('.tor-dlg').waitFor();
    assert.equal(await page.locator('#tor-name').innerText(), 'trio');
    assert.equal(await page.locator('#tor-summary').innerText(), '2.3 MB · 3 files');
    assert.deepEqual(await page.$$eval('.tor-path', (els) => els.map((e) => e.textContent)), ['a.bin', 'b.bin', 'c.bin']);
    const selected = page.locator('#tor-selected');
    assert.equal(await selected.innerText(), 'Selected 3 of 3 · 2.3 MB');

    await page.click('#tor-none');
    assert.equal(await selected.innerText(), 'Selected 0 of 3 · 0 B');
    await page.click('#tor-download');
    await until('the refusal', 5_000, async () => ((await page.locator('#tor-error').innerText()) === 'Select at least one file' ? true : undefined));
    assert.equal((await list()).length, 0);

    await page.click('#tor-all');
    await page.locator('.tor-row[data-i="1"] .cb').click();
    assert.equal(await selected.innerText(), 'Selected 2 of 3 · 1.5 MB');
    await page.click('#tor-download');
    await dialogGone();
    await snackText('Torrent added');
    await done('trio');
    assert.ok(onDisk('trio', 'a.bin').equals(parts[0]!.data), 'a.bin whole');
    assert.ok(onDisk('trio', 'c.bin').equals(parts[2]!.data), 'c.bin whole');
    const b = join(program.downloadDir, 'trio', 'b.bin');
    assert.ok(!existsSync(b) || readFileSync(b).every((x) => x === 0), 'b.bin absent or zero-filled');

    // The same torrent again: the program's refusal, translated, in the dialog.
    const [again] = await Promise.all([page.waitForEvent('filechooser'), page.click('#tb-torrent')]);
    await again.setFiles(file);
    await page.click('#tor-download');
    await until('the duplicate refusal', 5_000, async () =>
      /^this torrent is already in the list/.test(await page.locator('#tor-error').innerText()) ? true : undefined,
    );
    await page.click('#tor-cancel');
    await dialogGone();

    // A file that is no torrent: a snack, no dialog.
    writeFileSync(join(scratch, 'notes.torrent'), 'not bencoded');
    const [third] = await Promise.all([page.waitForEvent('filechooser'), page.click('#tb-torrent')]);
    await third.setFiles(join(scratch, 'notes.torrent'));
    await snackText('not a torrent file');
    assert.equal(await page.locator('.tor-dlg').count(), 0);
  });

  test("the folder chooser lists the program's folders; a pick fills the field, a cancel keeps it", async () => {
    await clearAll();
    mkdirSync(join(program.downloadDir, 'Sub', 'deeper'), { recursive: true });
    mkdirSync(join(program.downloadDir, 'another'), { recursive: true });
    mkdirSync(join(program.downloadDir, '.secret'), { recursive: true });
    writeFileSync(join(program.downloadDir, 'a-file.txt'), 'x');
    await setClipboard('');
    await page.click('#tb-add');
    const dir = page.locator('#add-dir');
    assert.equal(await dir.inputValue(), program.downloadDir);
    const names = () => page.$$eval('.fold-name', (els) => els.map((e) => e.textContent));
    const browse = () => page.locator('.add-dlg .folder-field button').click();

    await browse();
    await until('the listing', 5_000, async () => ((await names()).join() === 'another,Sub' ? true : undefined));
    await page.click('#fold-hidden');
    await until('hidden folders too', 5_000, async () => ((await names()).join() === '.secret,another,Sub' ? true : undefined));
    await page.locator('.fold-item', { hasText: 'Sub' }).click();
    await until('inside Sub', 5_000, async () => ((await page.locator('#fold-path').inputValue()) === join(program.downloadDir, 'Sub') ? true : undefined));
    assert.deepEqual(await names(), ['deeper']);

    // A typed folder that is not there: a translated line, the listing stays.
    await page.locator('#fold-path').fill(join(program.downloadDir, 'missing'));
    await page.locator('#fold-path').press('Enter');
    await until('the refusal', 5_000, async () =>
      (await page.locator('#fold-error').innerText()) === `could not open folder: ${join(program.downloadDir, 'missing')}: No such file or directory`
        ? true
        : undefined,
    );
    assert.deepEqual(await names(), ['deeper']);
    await page.click('#fold-up');
    await until('back up', 5_000, async () => ((await page.locator('#fold-path').inputValue()) === program.downloadDir ? true : undefined));
    await page.locator('.fold-item', { hasText: 'Sub' }).click();
    await until('inside Sub again', 5_000, async () => ((await names()).join() === 'deeper' ? true : undefined));
    await page.click('#fold-ok');
    await page.locator('.fold-dlg').waitFor({ state: 'detached' });
    assert.equal(await dir.inputValue(), join(program.downloadDir, 'Sub'));

    // Escape closes the chooser alone and keeps the field.
    await browse();
    await page.locator('.fold-item').first().waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.fold-dlg').waitFor({ state: 'detached' });
    assert.ok(await page.locator('.add-dlg').isVisible());
    assert.equal(await dir.inputValue(), join(program.downloadDir, 'Sub'));

    // The picked folder is where the file goes.
    await page.locator('#add-links').fill(`${files.origin}/files/placed.bin?size=${1 << 18}`);
    await page.click('#add-download');
    await dialogGone();
    await done('placed.bin');
    assert.ok(onDisk('Sub', 'placed.bin').equals(files.content('/files/placed.bin')));
  });

  test('screenshots: both dialogs in English and Russian, asphalt and light', { skip: !process.env['OSTREL_SHOTS'] }, async () => {
    const out = process.env['OSTREL_SHOTS']!;
    mkdirSync(out, { recursive: true });
    await clearAll();
    for (const d of ['Films', 'Music', 'Software', 'Torrents', 'a folder with a fairly long name for the chooser']) {
      mkdirSync(join(program.downloadDir, d), { recursive: true });
    }
    const config = (await program.call('GetConfig')).body.result as Record<string, unknown>;
    const set = (change: Record<string, unknown>) => program.call('SetConfig', [{ ...config, ...change }]);
    const many = Array.from({ length: 40 }, (_, i) => ({
      path: `Season 1/Episode ${String(i + 1).padStart(2, '0')} — a rather long title to see how the path is cut.mkv`,
      data: Buffer.alloc(1024 + i),
    }));
    const file = join(scratch, 'series.torrent');
    writeFileSync(file, makeTorrent('A series with a long name, complete and remastered (2026)', many, `${files.origin}/files/`));
    for (const lang of ['en', 'ru']) {
      for (const theme of ['asphalt', 'light']) {
        await set({ lang, theme });
        await page.waitForSelector(`html[lang="${lang}"][data-theme="${theme}"]`);
        await page.waitForSelector('#empty:not([hidden])');
        await setClipboard(`see https://downloads.example.test/files/ubuntu-24.04-desktop-amd64.iso`);
        await page.click('#tb-add');
        await page.locator('#add-links').waitFor();
        await until('the clipboard link', 5_000, async () => ((await page.locator('#add-links').inputValue()) ? true : undefined));
        await page.waitForTimeout(400);
        await page.screenshot({ path: join(out, `add-${lang}-${theme}.png`) });
        await page.locator('#add-links').fill('ftp://a.test/x');
        await page.click('#add-download');
        await page.locator('#add-error').waitFor();
        await page.screenshot({ path: join(out, `add-error-${lang}-${theme}.png`) });
        await page.keyboard.press('Escape');
        await dialogGone();
        const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#tb-torrent')]);
        await chooser.setFiles(file);
        await page.locator('.tor-row[data-i="2"] .cb').click();
        await page.waitForTimeout(400);
        await page.screenshot({ path: join(out, `torrent-${lang}-${theme}.png`) });
        await page.locator('.tor-dlg .folder-field button').click();
        await page.locator('.fold-list > *').first().waitFor();
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(out, `folders-${lang}-${theme}.png`) });
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        await dialogGone();
      }
    }
    await set({ lang: 'en', theme: 'asphalt' });
    await page.waitForSelector('html[lang="en"][data-theme="asphalt"]');
  });
});
