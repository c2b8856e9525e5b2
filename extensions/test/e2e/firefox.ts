// Starts Debian's Firefox ESR headless through Puppeteer (WebDriver BiDi) with the packaged
// extension installed as a temporary add-on. Puppeteer never downloads a browser here.

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer, { type Browser } from 'puppeteer-core';

export const firefoxPath = process.env['OSTREL_FIREFOX'] ?? '/usr/bin/firefox-esr';

/**
 * The Firefox package built as `bash build.sh` builds it, but with `port` as the bridge port it
 * uses by default: the automation protocol cannot open the extension's own pages to set one, and
 * the tests never take the program's real port. The package is made in a new temporary folder;
 * its path is returned.
 */
export function xpiFor(port: number): string {
  const out = mkdtempSync(join(tmpdir(), 'ostrel-ext-xpi-'));
  execFileSync('bash', [fileURLToPath(new URL('../../build.sh', import.meta.url)), out], {
    env: { ...process.env, OSTREL_EXTENSION_PORT: String(port) },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return join(out, 'ostrel-download-manager-firefox.xpi');
}

export interface RunningFirefox {
  browser: Browser;
  downloadDir: string;
  stop(): Promise<void>;
}

export async function startFirefox(xpi: string): Promise<RunningFirefox> {
  const home = mkdtempSync(join(tmpdir(), 'ostrel-ext-ff-'));
  const downloadDir = join(home, 'downloads');
  mkdirSync(downloadDir);
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: firefoxPath,
    headless: true,
    timeout: 30_000,
    protocolTimeout: 30_000,
    extraPrefsFirefox: {
      'browser.download.dir': downloadDir,
      'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.download.start_downloads_in_tmp_dir': false,
      'browser.download.alwaysOpenPanel': false,
      'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream,text/csv',
      'network.captive-portal-service.enabled': false,
      'network.connectivity-service.enabled': false,
      'browser.newtabpage.enabled': false,
      'browser.startup.homepage': 'about:blank',
      'extensions.getAddons.cache.enabled': false,
      'datareporting.policy.dataSubmissionEnabled': false,
      'toolkit.telemetry.enabled': false,
    },
  });
  const stop = async (): Promise<void> => {
    await browser.close().catch(() => undefined);
    rmSync(home, { recursive: true, force: true });
  };
  try {
    await browser.installExtension(xpi);
  } catch (e) {
    await stop();
    throw e;
  }
  return {
    browser,
    downloadDir,
    stop,
  };
}
