import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { browserKey, type BrowserKey } from '../src/browserkey.ts';
import { buildCatch, cookieHeader, replayHeaders } from '../src/catchbody.ts';
import { LetThrough } from '../src/memory.ts';
import { readAdd, readPing } from '../src/reply.ts';
import { RequestLog, maxBodyBytes, replayBody, type SeenRequest } from '../src/requests.ts';
import { keepInBrowser, parseSkipExts, type CatchSettings, type KeepReason } from '../src/rules.ts';
import { validPort } from '../src/settings.ts';

const chromeUA =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36';

describe('browser key', () => {
  const cases: Array<[string, string, string[] | undefined, BrowserKey]> = [
    ['Chrome by its brands', chromeUA, ['Google Chrome', 'Chromium', 'Not_A Brand'], 'chrome'],
    ['plain Chromium on Linux', chromeUA.replace('Windows NT 10.0; Win64; x64', 'X11; Linux x86_64'), ['Chromium', 'Not(A:Brand'], 'chrome'],
    ['Edge by its brand', chromeUA, ['Not A(Brand', 'Microsoft Edge', 'Chromium'], 'edge'],
    ['Edge by its user agent only', `${chromeUA} Edg/131.0.2903.70`, undefined, 'edge'],
    ['Opera by its brand', chromeUA, ['Chromium', 'Opera'], 'opera'],
    ['Opera GX by its brand', chromeUA, ['Opera GX', 'Chromium'], 'opera'],
    ['Opera by its user agent only', `${chromeUA} OPR/115.0.0.0`, [], 'opera'],
    ['Yandex by its brand', chromeUA, ['Chromium', 'Yandex'], 'yandex'],
    ['Yandex by its user agent only', `${chromeUA} YaBrowser/24.12.0.0 Yowser/2.5`, undefined, 'yandex'],
    ['Firefox', 'Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0', undefined, 'firefox'],
    ['Firefox ESR on Windows', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:115.0) Gecko/20100101 Firefox/115.0', [], 'firefox'],
    ['a brand wins over a frozen user agent', chromeUA, ['Microsoft Edge'], 'edge'],
    ['an unknown Chromium browser counts as Chrome', chromeUA, ['Brave', 'Chromium'], 'chrome'],
  ];
  for (const [name, userAgent, brands, want] of cases) {
    test(name, () => {
      assert.equal(browserKey(brands ? { userAgent, brands } : { userAgent }), want);
    });
  }
});

describe('which downloads stay in the browser', () => {
  const on: CatchSettings = { intercept: true, minSizeKB: 0, skipExts: '' };
  const url = 'https://example.test/files/a.bin';
  const cases: Array<[string, CatchSettings, string, string, number, KeepReason | null]> = [
    ['caught with default settings', on, url, 'a.bin', 1000, null],
    ['catching switched off', { ...on, intercept: false }, url, 'a.bin', 1000, 'intercept-off'],
    ['a blob link', on, 'blob:https://example.test/6c1d', 'a.bin', 1000, 'scheme'],
    ['a data link', on, 'data:text/plain,hi', 'a.txt', 2, 'scheme'],
    ['an FTP link', on, 'ftp://example.test/a.bin', 'a.bin', 1000, 'scheme'],
    ['one byte under the minimum', { ...on, minSizeKB: 100 }, url, 'a.bin', 100 * 1024 - 1, 'small'],
    ['exactly the minimum', { ...on, minSizeKB: 100 }, url, 'a.bin', 100 * 1024, null],
    ['unknown size with a minimum', { ...on, minSizeKB: 100 }, url, 'a.bin', -1, null],
    ['zero size with a minimum', { ...on, minSizeKB: 100 }, url, 'a.bin', 0, null],
    ['listed extension in other case', { ...on, skipExts: 'jpg png' }, url, 'Photo.JPG', 1000, 'extension'],
    ['listed with a dot and capitals', { ...on, skipExts: '.PNG' }, url, 'shot.png', 1000, 'extension'],
    ['name from the link when the browser gave none', { ...on, skipExts: 'png' }, 'https://x.test/a/b.png?size=2', '', 1000, 'extension'],
    ['the browser name wins over the link', { ...on, skipExts: 'php' }, 'https://x.test/get.php?id=1', 'report.pdf', 1000, null],
    ['a double extension', { ...on, skipExts: 'tar.gz' }, url, 'src.tar.gz', 1000, 'extension'],
    ['the last part of a double extension', { ...on, skipExts: 'gz' }, url, 'src.tar.gz', 1000, 'extension'],
    ['an extension only inside the name', { ...on, skipExts: 'jpg' }, url, 'photo.jpg.exe', 1000, null],
    ['a name ending in the letters without a dot', { ...on, skipExts: 'jpg' }, url, 'notjpg', 1000, null],
    ['a Windows path from Firefox', { ...on, skipExts: 'zip' }, url, 'C:\\Users\\me\\Downloads\\a.zip', 1000, 'extension'],
    ['a Unix path from Firefox', { ...on, skipExts: 'zip' }, url, '/home/me/Downloads/a.zip', 1000, 'extension'],
  ];
  for (const [name, settings, link, filename, size, want] of cases) {
    test(name, () => {
      assert.equal(keepInBrowser(settings, { url: link, filename, size }), want);
    });
  }

  test('the extension list takes blanks, commas, semicolons, dots and stars', () => {
    assert.deepEqual(parseSkipExts('  .JPG\t*.png, tar.gz;jpg\n7z '), ['jpg', 'png', 'tar.gz', '7z']);
    assert.deepEqual(parseSkipExts(''), []);
    assert.deepEqual(parseSkipExts(' . *. '), []);
  });
});

