import { test } from 'node:test';
import assert from 'node:assert/strict';

import { aboutFacts, clampNumber, extPaths, extState, langChanged, unsaved } from '../src/settings/model.ts';
import type { Config, Info } from '../src/types.ts';

test('a number field stores the typed number rounded and held within its range', () => {
  const cases: Array<[string, number, number, number]> = [
    ['50', 1, 32, 32],
    ['0', 1, 32, 1],
    ['abc', 1, 32, 1],
    ['abc', 0, 1000, 0],
    ['', 0, 65535, 0],
    [' 7 ', 1, 32, 7],
    ['2.5', 1, 32, 3],
    ['-4', 0, 10_000_000, 0],
    ['1e9', 0, 10_000_000, 10_000_000],
    ['Infinity', 0, 100, 0],
  ];
  for (const [text, min, max, want] of cases) assert.equal(clampNumber(text, min, max), want, `${JSON.stringify(text)} in ${min}..${max}`);
});

test('the page is unsaved when the copy differs from the held record or autostart was moved', () => {
  const held = { maxActive: 4, theme: 'asphalt' } as Partial<Config>;
  assert.equal(unsaved({ ...held }, held, false, undefined), false);
  assert.equal(unsaved({ ...held, maxActive: 5 }, held, false, undefined), true);
  // A change made elsewhere while the page is open.
  assert.equal(unsaved({ ...held }, { ...held, intercept: false }, false, undefined), true);
  // Autostart switched on and off again before saving.
  assert.equal(unsaved({ ...held }, held, false, false), false);
  assert.equal(unsaved({ ...held }, held, false, true), true);
  assert.equal(unsaved({}, null, true, undefined), false);
});

test('a language change counts a missing language as empty', () => {
  assert.equal(langChanged({ lang: '' }, {}), false);
  assert.equal(langChanged({}, { lang: '' }), false);
  assert.equal(langChanged({ lang: 'ru' }, { lang: 'en' }), true);
  assert.equal(langChanged({ lang: 'de' }, null), true);
});

test('an extension is online under 600 seconds, seen at a time after, never without contact', () => {
  const now = 1_800_000_000;
  const seen: Info['seen'] = { chrome: now - 9 * 60, firefox: now - 11 * 60, edge: now - 599, opera: now - 600 };
  assert.deepEqual(extState(seen, 'chrome', now), { kind: 'online' });
  assert.deepEqual(extState(seen, 'edge', now), { kind: 'online' });
  assert.deepEqual(extState(seen, 'opera', now), { kind: 'seen', at: now - 600 });
  assert.deepEqual(extState(seen, 'firefox', now), { kind: 'seen', at: now - 660 });
  assert.deepEqual(extState(seen, 'yandex', now), { kind: 'never' });
  assert.deepEqual(extState(null, 'chrome', now), { kind: 'never' });
});

test("extension paths are joined with the folder's own separator", () => {
  assert.deepEqual(extPaths('/usr/lib/ostreldm/extensions'), {
    chromium: '/usr/lib/ostreldm/extensions/chrome',
    firefox: '/usr/lib/ostreldm/extensions/ostrel-download-manager-firefox.xpi',
  });
  assert.equal(extPaths('/opt/ostrel/extensions/').chromium, '/opt/ostrel/extensions/chrome');
  assert.equal(extPaths('C:\\Program Files\\Ostrel\\extensions').chromium, 'C:\\Program Files\\Ostrel\\extensions\\chrome');
});

test('the about box shows dashes and no build line when Info failed', () => {
  assert.deepEqual(aboutFacts(null), { version: '—', build: '—', built: null, dataDir: '' });
  const info = { version: '1.0.0', build: '', buildTime: '2026-10-29T10:04:14', dataDir: '/home/u/.config/Ostrel Download Manager' } as Info;
  assert.deepEqual(aboutFacts(info), { version: '1.0.0', build: '—', built: '2026-10-29 10:04:14', dataDir: '/home/u/.config/Ostrel Download Manager' });
});
