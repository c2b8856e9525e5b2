// The main window against the real program serving its pages: downloads from a file server on
// the loopback, driven through the list, the toolbar, the context menu, the keyboard and the
// action dialogs, checked against the engine's list and the files on disk. OSTRELDM names the
// executable; OSTREL_SHOTS, when set, is a folder that receives screenshots.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import type { Browser, Page } from 'playwright-core';
import { chromiumPath, startChromium } from './chromium.ts';
import { startFiles, type Files } from './files.ts';
import { programPath, startProgram, type Program } from './program.ts';
import { GIVE_WAY } from '../src/main/model.ts';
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
  path: string;
  status: string;
  size: number;
  files?: Array<{ path: string; wanted: boolean }>;
}

describe('the main window', { skip, timeout: 600_000 }, () => {
  let fast: Files;
  let slow: Files;
  let program: Program;
  let browser: Browser;
  let page: Page;
  const scratch = mkdtempSync(join(tmpdir(), 'ostrel-mainwin-'));

  const list = async (): Promise<V[]> => (await program.call('List')).body.result as V[];
  const find = async (id: string): Promise<V | undefined> => (await list()).find((v) => v.id === id);
  // One download whole: the list's rows come without their files.
  const whole = async (id: string): Promise<V | undefined> => ((await program.call('Detail', [id])).body.result as V | null) ?? undefined;
  const add = async (url: string, paused = false): Promise<string> => {
    const r = await program.call('Add', [{ url, paused }]);
    assert.equal(r.body.error, undefined, `Add ${url}`);
    return r.body.result as string;
  };
  const row = (id: string) => page.locator(`.row[data-id="${id}"]`);
  const statusOf = async (id: string, want: string, ms = 30_000): Promise<V> =>
    until(`${id} to be ${want}`, ms, async () => {
      const v = await find(id);
      return v?.status === want ? v : undefined;
    });
  const shownIds = () => page.$$eval('.tslice .row', (rows) => rows.map((r) => (r as HTMLElement).dataset['id']!));
  const selectedIds = () => page.$$eval('.tslice .row.sel', (rows) => rows.map((r) => (r as HTMLElement).dataset['id']!));
  const menu = async (id: string, entry: string): Promise<void> => {
    await row(id).locator('.c-name').click({ button: 'right' });
    await page.locator('.popmenu').getByText(entry, { exact: true }).click();
  };
  const clearAll = async (): Promise<void> => {
    await page.keyboard.press('Escape');
    await page.locator('.dlg-layer').waitFor({ state: 'detached' });
    const ids = (await list()).map((v) => v.id);
    if (ids.length) await program.call('Remove', [ids, true]);
    await until('an empty list', 10_000, async () => ((await list()).length === 0 ? true : undefined));
    await page.waitForSelector('#empty:not([hidden])');
    await page.fill('#search', '');
  };
  const expectShown = async (want: string[]): Promise<void> => {
    await until(`rows ${want.join()}`, 5_000, async () => ((await shownIds()).join() === want.join() ? true : undefined)).catch(async (e) => {
      assert.deepEqual(await shownIds(), want, String(e));
    });
  };
  const snackText = async (text: string): Promise<void> => {
    await page.locator('.snack', { hasText: text }).first().waitFor({ timeout: 10_000 });
  };

  before(async () => {
    fast = await startFiles(4 << 20);
    slow = await startFiles(48 << 10);
    program = await startProgram(programPath!, { dht: false, maxActive: 4, seedAfter: true });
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
    await fast?.close();
    await slow?.close();
    rmSync(scratch, { recursive: true, force: true });
    assert.equal(code, 0, 'the program ends cleanly on SIGTERM');
  });

  test('a link added shows progress; pause and resume from the toolbar act on the selection', async () => {
    const id = await add(`${slow.origin}/files/big-image.iso?size=${64 << 20}`);
    await row(id).waitFor();
    assert.ok(await page.locator('#tb-pause').isDisabled(), 'nothing selected: pause is off');
    const seen = new Set<string>();
    await until('progress to move', 30_000, async () => {
      const text = (await row(id).locator('.c-done').innerText()).trim();
      seen.add(text);
      return seen.size >= 3 ? true : undefined;
    });
    await row(id).locator('.c-name').click();
    assert.deepEqual(await selectedIds(), [id]);
    await page.click('#tb-pause');
    await statusOf(id, 'paused');
    await until('the paused pill', 5_000, async () => ((await row(id).locator('.pill').innerText()) === 'Paused' ? true : undefined));
    assert.ok(await page.locator('#tb-pause').isDisabled());
    await page.click('#tb-resume');
    await until('the download to run again', 10_000, async () => {
      const s = (await find(id))?.status;
      return s === 'active' || s === 'queued' ? true : undefined;
    });
    await program.call('Pause', [[id]]);
  });

  test('reordering from the context menu and from the keyboard alone', async () => {
    await clearAll();
    const a = await add(`${slow.origin}/files/a.bin`, true);
    const b = await add(`${slow.origin}/files/b.bin`, true);
    const c = await add(`${slow.origin}/files/c.bin`, true);
    await row(c).waitFor();
    await menu(c, 'Move up in queue');
    await until('c before b', 5_000, async () => ((await list()).map((v) => v.id).join() === [a, c, b].join() ? true : undefined));
    await until('the row numbers', 5_000, async () => ((await row(c).locator('.c-no').innerText()) === '2' ? true : undefined));

    // Keyboard only: into the list, Home selects the first row, the menu key opens its menu.
    await page.focus('#list');
    await page.keyboard.press('Home');
    assert.deepEqual(await selectedIds(), [a]);
    await page.keyboard.press('Shift+F10');
    await page.locator('.popmenu').waitFor();
    for (let k = 0; k < 20; k++) {
      const focused = await page.evaluate(() => document.activeElement?.textContent ?? '');
      if (focused.includes('Move down in queue')) break;
      await page.keyboard.press('ArrowDown');
    }
    await page.keyboard.press('Enter');
    await until('a moved down', 5_000, async () => ((await list()).map((v) => v.id).join() === [c, a, b].join() ? true : undefined));

    // Space on a focused toolbar button clicks only the button: the list's keys stay in the list.
    await page.focus('#tb-settings');
    await page.keyboard.press('Space');
    await page.locator('.set-dlg').waitFor();
    assert.equal((await find(a))?.status, 'paused');
    await page.click('#set-cancel');
    await page.locator('.dlg-layer').waitFor({ state: 'detached' });
    // Space in the list resumes the paused selection.
    await page.focus('#list');
    await page.keyboard.press('Space');
    await until('a resumed', 10_000, async () => ((await find(a))?.status !== 'paused' ? true : undefined));
    await program.call('PauseAll');
  });

  test('delete: list entries keep the files, with files removes them, the radio overrides the key', async () => {
    await clearAll();
    const ids = [
      await add(`${fast.origin}/files/keep.dat?size=65536`),
      await add(`${fast.origin}/files/gone.dat?size=65536`),
      await add(`${fast.origin}/files/switch.dat?size=65536`),
    ];
    const done = await Promise.all(ids.map((id) => statusOf(id, 'done')));
    for (const v of done) assert.ok(existsSync(v.path), v.path);

    await row(ids[0]!).locator('.c-name').click();
    await page.keyboard.press('Delete');
    await page.locator('.del-dlg').waitFor();
    assert.equal(await page.locator('.del-dlg .radio.on').textContent(), 'Remove only the list entry — the file stays on disk  (Del)');
    await page.waitForFunction(() => document.activeElement?.id === 'del-confirm');
    await page.keyboard.press('Enter');
    await until('the entry to go', 5_000, async () => ((await find(ids[0]!)) ? undefined : true));
    assert.ok(existsSync(done[0]!.path), 'the file stays');

    await row(ids[1]!).locator('.c-name').click();
    await page.keyboard.press('Shift+Delete');
    await page.locator('.del-dlg .radio.on', { hasText: 'delete the file from disk' }).waitFor();
    await page.click('#del-confirm');
    await until('the entry to go', 5_000, async () => ((await find(ids[1]!)) ? undefined : true));
    await until('the file to go', 5_000, () => (existsSync(done[1]!.path) ? undefined : true));

    await menu(ids[2]!, 'Remove from list');
    await page.locator('.del-dlg .radio', { hasText: 'delete the file from disk' }).click();
    await page.click('#del-confirm');
    await until('the file to go', 5_000, () => (existsSync(done[2]!.path) ? undefined : true));
  });

  test('changing the link of a paused and of a running download', async () => {
    await clearAll();
    const paused = await add(`${slow.origin}/files/old-link.bin`, true);
    const running = await add(`${slow.origin}/files/running.bin?size=${32 << 20}`);
    await statusOf(running, 'active');
    for (const id of [paused, running]) {
      const next = `${slow.origin}/files/new-link-${id}.bin`;
      await menu(id, 'Change link…');
      assert.equal(await page.inputValue('#url-new'), (await find(id))!.url);
      await page.fill('#url-new', `  ${next}  `);
      await page.click('#url-save');
      await page.locator('#url-new').waitFor({ state: 'detached' });
      await snackText('Link changed');
      const v = await find(id);
      assert.equal(v?.url, next);
      assert.equal(v?.status, 'paused');
    }
  });

  test('moving a finished download to a folder typed in the tab', async () => {
    await clearAll();
    const id = await add(`${fast.origin}/files/movable.dat?size=65536`);
    const v = await statusOf(id, 'done');
    const target = join(scratch, 'moved here');
    mkdirSync(target);
    await menu(id, 'Move to folder…');
    await page.locator('.dlg-title-text', { hasText: 'Move «movable.dat» to folder' }).waitFor();
    assert.equal(await page.inputValue('#move-folder'), v.dir);
    await page.fill('#move-folder', target);
    await page.click('#move-ok');
    await snackText('File moved');
    assert.ok(existsSync(join(target, 'movable.dat')), 'the file is in the new folder');
    assert.ok(!existsSync(v.path), 'and gone from the old one');
    assert.equal((await find(id))?.dir, target);
  });

  test('chips, categories and search filter the table; the selection of hidden rows stays', async () => {
    await clearAll();
    const video = await add(`${slow.origin}/files/clip.mp4`, true);
    const zip = await add(`${slow.origin}/files/pack.zip`, true);
    const doc = await add(`${fast.origin}/files/paper.pdf?size=4096`);
    await statusOf(doc, 'done');
    await row(video).waitFor();
    await page.click('[data-chip="done"]');
    await expectShown([doc]);
    assert.equal(await page.locator('[data-chip="waiting"] .badge').innerText(), '2');
    await page.click('[data-chip="all"]');
    await page.click('[data-chip="cat-video"]');
    await expectShown([video]);
    assert.equal(await page.getAttribute('[data-chip="all"]', 'aria-pressed'), 'false');
    await page.click('[data-chip="cat-video"]');
    await expectShown([video, zip, doc]);
    await page.click('[data-chip="all"]');

    await row(zip).locator('.c-name').click();
    await page.fill('#search', 'PAPER');
    await until('the search', 5_000, async () => ((await shownIds()).join() === doc ? true : undefined));
    await page.fill('#search', 'nothing matches this');
    await until('an empty table', 5_000, async () => ((await shownIds()).length === 0 ? true : undefined));
    assert.ok(await page.locator('.thead').isVisible(), 'the header stays');
    assert.ok(await page.locator('#empty').isHidden(), 'no empty state');
    await page.locator('#no-match', { hasText: 'Nothing matches "nothing matches this"' }).waitFor();
    await page.fill('#search', '');
    await until('all rows', 5_000, async () => ((await shownIds()).length === 3 ? true : undefined));
    assert.ok(await page.locator('#no-match').isHidden());
    assert.deepEqual(await selectedIds(), [zip]);
    // A chip that shows nothing says so too, and "Show all downloads" clears it.
    await page.click('[data-chip="error"]');
    await page.locator('#no-match', { hasText: 'No downloads in this view' }).waitFor();
    await page.click('#show-all');
    await expectShown([video, zip, doc]);
    assert.equal(await page.getAttribute('[data-chip="all"]', 'aria-pressed'), 'true');
  });

  test('actions reach only the selected rows that are shown; a filter hiding them all leaves nothing to act on', async () => {
    await clearAll();
    const shown = await add(`${slow.origin}/files/keep-me.iso`, true);
    const hidden = await add(`${slow.origin}/files/other.iso`, true);
    await row(hidden).waitFor();
    await row(shown).locator('.c-name').click();
    await row(hidden).locator('.c-name').click({ modifiers: ['Control'] });
    assert.equal((await selectedIds()).length, 2);
    await until('delete on', 5_000, async () => ((await page.locator('#tb-remove').isEnabled()) ? true : undefined));

    await page.fill('#search', 'zzz');
    await until('no row shown', 5_000, async () => ((await shownIds()).length === 0 ? true : undefined));
    await until('delete and resume off', 5_000, async () =>
      (await page.locator('#tb-remove').isDisabled()) && (await page.locator('#tb-resume').isDisabled()) ? true : undefined,
    );
    await page.focus('#list');
    await page.keyboard.press('Delete');
    // The key's handler opens the question before the key press returns, when it opens it.
    assert.equal(await page.locator('.del-dlg').count(), 0, 'no delete question for hidden rows');

    // One selected row shown: the toolbar and the question count it alone.
    await page.fill('#search', 'keep');
    await expectShown([shown]);
    await until('delete on', 5_000, async () => ((await page.locator('#tb-remove').isEnabled()) ? true : undefined));
    await page.click('#tb-remove');
    await page.locator('.del-dlg .dlg-question', { hasText: 'Delete "keep-me.iso"?' }).waitFor();
    await page.click('#del-confirm');
    await until('the shown one removed', 5_000, async () => ((await find(shown)) ? undefined : true));
    assert.ok(await find(hidden), 'the hidden one stays');
    await page.fill('#search', '');
    await expectShown([hidden]);
    assert.deepEqual(await selectedIds(), [hidden], 'and stays selected');
  });

  test('the sort order is kept across a reload', async () => {
    const items = await list();
    await page.click('.th[data-col="name"]');
    await page.click('.th[data-col="name"]');
    const want = [...items].sort((x, y) => (x.name.toLowerCase() < y.name.toLowerCase() ? 1 : -1)).map((v) => v.id);
    await expectShown(want);
    await page.reload();
    await page.locator('.th[data-col="name"][aria-sort="descending"]').waitFor();
    await expectShown(want);
    await page.click('.th[data-col="no"]');
  });

  test('selection: Shift ranges, Ctrl, Ctrl+A and the rubber band over the displayed rows, the right button', async () => {
    await clearAll();
    const ids: string[] = [];
    for (const n of ['s1.iso', 's2.mp4', 's3.iso', 's4.mp4', 's5.iso']) ids.push(await add(`${slow.origin}/files/${n}`, true));
    await row(ids[4]!).waitFor();
    const click = (i: number, modifiers: Array<'Shift' | 'Control'> = []) => row(ids[i]!).locator('.c-name').click({ modifiers });
    await click(1);
    await click(3, ['Shift']);
    assert.deepEqual(await selectedIds(), ids.slice(1, 4));
    await click(0, ['Control']);
    assert.deepEqual(await selectedIds(), [ids[0]!, ...ids.slice(1, 4)]);
    // The right button inside the selection keeps it; the menu acts on all of it.
    await row(ids[2]!).locator('.c-name').click({ button: 'right' });
    assert.equal((await selectedIds()).length, 4);
    await page.keyboard.press('Escape');
    await page.locator('.popmenu').waitFor({ state: 'detached' });
    // Ctrl+A takes only the displayed rows.
    await page.fill('#search', '.mp4');
    await until('two rows', 5_000, async () => ((await shownIds()).length === 2 ? true : undefined));
    await click(1);
    await page.keyboard.press('Control+a');
    assert.deepEqual(await selectedIds(), [ids[1]!, ids[3]!]);
    // A Shift-click whose anchor is filtered out changes nothing.
    await page.fill('#search', '.iso');
    await until('three rows', 5_000, async () => ((await shownIds()).length === 3 ? true : undefined));
    await click(4, ['Shift']);
    assert.deepEqual(await selectedIds(), []);
    await page.fill('#search', '');
    await until('all rows', 5_000, async () => ((await shownIds()).length === 5 ? true : undefined));
    assert.deepEqual(await selectedIds(), [ids[1]!, ids[3]!]);
    // The rubber band from the first row's name down to the third row.
    const r0 = (await row(ids[0]!).boundingBox())!;
    const r2 = (await row(ids[2]!).boundingBox())!;
    await page.mouse.move(r0.x + 400, r0.y + 10);
    await page.mouse.down();
    await page.mouse.move(r0.x + 402, r0.y + 12);
    assert.deepEqual(await selectedIds(), [ids[0]!], 'a press selects its row; a small move starts no band');
    await page.mouse.move(r0.x + 600, r2.y + 20, { steps: 5 });
    assert.ok(await page.locator('.band').isVisible());
    await page.mouse.up();
    assert.deepEqual(await selectedIds(), ids.slice(0, 3));
    assert.equal(await page.locator('.band').count(), 0);
    // A press in the empty body clears it.
    const body = (await page.locator('.table').boundingBox())!;
    await page.mouse.click(body.x + 300, body.y + body.height - 30);
    assert.deepEqual(await selectedIds(), []);
  });

  test('a torrent file list: switching a file off reaches the engine', async () => {
    await clearAll();
    const files = [
      { path: 'set/one.bin', data: slow.content('/files/set/one.bin') },
      { path: 'set/two.bin', data: slow.content('/files/set/two.bin') },
    ];
    const torrent = makeTorrent('set', files.map((f) => ({ path: f.path.slice(4), data: f.data })), `${slow.origin}/files/`);
    const r = await program.call('Add', [{ torrentData: torrent.toString('base64'), paused: true }]);
    assert.equal(r.body.error, undefined);
    const id = r.body.result as string;
    await row(id).waitFor();
    await row(id).locator('.row-exp').click();
    await page.locator('.det-file').nth(1).waitFor();
    assert.equal((await find(id))!.files, undefined, 'a row of the list has no files');
    const engine = (await whole(id))!.files!.map((f) => f.path);
    assert.deepEqual(engine.map((p) => p.replace(/^set\//, '')), ['one.bin', 'two.bin']);
    assert.deepEqual(await page.$$eval('.det-path', (els) => els.map((e) => e.textContent)), engine);
    await page.locator('.det-file').nth(1).locator('.det-want').click();
    await until('file two unwanted', 10_000, async () => {
      const v = await whole(id);
      return v?.files?.[1]?.wanted === false && v.files[0]?.wanted === true ? true : undefined;
    });
    await until('its bar in the paused style', 5_000, async () =>
      /st-paused/.test((await page.locator('.det-file').nth(1).locator('.bar').getAttribute('class')) ?? '') ? true : undefined,
    );
    await row(id).locator('.row-exp').click();
    assert.equal(await page.locator('.detail').count(), 0);
  });

  test('at 1280, 1024 and 760 px with five categories nothing is cut or covered; the wheel brings every chip into view', async () => {
    await clearAll();
    const names = ['clip.mp4', 'pack.zip', 'paper.pdf', 'tool.exe', 'notes.xyz', 'more.mkv'];
    const ids: string[] = [];
    for (const n of names) ids.push(await add(`${slow.origin}/files/${n}`, true));
    await row(ids.at(-1)!).waitFor();
    await page.locator('[data-chip^="cat-"]').nth(4).waitFor();
    type Box = { left: number; right: number; top: number; bottom: number };
    const box = async (sel: string): Promise<Box> => {
      const b = (await page.locator(sel).first().boundingBox())!;
      return { left: b.x, right: b.x + b.width, top: b.y, bottom: b.y + b.height };
    };
    const inside = (a: Box, b: Box): boolean => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
    const apart = (a: Box, b: Box): boolean => a.right <= b.left + 0.5 || b.right <= a.left + 0.5;
    for (const width of [1280, 1024, 760]) {
      await page.setViewportSize({ width, height: 800 });
      await until(`the table laid out at ${width} px`, 5_000, async () =>
        (await page.evaluate(() => document.querySelector<HTMLElement>('.tscroll')!.getBoundingClientRect().width)) <= width ? true : undefined,
      );
      const at = `${width} px`;
      // Header: the brand, the toolbar and the window end side by side, the toolbar whole.
      assert.ok(inside(await box('.toolbar'), await box('.header-mid')), `${at}: the toolbar inside its place`);
      assert.ok(apart(await box('.brand'), await box('.header-mid')) && apart(await box('.header-mid'), await box('.header-end')), `${at}: header parts apart`);
      // Graph head: one line, the period button whole and clear of the title.
      const title = await box('.graph-title');
      const period = await box('#period');
      assert.ok(title.bottom - title.top < 20, `${at}: the graph title on one line (${title.bottom - title.top} px)`);
      assert.ok(inside(period, await box('.graph-area')) && inside(period, await box('.graph-head')), `${at}: the period button whole`);
      assert.ok(apart(title, period), `${at}: the title clear of the period button`);
      // Columns: each shown header and cell inside the table, no sideways scrolling, Name and
      // Status always there, the hidden ones the first of the stated order.
      const view = await page.$eval('.tscroll', (el) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, right: r.left + el.clientWidth, top: r.top, bottom: r.bottom, sideways: el.scrollWidth > el.clientWidth };
      });
      assert.equal(view.sideways, false, `${at}: no sideways scrolling`);
      const heads = await page.$$eval('.thead .th[data-col]', (els) =>
        els.filter((el) => getComputedStyle(el).display !== 'none').map((el) => ({ key: (el as HTMLElement).dataset['col']!, box: el.getBoundingClientRect().toJSON() as Box })),
      );
      for (const hd of heads) assert.ok(inside({ ...hd.box, top: view.top, bottom: view.top }, view), `${at}: column ${hd.key} whole`);
      const cells = await row(ids[0]!).locator('.cell').evaluateAll((els) =>
        els.filter((el) => getComputedStyle(el).display !== 'none').map((el) => el.getBoundingClientRect().right),
      );
      for (const right of cells) assert.ok(right <= view.right + 0.5, `${at}: a cell whole`);
      const keys = heads.map((hd) => hd.key);
      assert.ok(keys.includes('name') && keys.includes('status'), `${at}: ${keys.join()}`);
      const hidden = GIVE_WAY.filter((k) => !keys.includes(k));
      assert.deepEqual(hidden, GIVE_WAY.slice(0, hidden.length), `${at}: columns give way in order`);
      if (width === 1280) assert.deepEqual(hidden, [], 'every column at 1280 px');
      // Chips: their box ends before the search box; the wheel brings each one whole into view,
      // clear of the arrow at either end.
      const chipsBox = await box('.chips-box');
      assert.ok(apart(chipsBox, await box('.search')), `${at}: chips clear of the search box`);
      await page.mouse.move(chipsBox.left + 60, (chipsBox.top + chipsBox.bottom) / 2);
      const chipKeys = await page.$$eval('.chips .chip', (els) => els.map((e) => (e as HTMLElement).dataset['chip']!));
      assert.equal(chipKeys.filter((k) => k.startsWith('cat-')).length, 5);
      for (let k = 0; k < 20 && (await page.evaluate(() => document.querySelector('.chips')!.scrollLeft)) > 0; k++) await page.mouse.wheel(0, -200);
      for (const key of chipKeys) {
        // 0 when the chip lies whole in view and clear of the arrows, else the way to scroll.
        const where = async (): Promise<number> => {
          const ends = await page.$eval('.chips-box', (el) => [el.classList.contains('more-left'), el.classList.contains('more-right')]);
          const c = await box(`[data-chip="${key}"]`);
          const left = chipsBox.left + (ends[0] ? 40 : 0);
          const right = chipsBox.right - (ends[1] ? 40 : 0);
          return c.left >= left - 0.5 && c.right <= right + 0.5 ? 0 : c.right > right ? 1 : -1;
        };
        for (let k = 0; k < 30 && (await where()) !== 0; k++) {
          const before = await page.evaluate(() => document.querySelector('.chips')!.scrollLeft);
          await page.mouse.wheel(0, (await where()) * 60);
          await until('the chips to move', 2_000, async () => ((await page.evaluate(() => document.querySelector('.chips')!.scrollLeft)) !== before ? true : undefined));
        }
        assert.equal(await where(), 0, `${at}: chip ${key} brought into view by the wheel`);
      }
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  test('screenshots: a dozen downloads in every state, three themes, English and Russian', { skip: !process.env['OSTREL_SHOTS'] }, async () => {
    const dir = process.env['OSTREL_SHOTS']!;
    mkdirSync(dir, { recursive: true });
    await clearAll();
    const config = (await program.call('GetConfig')).body.result as Record<string, unknown>;
    const set = (change: Record<string, unknown>) => program.call('SetConfig', [{ ...config, ...change }]);
    await set({ maxActive: 3 });
    const seedFiles = [{ path: 'a.iso', data: fast.content('/files/distro/a.iso') }];
    const seed = makeTorrent('distro', seedFiles, `${fast.origin}/files/`);
    await program.call('Add', [{ torrentData: seed.toString('base64') }]);
    await add(`${fast.origin}/files/Quarterly%20report%202026.pdf?size=${3 << 20}`);
    await add(`${fast.origin}/files/holiday-photos.jpg?size=${2 << 20}`);
    await add(`${fast.origin}/missing/setup.exe`);
    await add(`${fast.origin}/busy/mirror-busy.iso`);
    await page.waitForTimeout(3000);
    await add(`${slow.origin}/files/ubuntu-24.04-desktop-amd64.iso?size=${512 << 20}`);
    await add(`${slow.origin}/files/lecture-07-recording.mp4?size=${200 << 20}`);
    await add(`${slow.origin}/files/album.flac.zip?size=${100 << 20}`);
    await add(`${slow.origin}/files/podcast-episode-112.mp3?size=${60 << 20}`);
    await add(`${slow.origin}/files/project-sources.tar.gz?size=${80 << 20}`);
    await add(`${slow.origin}/files/driver-installer.exe?size=${40 << 20}`, true);
    await add(`${slow.origin}/files/conference-slides.pptx?size=${12 << 20}`, true);
    await add(`https://downloads.example.invalid/a/very/long/path/to/a-file-with-an-extremely-long-name-that-must-be-cut-nicely-2026-final-version.iso`, true);
    await page.waitForTimeout(6000);
    const first = (await list()).find((v) => v.status === 'active' && v.size > 0);
    if (first) {
      await row(first.id).locator('.c-name').click();
      await row(first.id).locator('.row-exp').click();
    }
    for (const [lang, themes] of [['en', ['asphalt', 'light', 'neon']], ['ru', ['asphalt', 'light', 'neon']]] as const) {
      await set({ lang });
      await page.waitForSelector(`html[lang="${lang}"]`);
      if (first && lang === 'ru') {
        await row(first.id).locator('.c-name').click();
        await row(first.id).locator('.row-exp').click();
      }
      for (const theme of themes) {
        await set({ lang, theme });
        await page.waitForSelector(`html[data-theme="${theme}"]`);
        await page.waitForTimeout(1200);
        await page.screenshot({ path: join(dir, `main-${lang}-${theme}.png`) });
      }
      await set({ lang, theme: 'asphalt' });
      await page.waitForSelector('html[data-theme="asphalt"]');
      for (const width of [1280, 1024, 760]) {
        await page.setViewportSize({ width, height: 800 });
        await page.waitForTimeout(1200);
        await page.screenshot({ path: join(dir, `main-${lang}-${width}.png`) });
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      if (first) {
        await row(first.id).locator('.c-name').click({ button: 'right' });
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(dir, `menu-${lang}.png`) });
        await page.keyboard.press('Escape');
        await page.keyboard.press('Shift+Delete');
        await page.waitForTimeout(400);
        await page.screenshot({ path: join(dir, `delete-${lang}.png`) });
        await page.keyboard.press('Escape');
      }
    }
    const narrow = await browser.newPage({ viewport: { width: 1000, height: 700 } });
    await narrow.goto(program.address);
    await narrow.waitForTimeout(1500);
    await narrow.screenshot({ path: join(dir, 'main-ru-narrow.png') });
    await narrow.close();
    await set({ lang: 'en', theme: 'asphalt' });
    await page.waitForSelector('html[lang="en"]');
    await program.call('PauseAll');
  });
});
