import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { fmtDateTime, fmtDuration, fmtPercent, fmtRate, fmtSize, percent } from '../src/format.ts';
import { setLang } from '../src/i18n/index.ts';

before(async () => {
  await setLang('en');
});

describe('sizes and rates', () => {
  const cases: [number | undefined | null, string][] = [
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536 * 1024, '1.5 MB'],
    [102400, '100 KB'],
    [120 * 1024 ** 3, '120 GB'],
    [2 * 1024 ** 5, '2048 TB'],
    [-1, '—'],
    [undefined, '—'],
    [null, '—'],
  ];
  for (const [n, want] of cases) test(`size ${n} → ${want}`, () => assert.equal(fmtSize(n), want));

  test('rates scale the same way and show nothing as 0 B/s', () => {
    assert.equal(fmtRate(0), '0 B/s');
    assert.equal(fmtRate(undefined), '0 B/s');
    assert.equal(fmtRate(1024), '1.0 KB/s');
    assert.equal(fmtRate(8_650_000), '8.2 MB/s');
  });
});

describe('durations', () => {
  const cases: [number | undefined, string][] = [
    [0, '0 s'],
    [59, '59 s'],
    [61, '1 min 01 s'],
    [3599, '59 min 59 s'],
    [3600, '1 h 00 min'],
    [47 * 3600 + 59 * 60, '47 h 59 min'],
    [48 * 3600, '2 d 0 h'],
    [-1, '—'],
    [undefined, '—'],
  ];
  for (const [s, want] of cases) test(`${s} s → ${want}`, () => assert.equal(fmtDuration(s), want));
});

describe('date and time', () => {
  const now = new Date(2026, 9, 29, 15, 30, 0);
  const unix = (d: Date) => Math.floor(d.getTime() / 1000);

  test('a time today shows the today text with the clock time', () => {
    assert.equal(fmtDateTime(unix(new Date(2026, 9, 29, 9, 5, 7)), now), 'today 09:05');
  });
  test('another day shows the date in the locale and the clock time', () => {
    assert.equal(fmtDateTime(unix(new Date(2026, 0, 3, 23, 59, 0)), now), '01/03/2026 23:59');
  });
  test('zero or missing shows a dash', () => {
    assert.equal(fmtDateTime(0, now), '—');
    assert.equal(fmtDateTime(undefined, now), '—');
  });
});

describe('percent', () => {
  test('unknown or empty size gives none and no text', () => {
    assert.equal(percent(10, -1), undefined);
    assert.equal(percent(10, 0), undefined);
    assert.equal(fmtPercent(undefined), '');
  });
  test('capped at 100, one decimal only between 0 and 10', () => {
    assert.equal(percent(300, 200), 100);
    assert.equal(fmtPercent(percent(0, 100)), '0%');
    assert.equal(fmtPercent(percent(6, 100)), '6.0%');
    assert.equal(fmtPercent(percent(95, 1000)), '9.5%');
    assert.equal(fmtPercent(percent(10, 100)), '10%');
    assert.equal(fmtPercent(percent(999, 1000)), '100%');
  });
});
