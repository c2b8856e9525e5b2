// Starts Debian's Chromium headless with the unpacked extension loaded and connects Playwright to
// it over the DevTools protocol. Playwright never downloads or picks a browser here.

import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Worker } from 'playwright-core';

export const chromiumPath = process.env['OSTREL_CHROMIUM'] ?? '/usr/bin/chromium';

export interface Running {
  browser: Browser;
  context: BrowserContext;
  worker: Worker;
  extensionId: string;
  downloadDir: string;
  stop(): Promise<void>;
}

async function waitFor<T>(what: string, ms: number, probe: () => T | undefined): Promise<T> {
  const until = Date.now() + ms;
  for (;;) {
    const got = probe();
    if (got !== undefined) return got;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function startChromium(extensionDir: string): Promise<Running> {
  const home = mkdtempSync(join(tmpdir(), 'ostrel-ext-e2e-'));
  const profile = join(home, 'profile');
  const downloadDir = join(home, 'downloads');
  mkdirSync(join(profile, 'Default'), { recursive: true });
  mkdirSync(downloadDir);
  writeFileSync(
    join(profile, 'Default', 'Preferences'),
    JSON.stringify({
      download: { default_directory: downloadDir, prompt_for_download: false, directory_upgrade: true },
      savefile: { default_directory: downloadDir },
    }),
  );

  const args = [
    `--user-data-dir=${profile}`,
    '--headless=new',
    '--no-sandbox',
    '--remote-debugging-port=0',
    `--load-extension=${extensionDir}`,
    `--disable-extensions-except=${extensionDir}`,
    '--disable-features=DisableLoadExtensionCommandLineSwitch',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-quic',
    '--no-first-run',
    '--no-default-browser-check',
    // No start page: the distribution's home page would reach out to the network.
    '--no-startup-window',
  ];
  const proc: ChildProcess = spawn(chromiumPath, args, {
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  proc.stderr?.on('data', (c: Buffer) => {
    log += c.toString();
  });
  let exited = false;
  proc.on('exit', () => {
    exited = true;
  });

  const stop = async (): Promise<void> => {
    if (!exited && proc.pid !== undefined) {
      try {
        process.kill(-proc.pid, 'SIGTERM');
      } catch {
        // Already gone.
      }
      const until = Date.now() + 5000;
      while (!exited && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
      if (!exited) {
        try {
          process.kill(-proc.pid, 'SIGKILL');
        } catch {
          // Already gone.
        }
      }
    }
    rmSync(home, { recursive: true, force: true });
  };

  try {
    const portFile = join(profile, 'DevToolsActivePort');
    const port = await waitFor('the DevTools port', 20_000, () => {
      if (exited) throw new Error(`chromium exited:\n${log}`);
      if (!existsSync(portFile)) return undefined;
      const first = readFileSync(portFile, 'utf8').split('\n')[0];
      return first ? Number(first) : undefined;
    });
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout: 15_000 });
    // Playwright routes downloads to itself, which hides them from extensions; give them back.
    const session = await browser.newBrowserCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'default' });
    const context = browser.contexts()[0];
    if (!context) throw new Error('no browser context');
    const worker =
      context.serviceWorkers().find((w) => w.url().startsWith('chrome-extension://')) ??
      (await context.waitForEvent('serviceworker', {
        predicate: (w) => w.url().startsWith('chrome-extension://'),
        timeout: 15_000,
      }));
    const extensionId = new URL(worker.url()).host;
    return { browser, context, worker, extensionId, downloadDir, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}
