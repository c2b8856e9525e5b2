import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { AppError, prefixReads, translateError } from '../src/errors.ts';
import { setLang } from '../src/i18n/index.ts';
import { waitLabel, waitText } from '../src/status.ts';
import type { View } from '../src/types.ts';

// Back-end text → English text, one case per row of the translator's table.
const TABLE: [string, string][] = [
  ['сервер ответил 404 Not Found', 'server responded 404 Not Found'],
  ['сервер вернул веб-страницу вместо файла (text/html)', 'server returned a web page instead of the file — the site probably requires signing in'],
  ['сервер не отвечает', 'server is not responding'],
  ['не удалось найти сервер example.org', 'could not find server example.org'],
  ['ошибка сети: connection reset by peer', 'network error: connection reset by peer'],
  ['нет подключения к сети', 'no network connection: waiting for it'],
  ['нет данных от сервера 30s', 'no data from the server for 30 s'],
  ['нет данных от сервера 300ms', 'no data from the server for 0.3 s'],
  ['ошибка сети: нет данных от сервера 30s', 'network error: no data from the server for 30 s'],
  ['соединение закрыто сервером раньше времени', 'connection closed by the server prematurely'],
  ['сервер больше не поддерживает докачку', 'server no longer supports resuming'],
  ['сервер вернул не тот участок файла', 'server returned the wrong part of the file'],
  ['файл скачан не полностью', 'file was not downloaded completely'],
  ['ошибка записи на диск: No space left on device', 'disk write error: No space left on device'],
  ['не удалось создать папку: Permission denied', 'could not create folder: Permission denied'],
  ['не удалось открыть файл: Permission denied', 'could not open file: Permission denied'],
  ['не удалось переименовать файл: Busy', 'could not rename file: Busy'],
  ['неверная ссылка', 'invalid link'],
  ['поддерживаются ссылки http, https и magnet', 'only http, https and magnet links are supported'],
  ['этот торрент уже есть в списке: Big Buck Bunny', 'this torrent is already in the list: Big Buck Bunny'],
  ['это не торрент-файл', 'not a torrent file'],
  ['повреждённый торрент-файл', 'corrupted torrent file'],
  ['не найден торрент-файл: No such file', 'torrent file not found: No such file'],
  ['не удалось запустить BitTorrent: port busy', 'failed to start BitTorrent: port busy'],
  ['файл ещё не скачан', 'file has not finished downloading'],
  ['файл не найден', 'file not found: it may have been moved or deleted'],
  ['сначала остановите загрузку', 'stop the download first'],
  ['нет связи с программой', 'no connection to the app'],
  ['прокси не работает: refused', 'proxy is not working: refused'],
  ['прокси вернул 407', 'proxy responded 407'],
  ['прокси ответил 502 Bad Gateway', 'proxy responded 502 Bad Gateway'],
  ['укажите тип, адрес и порт прокси', 'specify the proxy type, address and port'],
  ['веб-запросы идут, но туннель для торрентов не открывается: timeout', "web requests work, but the tunnel for torrents won't open: timeout"],
  ['не удалось открыть выбор папки: no portal', 'could not open the folder picker: no portal'],
  ['в папке уже есть «film.mkv»', 'the folder already contains "film.mkv"'],
  ['нет обновления', 'no update available'],
  ['подозрительная ссылка на обновление', 'suspicious update link'],
  ['контрольная сумма установщика не совпала', 'installer checksum mismatch — the file is damaged or tampered with'],
  ['пустая ссылка', 'empty link'],
  ['не удалось перенести: cross-device link', 'could not move: cross-device link'],
];

describe('error translator in English', () => {
  before(async () => {
    await setLang('en');
  });

  for (const [ru, en] of TABLE) test(ru, () => assert.equal(translateError(ru), en));

  test('a head before ": " stays, the rest is translated', () => {
    assert.equal(translateError('film.mkv: сервер не отвечает'), 'film.mkv: server is not responding');
    assert.equal(translateError('загрузка: сервер ответил 404 Not Found'), 'загрузка: server responded 404 Not Found');
  });
  test('a leading ": " is not a head', () => {
    assert.equal(translateError(': сервер не отвечает'), ': сервер не отвечает');
  });
  test('each line is translated on its own', () => {
    assert.equal(translateError('неверная ссылка\nпустая ссылка\nкакой-то текст'), 'invalid link\nempty link\nкакой-то текст');
  });
  test('unknown text, a malformed status line and a name without its closing mark stay unchanged', () => {
    assert.equal(translateError('что-то пошло не так'), 'что-то пошло не так');
    assert.equal(translateError('сервер ответил ой'), 'сервер ответил ой');
    assert.equal(translateError('в папке уже есть «film.mkv'), 'в папке уже есть «film.mkv');
  });
  test('a leading "Error:" goes; Error values and missing errors are read', () => {
    assert.equal(translateError('Error:  неверная ссылка'), 'invalid link');
    assert.equal(translateError(new Error('пустая ссылка')), 'empty link');
    assert.equal(translateError(undefined), '');
  });
});

