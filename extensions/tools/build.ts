// Bundles the extension's scripts and lays out both packages:
//   argument 1 (default chrome/)        the unpacked Manifest V3 extension for the Chromium
//                                       family (service worker)
//   argument 2 (default dist/firefox/)  the Firefox extension (Manifest V2, persistent
//                                       background page), which build.sh zips into the .xpi

import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const root = fileURLToPath(new URL('..', import.meta.url));
const pkg = JSON.parse(readFileSync(`${root}/package.json`, 'utf8')) as { version: string };

// The bridge port the extension uses until the user sets one: the program's, unless a build for
// the tests asks for another with OSTREL_EXTENSION_PORT.
const portSetting = process.env['OSTREL_EXTENSION_PORT'];
const port = portSetting === undefined || portSetting === '' ? undefined : Number(portSetting);
if (port !== undefined && !(Number.isInteger(port) && port >= 1 && port <= 65535)) {
  throw new Error(`OSTREL_EXTENSION_PORT=${portSetting}: not a port number`);
}

const icons = { '16': 'icons/icon-16.png', '32': 'icons/icon-32.png', '48': 'icons/icon-48.png', '128': 'icons/icon-128.png' };
const permissions = ['downloads', 'cookies', 'storage', 'contextMenus', 'notifications', 'webRequest', 'alarms'];

const common = {
  name: '__MSG_extName__',
  description: '__MSG_extDescription__',
  version: pkg.version,
  default_locale: 'en',
  icons,
  options_ui: { page: 'options.html', open_in_tab: false },
};

const chromeManifest = {
  manifest_version: 3,
  ...common,
  minimum_chrome_version: '110',
  permissions,
  host_permissions: ['<all_urls>'],
  background: { service_worker: 'background.js' },
  action: { default_icon: icons, default_title: '__MSG_extName__' },
};

const firefoxManifest = {
  manifest_version: 2,
  ...common,
  browser_specific_settings: { gecko: { id: 'ostrel@ostrel.example', strict_min_version: '115.0' } },
  permissions: [...permissions, '<all_urls>'],
  background: { scripts: ['background.js'], persistent: true },
  browser_action: { default_icon: icons, default_title: '__MSG_extName__' },
};

async function lay(out: string, manifest: object, target: string[]): Promise<void> {
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  await esbuild.build({
    entryPoints: [`${root}/src/background.ts`, `${root}/src/options.ts`],
    outdir: out,
    bundle: true,
    format: 'iife',
    target,
    charset: 'utf8',
    legalComments: 'none',
    logLevel: 'warning',
    define: port === undefined ? {} : { OSTREL_DEFAULT_PORT: String(port) },
  });
  cpSync(`${root}/static`, out, { recursive: true });
  cpSync(`${root}/icons`, `${out}/icons`, { recursive: true });
  writeFileSync(`${out}/manifest.json`, JSON.stringify(manifest, null, 2) + '\n');
}

await lay(process.argv[2] ?? `${root}/chrome`, chromeManifest, ['chrome110']);
await lay(process.argv[3] ?? `${root}/dist/firefox`, firefoxManifest, ['firefox115']);
