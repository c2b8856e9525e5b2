import assert from 'node:assert/strict';
import { test } from 'node:test';
import { firstNonLink, isLink, linkLines, linksIn, nameApplies } from '../src/add/linkrules.ts';
import { toBase64 } from '../src/add/pick.ts';

test('links: the three schemes in any case, nothing else', () => {
  for (const s of ['http://a.test/x', 'HTTPS://a.test', 'Magnet:?xt=urn:btih:1']) assert.ok(isLink(s), s);
  for (const s of ['ftp://a.test/x', 'magnet:xt', 'www.a.test', 'http:/a', ' http://a.test']) assert.ok(!isLink(s), s);
});

test('the clipboard: only the links among the words, one per line', () => {
  assert.equal(linksIn('Here is the file: https://a.test/f.iso — enjoy.\n'), 'https://a.test/f.iso');
  assert.equal(linksIn('a http://a.test/1\tmagnet:?xt=2\n\nb'), 'http://a.test/1\nmagnet:?xt=2');
  assert.equal(linksIn('no links at all'), '');
});

test('lines, the first non-link and the name field rule', () => {
  assert.deepEqual(linkLines('  http://a.test/1 \n\n\t\nhttp://a.test/2\n'), ['http://a.test/1', 'http://a.test/2']);
  assert.equal(firstNonLink(['http://a.test/1', 'ftp://a.test/2', 'x']), 'ftp://a.test/2');
  assert.equal(firstNonLink(['http://a.test/1']), undefined);
  const cases: Array<[string, boolean]> = [
    ['', true],
    ['http://a.test/1\n\n', true],
    ['MAGNET:?xt=1', false],
    ['http://a.test/1\nhttp://a.test/2', false],
  ];
  for (const [text, shown] of cases) assert.equal(nameApplies(text), shown, JSON.stringify(text));
});

test('bytes to base64 in pieces, as the browser would in one go', () => {
  const bytes = new Uint8Array(100_000).map((_, i) => (i * 7) & 255);
  assert.equal(toBase64(bytes), Buffer.from(bytes).toString('base64'));
});