describe('the record handed to the program', () => {
  test('carries every field under the program\'s keys and in its order', () => {
    const body = new Uint8Array(256).map((_, i) => i);
    const got = buildCatch({
      url: 'https://example.test/get',
      filename: 'report.pdf',
      referrer: 'https://example.test/page',
      cookies: 'a=1',
      userAgent: 'UA/1',
      sizes: [-1, 0, 4096, 7],
      mime: 'application/pdf',
      browser: 'opera',
      method: ' post ',
      headers: [
        ['Content-Type', 'application/octet-stream'],
        ['Cookie', 'a=1'],
        ['Referer', 'https://example.test/page'],
        ['User-Agent', 'UA/1'],
        ['Sec-Fetch-Mode', 'navigate'],
        ['sec-ch-ua', '"Opera"'],
        ['Accept-Encoding', 'gzip'],
        ['Range', 'bytes=0-'],
        ['Authorization', 'Bearer t'],
        ['X-Token', 'abc'],
      ],
      body,
    });
    assert.deepEqual(Object.keys(got), [
      'url', 'filename', 'referrer', 'cookies', 'userAgent', 'fileSize', 'mime', 'browser',
      'force', 'headers', 'method', 'body',
    ]);
    assert.deepEqual(got, {
      url: 'https://example.test/get',
      filename: 'report.pdf',
      referrer: 'https://example.test/page',
      cookies: 'a=1',
      userAgent: 'UA/1',
      fileSize: 4096,
      mime: 'application/pdf',
      browser: 'opera',
      force: false,
      headers: [
        ['Content-Type', 'application/octet-stream'],
        ['Authorization', 'Bearer t'],
        ['X-Token', 'abc'],
      ],
      method: 'POST',
      body: Buffer.from(body).toString('base64'),
    });
  });

  test('a bare forced link gets zero values, GET and no body', () => {
    assert.deepEqual(buildCatch({ url: 'magnet:?xt=urn:btih:abc', userAgent: 'UA', browser: 'firefox', force: true, sizes: [-1] }), {
      url: 'magnet:?xt=urn:btih:abc',
      filename: '',
      referrer: '',
      cookies: '',
      userAgent: 'UA',
      fileSize: 0,
      mime: '',
      browser: 'firefox',
      force: true,
      headers: [],
      method: 'GET',
      body: '',
    });
  });

  test('cookies join as one header value', () => {
    assert.equal(
      cookieHeader([{ name: 'a', value: '1' }, { name: 'b', value: 'x=y' }, { name: '', value: 'bare' }]),
      'a=1; b=x=y; bare',
    );
    assert.equal(cookieHeader([]), '');
  });

  test('proxy and fetch-metadata headers are dropped whatever their case', () => {
    assert.deepEqual(
      replayHeaders([['PROXY-Authorization', 'x'], ['SEC-FETCH-SITE', 'none'], ['Accept', '*/*']]),
      [['Accept', '*/*']],
    );
  });
});

describe('the program\'s answers', () => {
  test('hand-over replies', () => {
    const cases: Array<[number, unknown, ReturnType<typeof readAdd>]> = [
      [200, { ok: true }, { kind: 'accepted' }],
      [200, { ok: false, fallback: true, error: 'сервер ответил 404' }, { kind: 'fallback', message: 'сервер ответил 404' }],
      [200, { ok: false, fallback: false, error: 'пустая ссылка' }, { kind: 'failed', message: 'пустая ссылка' }],
      [200, { ok: false, error: 'x' }, { kind: 'failed', message: 'x' }],
      [200, { ok: 'yes' }, { kind: 'unreachable', message: 'unexpected reply' }],
      [200, null, { kind: 'unreachable', message: 'HTTP 200' }],
      [403, null, { kind: 'unreachable', message: 'HTTP 403' }],
      [400, null, { kind: 'unreachable', message: 'HTTP 400' }],
    ];
    for (const [status, body, want] of cases) {
      assert.deepEqual(readAdd(status, body), want, JSON.stringify([status, body]));
    }
  });

  test('ping replies', () => {
    const good = { app: 'Ostrel Download Manager', version: '1.2.3', intercept: true, minSizeKB: 512, skipExts: 'jpg png' };
    assert.deepEqual(readPing(200, good), { version: '1.2.3', intercept: true, minSizeKB: 512, skipExts: 'jpg png' });
    assert.deepEqual(readPing(200, { ...good, intercept: false, minSizeKB: -5, skipExts: 7 }), {
      version: '1.2.3', intercept: false, minSizeKB: 0, skipExts: '',
    });
    assert.equal(readPing(200, { ...good, app: 'Some other server' }), null);
    assert.equal(readPing(404, good), null);
    assert.equal(readPing(200, null), null);
  });
});