describe('a download waiting for its next try', () => {
  test('says why and how long, in the row and the detail pane alike', async () => {
    await setLang('en');
    const now = 1_000_000;
    const w = (more: Partial<View>): Pick<View, 'status' | 'error' | 'retryAt'> => ({ status: 'active', ...more });
    const cases: Array<[string, Pick<View, 'status' | 'error' | 'retryAt'>, string]> = [
      ['counting down', w({ error: 'не удалось найти сервер x', retryAt: now + 12 }), 'Could not find server x — retrying in 12 s'],
      ['a part of a second is a whole one', w({ error: 'сервер не отвечает', retryAt: now + 74.5 }), 'Server is not responding — retrying in 1 min 15 s'],
      ['its time has come', w({ error: 'сервер не отвечает', retryAt: now - 2 }), 'Server is not responding — retrying now'],
      ['waiting for the network, with no time set', w({ error: 'нет подключения к сети' }), 'No network connection: waiting for it'],
      ['a time without an error', w({ retryAt: now + 3 }), 'Retrying in 3 s'],
      ['running, no error', w({ retryAt: 0 }), ''],
      ['a failed download does not wait', { status: 'error', error: 'сервер не отвечает', retryAt: now + 5 }, ''],
      ['a paused one neither', { status: 'paused', error: 'сервер не отвечает' }, ''],
    ];
    for (const [name, v, want] of cases) assert.equal(waitText(v, now), want, name);
    // Its pill: the time left, or plainly that it retries.
    assert.equal(waitLabel(w({ error: 'сервер не отвечает', retryAt: now + 12 }), now), 'Retry in 12 s');
    assert.equal(waitLabel(w({ error: 'нет подключения к сети' }), now), 'Retrying');
    assert.equal(waitLabel({ status: 'paused', error: 'сервер не отвечает' }, now), '');
    await setLang('ru');
    assert.equal(waitText(w({ error: 'нет подключения к сети', retryAt: now + 5 }), now), 'Нет подключения к сети — повтор через 5 с');
    await setLang('en');
  });
});

describe('error translator in Russian', () => {
  test('changes nothing but a leading "Error:"', async () => {
    await setLang('ru');
    assert.equal(translateError('Error: сервер не отвечает'), 'сервер не отвечает');
    assert.equal(translateError('film.mkv: сервер ответил 404 Not Found'), 'film.mkv: сервер ответил 404 Not Found');
    await setLang('en');
  });
});

describe('an error with its code', () => {
  // Each has a Russian text that the opening-words rules would read as something else.
  const decoy = 'сервер ответил 404 Not Found';
  const cases: Array<[string, unknown, string, string]> = [
    ['a failed call', new AppError(decoy, { code: 'err.notFound' }), 'download not found', 'Download nicht gefunden'],
    [
      'a wrapped code inside a code',
      new AppError(decoy, { code: 'err.network', args: { text: { code: 'err.stall', args: { seconds: '30' } } } }),
      'network error: no data from the server for 30 s',
      'Netzwerkfehler: seit 30 s keine Daten vom Server',
    ],
    [
      "a library's text after the translated head",
      { code: 'err.network', args: { text: 'Failed to connect to 127.0.0.1 port 1' } },
      'network error: Failed to connect to 127.0.0.1 port 1',
      'Netzwerkfehler: Failed to connect to 127.0.0.1 port 1',
    ],
    [
      "a row's error",
      { status: 'error', error: decoy, errorCode: 'err.status', errorArgs: { code: '503', text: 'Service Unavailable' } },
      'server responded 503 Service Unavailable',
      'der Server antwortete 503 Service Unavailable',
    ],
  ];
  for (const lang of ['en', 'de'] as const) {
    test(`is read by its code, never by its words, in ${lang}`, async () => {
      await setLang(lang);
      const before = prefixReads;
      for (const [name, e, en, de] of cases) assert.equal(translateError(e), lang === 'en' ? en : de, name);
      assert.equal(prefixReads, before);
    });
  }
  test('in Russian too, from the Russian table', async () => {
    await setLang('ru');
    assert.equal(translateError(new AppError('x', { code: 'err.badMagnet' })), 'неверная magnet-ссылка');
    await setLang('en');
  });
  test('a waiting row says its code\'s text', async () => {
    await setLang('en');
    const before = prefixReads;
    const v = { status: 'active' as const, error: decoy, errorCode: 'err.offline', errorArgs: null };
    assert.equal(waitText(v, 0), 'No network connection: waiting for it');
    assert.equal(prefixReads, before);
  });
  test('an unknown code falls back to the text', async () => {
    await setLang('en');
    assert.equal(translateError(new AppError('неверная ссылка', { code: 'err.fromTheFuture' })), 'invalid link');
  });
});
