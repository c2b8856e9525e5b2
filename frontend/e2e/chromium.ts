// Debian's Chromium, headless, driven by Playwright; Playwright never downloads or picks a browser.

import { chromium, type Browser } from 'playwright-core';

export const chromiumPath = process.env['OSTREL_CHROMIUM'] ?? '/usr/bin/chromium';

export function startChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
}