describe('replaying a seen request', () => {
  const seen = (over: Partial<SeenRequest>): SeenRequest => ({
    url: 'https://example.test/export', method: 'POST', headers: [], time: 0, ...over,
  });

  test('form fields come back form-encoded with a content type', () => {
    const got = replayBody(seen({ body: { formData: { q: ['1'], name: ['a b', 'ü&='] } } }));
    assert.ok(got.ok);
    assert.equal(new TextDecoder().decode(got.bytes), 'q=1&name=a+b&name=%C3%BC%26%3D');
    assert.equal(got.contentType, 'application/x-www-form-urlencoded');
  });

  test('raw parts are joined and keep the sent content type', () => {
    const got = replayBody(
      seen({
        headers: [['content-type', 'application/json']],
        body: { raw: [{ bytes: new TextEncoder().encode('{"a":').buffer }, { bytes: new TextEncoder().encode('1}').buffer }] },
      }),
    );
    assert.ok(got.ok);
    assert.equal(new TextDecoder().decode(got.bytes), '{"a":1}');
    assert.equal(got.contentType, 'application/json');
  });

  test('bodies the program could not send the same are refused', () => {
    const cases: Array<[string, SeenRequest, string]> = [
      ['multipart form', seen({ headers: [['Content-Type', 'multipart/form-data; boundary=x']], body: { formData: { a: ['1'] } } }), 'not-replayable'],
      ['a file part', seen({ body: { raw: [{ file: '/tmp/x' }] } }), 'not-replayable'],
      ['a body the browser could not read', seen({ body: { error: 'Unknown error' } }), 'not-replayable'],
      ['too large', seen({ body: { raw: [{ bytes: new ArrayBuffer(maxBodyBytes + 1) }] } }), 'too-large'],
    ];
    for (const [name, req, reason] of cases) {
      assert.deepEqual(replayBody(req), { ok: false, reason }, name);
    }
  });

  test('the log finds the newest request for the first matching link and forgets old ones', () => {
    let now = 0;
    const log = new RequestLog(3, 1000, () => now);
    log.noteRequest('1', 'https://a.test/x', 'get');
    now = 10;
    log.noteRequest('2', 'https://a.test/x', 'post', { formData: { k: ['v'] } });
    log.noteHeaders('2', [{ name: 'Content-Type', value: 'application/x-www-form-urlencoded' }]);
    assert.equal(log.find(['', 'https://a.test/x'])?.method, 'POST');
    assert.deepEqual(log.find(['https://a.test/x'])?.headers, [['Content-Type', 'application/x-www-form-urlencoded']]);

    // A redirect reuses the request id with the new link.
    log.noteRequest('2', 'https://b.test/y', 'GET');
    assert.equal(log.find(['https://b.test/y'])?.method, 'GET');
    assert.equal(log.find(['https://a.test/x'])?.method, 'GET');

    log.noteRequest('3', 'https://c.test/', 'GET');
    log.noteRequest('4', 'https://d.test/', 'GET');
    assert.equal(log.find(['https://a.test/x']), undefined, 'the oldest entry goes when the log is full');

    now = 2000;
    assert.equal(log.find(['https://d.test/']), undefined, 'entries expire');
  });
});

describe('downloads let through', () => {
  test('a remembered link passes once, then its download id passes', () => {
    let now = 0;
    const m = new LetThrough(1000, () => now);
    m.letUrl('https://a.test/f');
    assert.equal(m.passes(7, ['https://a.test/f']), true);
    assert.equal(m.passes(8, ['https://a.test/f']), false, 'a second download of the link is caught');
    assert.equal(m.passes(7, []), true, 'the first one stays let through');
  });

  test('a remembered link expires, a remembered id does not', () => {
    let now = 0;
    const m = new LetThrough(1000, () => now);
    m.letUrl('https://a.test/f');
    m.letId(3);
    now = 1001;
    assert.equal(m.passes(9, ['https://a.test/f']), false);
    assert.equal(m.passes(3, []), true);
  });
});

test('port setting', () => {
  const cases: Array<[unknown, number | null]> = [
    [47821, 47821], ['47821', 47821], [' 8080 ', 8080], [1, 1], [65535, 65535],
    [0, null], [65536, null], [-1, null], [80.5, null], ['', null], ['abc', null], [null, null], [undefined, null],
  ];
  for (const [value, want] of cases) assert.equal(validPort(value), want, String(value));
});
