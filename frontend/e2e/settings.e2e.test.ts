// The settings and browser extension pages against the real program: every control changed,
// saved, read back through GetConfig and kept over a restart; the theme preview, the language
// reload and the proxy test; the extensions' status after a ping to the program's bridge and the
// bridge's error when its port is taken. OSTRELDM names the executable; OSTREL_SHOTS, when set,
// is a folder that receives screenshots of every tab and the extension page.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer as netServer, type Server as NetServer } from 'node:net';
import { createServer, request, type Server } from 'node:http';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import type { Browser, Page } from 'playwright-core';
import { chromiumPath, startChromium } from './chromium.ts';
import { programPath, startProgram, type Program } from './program.ts';
import { until } from './until.ts';

const skip = !programPath
  ? 'OSTRELDM is not set: set it to the ostreldm executable to test the pages'
  : !existsSync(chromiumPath)
    ? `${chromiumPath} is missing`
    : false;

type Cfg = Record<string, unknown>;

// Whether Edge is found here as the program looks for it (then pressing its button would start it).
const edgeHere = ['/usr/bin/microsoft-edge', '/usr/bin/microsoft-edge-stable', '/opt/microsoft/msedge/msedge'].some(existsSync);

// Makes a browser tab look like the desktop window to the page: its calls go through the
// desktop's message handler, carried here over the program's HTTP calls with the tab's token.
const DESKTOP = `(() => {
  const token = (/^#token=([^&]+)/.exec(location.hash) || [])[1] || '';
  window.webkit = { messageHandlers: { ostrel: { postMessage: async (m) => {
    if (!m.call) return null;
    const res = await fetch('/api/call/' + m.call, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Ostrel-Token': decodeURIComponent(token) },
      body: JSON.stringify(m.args || []),
    });
    const reply = await res.json();
    if (typeof reply.error === 'string') throw new Error(reply.error);
    return reply.result ?? null;
  } } } };
})()`;

// The IP-echo service the program was built with (its build folder's cache), when it is found.
function echoURL(): string {
  for (let dir = dirname(programPath ?? '/'); dir !== dirname(dir); dir = dirname(dir)) {
    const cache = join(dir, 'CMakeCache.txt');
    if (!existsSync(cache)) continue;
    return /^OSTREL_IP_ECHO_URL:STRING=(.*)$/m.exec(readFileSync(cache, 'utf8'))?.[1] ?? '';
  }
  return '';
}

