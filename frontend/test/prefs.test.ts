import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEFAULT_PERIOD, getPeriod, getSort, setPeriod, setSort } from '../src/prefs.ts';

function memory(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
}

test('missing or unreadable values give the defaults', () => {
  for (const raw of [undefined, 'not json', '"text"', '{"col":""}', 'null', '-5']) {
    const s = memory(raw === undefined ? {} : { 'ostreldm.sort': raw, 'ostreldm.period': raw });
    assert.deepEqual(getSort(s), { col: 'no', dir: 'asc' });
    assert.equal(getPeriod(s), DEFAULT_PERIOD);
  }
  assert.deepEqual(getSort(undefined), { col: 'no', dir: 'asc' });
});

test('stored values come back; a failed write is ignored', () => {
  const s = memory();
  setSort({ col: 'size', dir: 'desc' }, s);
  setPeriod(900, s);
  assert.deepEqual(getSort(s), { col: 'size', dir: 'desc' });
  assert.equal(getPeriod(s), 900);
  const full = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); } };
  assert.doesNotThrow(() => setPeriod(60, full));
});