// An HTTP proxy asking for user "bob" with password "secret". It stands for the echo service too:
// a GET of a plain http address through it answers `outside`, the address the internet would
// see; a CONNECT (the tunnel the test opens for torrents) is accepted and closed.
const OUTSIDE = '203.0.113.7';
const echoHttp = /^http:/.test(echoURL());
const tunnels = new Set<import('node:stream').Duplex>();
function startProxy(): Promise<Server> {
  const good = `Basic ${Buffer.from('bob:secret').toString('base64')}`;
  const srv = createServer((req, res) => {
    if (req.headers['proxy-authorization'] !== good) {
      res.writeHead(407, { 'Proxy-Authenticate': 'Basic realm="test"', 'Content-Length': '0' }).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': String(OUTSIDE.length) }).end(OUTSIDE);
  });
  srv.on('connect', (req, socket) => {
    if (req.headers['proxy-authorization'] !== good) {
      socket.end('HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="test"\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    socket.write('HTTP/1.1 200 Connection established\r\n\r\n');
    socket.on('error', () => {});
    socket.resume();
    tunnels.add(socket);
    socket.on('close', () => tunnels.delete(socket));
  });
  return new Promise((r) => srv.listen(0, '127.0.0.1', () => r(srv)));
}

function port(s: Server | NetServer): number {
  return (s.address() as { port: number }).port;
}

// A GET as the browser extension sends it, with its extension Origin.
function ping(bridgePort: number, browser: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = request(`http://127.0.0.1:${bridgePort}/ping?browser=${browser}`, {
      headers: { Origin: 'chrome-extension://abcdefghijklmnopabcdefghijklmnop' },
    }, (res) => {
      res.resume();
      resolve(res.statusCode ?? 0);
    });
    req.on('error', reject);
    req.end();
  });
}

describe('the settings and extension pages', { skip, timeout: 600_000 }, () => {
  let program: Program;
  let browser: Browser;
  let page: Page;
  let proxy: Server;

  const config = async (): Promise<Cfg> => (await program.call('GetConfig')).body.result as Cfg;
  const openSettings = async (tab = 'general'): Promise<void> => {
    await page.click('#tb-settings');
    await page.waitForSelector('.set-dlg');
    await page.click(`.set-tab[data-tab="${tab}"]`);
    await page.waitForSelector(`.set-pane[data-pane="${tab}"]`);
  };
  const closed = () => page.waitForFunction(() => !document.querySelector('.dlg-layer'));
  const snackText = (text: string) => page.locator('.snack', { hasText: text }).first().waitFor({ timeout: 10_000 });

  before(async () => {
    proxy = await startProxy();
    program = await startProgram(programPath!);
    browser = await startChromium();
    page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(program.address);
    await page.waitForSelector('html[lang="en"][data-theme] #tb-settings');
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    // The tunnels it accepted are left open by the program's test; they go with the server.
    for (const s of tunnels) s.destroy();
    proxy?.closeAllConnections();
    proxy?.close();
  });

  test('every control is saved, read back through GetConfig and kept after a restart', async () => {
    const before = await config();
    const newDir = join(program.downloadDir, 'elsewhere');
    type Act = { sel: string; fill?: string; click?: true };
    // Each row: the tab, what the user does, the field and the value it must hold afterwards.
    const rows: Array<[string, Act, string, unknown]> = [
      ['general', { sel: '#set-downloadDir input', fill: newDir }, 'downloadDir', newDir],
      ['general', { sel: '#set-sortByCategory', click: true }, 'sortByCategory', !before['sortByCategory']],
      ['general', { sel: '#set-startMinimized', click: true }, 'startMinimized', !before['startMinimized']],
      ['general', { sel: '#set-closeToTray', click: true }, 'closeToTray', !before['closeToTray']],
      ['general', { sel: '#set-winMode [data-value="minimized"]', click: true }, 'winMode', 'minimized'],
      ['general', { sel: '#set-doneMode [data-value="none"]', click: true }, 'doneMode', 'none'],
      ['general', { sel: '#set-notify', click: true }, 'notify', !before['notify']],
      // Inverted switches: on while the field is false.
      ['general', { sel: '#set-noUpdateCheck', click: true }, 'noUpdateCheck', !before['noUpdateCheck']],
      ['general', { sel: '#set-noCancelConfirm', click: true }, 'noCancelConfirm', !before['noCancelConfirm']],
      ['general', { sel: '#set-cancelDeleteFile', click: true }, 'cancelDeleteFile', !before['cancelDeleteFile']],
      ['general', { sel: '#set-noDeleteConfirm', click: true }, 'noDeleteConfirm', !before['noDeleteConfirm']],
      ['downloads', { sel: '#set-maxActive', fill: '50' }, 'maxActive', 32],
      ['downloads', { sel: '#set-segments', fill: '3' }, 'segments', 3],
      ['downloads', { sel: '#set-speedLimit', fill: '1500' }, 'speedLimit', 1500],
      ['downloads', { sel: '#set-retries', fill: 'abc' }, 'retries', 0],
      ['browsers', { sel: '#set-intercept', click: true }, 'intercept', !before['intercept']],
      ['browsers', { sel: '#set-askOnAdd', click: true }, 'askOnAdd', !before['askOnAdd']],
      ['browsers', { sel: '#set-minSizeKB', fill: '2048' }, 'minSizeKB', 2048],
      ['browsers', { sel: '#set-skipExts', fill: '  jpg png  ' }, 'skipExts', 'jpg png'],
      ['torrents', { sel: '#set-torrentPort', fill: '70000' }, 'torrentPort', 65535],
      ['torrents', { sel: '#set-dht', click: true }, 'dht', !before['dht']],
      ['torrents', { sel: '#set-seedAfter', click: true }, 'seedAfter', !before['seedAfter']],
      ['torrents', { sel: '#set-uploadLimit', fill: '300' }, 'uploadLimit', 300],
      ['proxy', { sel: '#set-proxyType [data-value="socks5"]', click: true }, 'proxyType', 'socks5'],
      ['proxy', { sel: '#set-proxyHost', fill: ' 127.0.0.1 ' }, 'proxyHost', '127.0.0.1'],
      ['proxy', { sel: '#set-proxyPort', fill: '1080' }, 'proxyPort', 1080],
      ['proxy', { sel: '#set-proxyUser', fill: 'bob' }, 'proxyUser', 'bob'],
      ['proxy', { sel: '#set-proxyPass', fill: ' pass word ' }, 'proxyPass', ' pass word '],
      ['proxy', { sel: '#set-proxyPeersDirect', click: true }, 'proxyPeersDirect', !before['proxyPeersDirect']],
      ['appearance', { sel: '#set-theme [data-value="light"]', click: true }, 'theme', 'light'],
      ['appearance', { sel: '#set-graph [data-value="forest"]', click: true }, 'graph', 'forest'],
    ];
    await openSettings();
    assert.equal(await page.textContent('#set-unsaved'), '');
    for (const [tab, act] of rows) {
      await page.click(`.set-tab[data-tab="${tab}"]`);
      if (act.click) await page.click(act.sel);
      else {
        await page.fill(act.sel, act.fill!);
        await page.press(act.sel, 'Tab');
      }
    }
    // The number field shows what it stores once it is left.
    await page.click('.set-tab[data-tab="downloads"]');
    assert.equal(await page.inputValue('#set-maxActive'), '32');
    assert.equal(await page.inputValue('#set-retries'), '0');
    await page.click('.set-tab[data-tab="general"]');
    await page.click('#set-autostart');
    await page.waitForSelector('#set-unsaved:text("There are unsaved changes")');
    await page.click('#set-save');
    await snackText('Settings saved');
    await closed();

    const check = async (when: string): Promise<void> => {
      const got = await config();
      for (const [, , key, want] of rows) assert.deepEqual(got[key], want, `${key} ${when}`);
      assert.equal((await program.call('Autostart')).body.result, true, `autostart ${when}`);
    };
    await check('after saving');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    // The stored password is never in clear.
    assert.notEqual(program.config()['proxyPass'], ' pass word ');

    await program.halt();
    await program.start();
    await check('after a restart');

    // The page shows what was stored.
    await page.goto(program.address);
    await page.waitForSelector('html[lang="en"][data-theme="light"] #tb-settings');
    await openSettings('downloads');
    assert.equal(await page.inputValue('#set-maxActive'), '32');
    await page.click('.set-tab[data-tab="general"]');
    assert.equal(await page.getAttribute('#set-autostart', 'aria-checked'), 'true');
    assert.equal(await page.getAttribute('#set-closeToTray', 'aria-checked'), String(!before['closeToTray']));
    await page.click('#set-cancel');
    await closed();
  });

  test('a theme preview is undone by Cancel, and nothing is saved', async () => {
    const held = (await config())['theme'] as string;
    await openSettings('appearance');
    await page.click('#set-theme [data-value="neon"]');
    await page.waitForSelector('html[data-theme="neon"]');
    await page.waitForSelector('#set-unsaved:text("There are unsaved changes")');
    await page.click('#set-cancel');
    await page.waitForSelector(`html[data-theme="${held}"]`);
    await closed();
    assert.equal((await config())['theme'], held);
  });

  test('a failed save names the reason and keeps the page with its edits', async () => {
    // The settings file is written through a temporary file beside it: a folder in its place
    // makes the write fail.
    const blocker = join(program.dataDir, 'config.json.tmp');
    mkdirSync(blocker);
    try {
      await openSettings('downloads');
      await page.fill('#set-segments', '5');
      await page.click('#set-save');
      await snackText('Could not save: ');
      assert.ok(await page.$('.set-dlg'));
      assert.equal(await page.inputValue('#set-segments'), '5');
    } finally {
      rmSync(blocker, { recursive: true, force: true });
    }
    await page.click('#set-save');
    await snackText('Settings saved');
    await closed();
    assert.equal(program.config()['segments'], 5);
  });

  test('saving a new language reloads the page in that language', async () => {
    await openSettings('appearance');
    await page.click('#set-lang');
    await page.locator('.popmenu').getByText('Deutsch', { exact: true }).click();
    await page.click('#set-save');
    await page.waitForSelector('html[lang="de"] #tb-settings');
    assert.equal((await config())['lang'], 'de');
    await openSettings('general');
    assert.equal(await page.textContent('.set-tab[data-tab="general"]'), 'Allgemein');
    await page.click('#set-cancel');
    await closed();
    await program.call('SetConfig', [{ ...(await config()), lang: 'en' }]);
    await page.waitForSelector('html[lang="en"] #tb-settings');
  });

  test('the proxy test answers through the proxy, and a wrong password with the translated error', async (t) => {
    await openSettings('proxy');
    // With no proxy the fields and the test button cannot be used.
    await page.click('#set-proxyType [data-value="none"]');
    assert.equal(await page.$eval('#proxy-fields', (el) => (el as HTMLElement).inert), true);
    await page.click('#set-proxyType [data-value="http"]');
    assert.equal(await page.$eval('#proxy-fields', (el) => (el as HTMLElement).inert), false);
    await page.fill('#set-proxyHost', '127.0.0.1');
    await page.fill('#set-proxyPort', String(port(proxy)));
    await page.fill('#set-proxyUser', 'bob');

    await page.fill('#set-proxyPass', 'wrong');
    await page.click('#proxy-check');
    const refused = await until('the refusal', 40_000, async () => {
      const text = (await page.textContent('#proxy-result')) ?? '';
      return text && text !== 'Testing…' ? text : undefined;
    });
    assert.match(refused, /^proxy (responded|is not working: ).*407/);
    assert.ok(await page.$('#proxy-result.err'));

    if (echoHttp) {
      await page.fill('#set-proxyPass', 'secret');
      await page.click('#proxy-check');
      await page.waitForSelector(`#proxy-result.ok:text("Working. External address via proxy: ${OUTSIDE}")`, { timeout: 40_000 });
    } else {
      t.diagnostic(`the program asks ${echoURL() || 'an unknown echo service'}, which a proxy on the loopback cannot answer: build it with -DOSTREL_IP_ECHO_URL=http://ip-echo.invalid/ for the answer through the proxy`);
    }
    // Nothing was saved by testing.
    assert.notEqual((await config())['proxyPass'], 'secret');
    await page.click('#set-cancel');
    await closed();
  });

  test('the extension page shows a browser online after its ping, the rest never seen', async () => {
    const bridge = program.config()['bridgePort'] as number;
    assert.equal(await ping(bridge, 'edge'), 200);
    await page.click('#brand');
    await page.locator('#brand-menu').getByText('Browser extensions', { exact: true }).click();
    await page.waitForSelector('.ext-dlg .ext-row[data-browser="edge"]');
    assert.equal(await page.getAttribute('.ext-dlg .ext-row[data-browser="edge"]', 'data-state'), 'online');
    assert.equal(await page.textContent('.ext-dlg .ext-row[data-browser="edge"] .ext-state'), 'online');
    assert.equal(await page.textContent('.ext-dlg .ext-row[data-browser="firefox"] .ext-state'), 'extension has never connected');
    assert.equal(await page.$('.ext-dlg .ext-bridge-err'), null);
    // In a browser tab the buttons acting on the program's machine are left out; paths use '/'.
    assert.equal(await page.$('.ext-dlg [data-browser="chrome"].btn'), null);
    assert.equal(await page.$('.ext-open-folder'), null);
    const path = await until('the path', 5_000, async () => (await page.textContent('#ext-chromium-path code')) || undefined);
    assert.match(path, /\/chrome$/);
    await page.click('.ext-tab[data-tab="firefox"]');
    assert.match((await page.textContent('#ext-firefox-path code')) ?? '', /\/ostrel-download-manager-firefox\.xpi$/);
    await page.click('.ext-dlg .dlg-close');
    await closed();
  });

  test('with the bridge port taken the status list begins with the bridge error', async () => {
    const held: NetServer = netServer();
    await new Promise<void>((r) => held.listen(0, '127.0.0.1', () => r()));
    const other = await startProgram(programPath!, { bridgePort: port(held) });
    try {
      const tab = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      await tab.goto(other.address);
      await tab.waitForSelector('html[lang="en"] #tb-settings');
      await tab.click('#tb-settings');
      await tab.click('.set-tab[data-tab="browsers"]');
      const first = tab.locator('.set-pane[data-pane="browsers"] .ext-status > :first-child');
      await first.and(tab.locator('.ext-bridge-err')).waitFor();
      assert.match((await first.textContent()) ?? '', new RegExp(String(port(held))));
      await tab.close();
    } finally {
      await other.stop();
      await new Promise((r) => held.close(r));
    }
  });

  test('in the desktop window a missing browser is named in a snack, and the folder can be opened', { skip: edgeHere ? 'Edge is installed here' : false }, async () => {
    const desk = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await desk.addInitScript(DESKTOP);
    await desk.goto(program.address);
    await desk.waitForSelector('html[lang="en"] #tb-settings');
    await desk.click('#brand');
    await desk.locator('#brand-menu').getByText('Browser extensions', { exact: true }).click();
    await desk.click('.ext-dlg .btn[data-browser="edge"]');
    await desk.locator('.snack', { hasText: 'Edge was not found on this computer' }).first().waitFor({ timeout: 10_000 });
    assert.ok(await desk.$('.ext-open-folder'));
    if (process.env['OSTREL_SHOTS']) await desk.screenshot({ path: join(process.env['OSTREL_SHOTS'], 'extensions-desktop-en.png') });
    await desk.close();
  });

  test('screenshots: every settings tab and the extension page, English and Russian, asphalt and light', { skip: !process.env['OSTREL_SHOTS'] }, async () => {
    const dir = process.env['OSTREL_SHOTS']!;
    mkdirSync(dir, { recursive: true });
    for (const lang of ['en', 'ru']) {
      for (const theme of ['asphalt', 'light']) {
        await program.call('SetConfig', [{ ...(await config()), lang, theme, proxyType: 'http' }]);
        await page.goto(program.address);
        await page.waitForSelector(`html[lang="${lang}"][data-theme="${theme}"] #tb-settings`);
        for (const tab of ['general', 'downloads', 'browsers', 'torrents', 'proxy', 'appearance', 'about']) {
          await openSettings(tab);
          await page.waitForTimeout(250);
          await page.screenshot({ path: join(dir, `settings-${tab}-${lang}-${theme}.png`) });
          await page.click('#set-cancel');
          await closed();
        }
        await page.click('#tb-settings');
        await page.click('.set-tab[data-tab="browsers"]');
        await page.click('#set-ext-guide');
        await page.waitForSelector('.ext-dlg .ext-row');
        await page.waitForTimeout(250);
        await page.screenshot({ path: join(dir, `extensions-chromium-${lang}-${theme}.png`) });
        await page.click('.ext-tab[data-tab="firefox"]');
        await page.screenshot({ path: join(dir, `extensions-firefox-${lang}-${theme}.png`) });
        await page.click('.ext-dlg .dlg-close');
        await page.click('#set-cancel');
        await closed();
      }
    }
    await program.call('SetConfig', [{ ...(await config()), lang: 'en', theme: 'asphalt' }]);
  });
});
