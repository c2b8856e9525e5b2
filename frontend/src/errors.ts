// Turns the program's Russian error texts into the current language. Pure: no DOM.

import { lang, t } from './i18n/index.ts';

interface Rule {
  head: string;
  key: string;
  // Reads the rest of the line into placeholders; null when the rest does not fit.
  rest?: (rest: string) => Record<string, string> | null;
}

const any = (name: string) => (rest: string) => ({ [name]: rest });

const RULES: readonly Rule[] = [
  {
    head: 'сервер ответил ',
    key: 'err.status',
    rest: (r) => {
      const m = /^(\d+) (.*)$/s.exec(r);
      return m ? { code: m[1] ?? '', text: m[2] ?? '' } : null;
    },
  },
  { head: 'сервер вернул веб-страницу вместо файла', key: 'err.loginPage' },
  { head: 'сервер не отвечает', key: 'err.timeout' },
  { head: 'не удалось найти сервер ', key: 'err.dns', rest: any('host') },
  { head: 'ошибка сети: ', key: 'err.network', rest: any('text') },
  { head: 'нет подключения к сети', key: 'err.offline' },
  { head: 'нет данных от сервера ', key: 'err.stall', rest: any('t') },
  { head: 'соединение закрыто сервером раньше времени', key: 'err.closed' },
  { head: 'сервер больше не поддерживает докачку', key: 'err.noResume' },
  { head: 'сервер вернул не тот участок файла', key: 'err.badRange' },
  { head: 'файл скачан не полностью', key: 'err.incomplete' },
  { head: 'ошибка записи на диск: ', key: 'err.write', rest: any('text') },
  { head: 'не удалось создать папку: ', key: 'err.mkdir', rest: any('text') },
  { head: 'не удалось открыть файл: ', key: 'err.open', rest: any('text') },
  { head: 'не удалось открыть папку: ', key: 'err.openDir', rest: any('text') },
  { head: 'не удалось переименовать файл: ', key: 'err.rename', rest: any('text') },
  { head: 'неверная ссылка', key: 'err.badUrl' },
  { head: 'поддерживаются ссылки http, https и magnet', key: 'err.scheme' },
  { head: 'этот торрент уже есть в списке: ', key: 'err.dupTorrent', rest: any('name') },
  { head: 'это не торрент-файл', key: 'err.notTorrent' },
  { head: 'повреждённый торрент-файл', key: 'err.badTorrent' },
  { head: 'не найден торрент-файл', key: 'err.noTorrentFile' },
  { head: 'не удалось запустить BitTorrent: ', key: 'err.bt', rest: any('text') },
  { head: 'файл ещё не скачан', key: 'err.notDone' },
  { head: 'файл не найден', key: 'err.fileMissing' },
  { head: 'сначала остановите загрузку', key: 'err.stopFirst' },
  { head: 'нет связи с программой', key: 'err.noApp' },
  { head: 'прокси не работает: ', key: 'err.proxy', rest: any('text') },
  { head: 'прокси вернул ', key: 'err.proxyStatus', rest: any('text') },
  { head: 'прокси ответил ', key: 'err.proxyStatus', rest: any('text') },
  { head: 'укажите тип, адрес и порт прокси', key: 'err.proxyEmpty' },
  {
    head: 'веб-запросы идут, но туннель для торрентов не открывается: ',
    key: 'err.proxyTunnel',
    rest: any('text'),
  },
  { head: 'не удалось открыть выбор папки: ', key: 'err.folderDialog', rest: any('text') },
  {
    head: 'в папке уже есть «',
    key: 'err.exists',
    rest: (r) => {
      const m = /^(.*)»$/s.exec(r);
      return m ? { name: m[1] ?? '' } : null;
    },
  },
  { head: 'нет обновления', key: 'err.noUpdate' },
  { head: 'подозрительная ссылка на обновление', key: 'err.updateUrl' },
  { head: 'контрольная сумма установщика не совпала', key: 'err.updateHash' },
  { head: 'пустая ссылка', key: 'err.emptyUrl' },
  { head: 'не удалось перенести: ', key: 'err.move', rest: any('text') },
];

function match(line: string): string | null {
  for (const r of RULES) {
    if (!line.startsWith(r.head)) continue;
    if (!r.rest) return t(r.key);
    const vars = r.rest(line.slice(r.head.length));
    if (vars) return t(r.key, vars);
  }
  return null;
}

function translateLine(line: string): string {
  const whole = match(line);
  if (whole !== null) return whole;
  const at = line.indexOf(': ', 1);
  if (at > 0) {
    const tail = match(line.slice(at + 2));
    if (tail !== null) return line.slice(0, at + 2) + tail;
  }
  return line;
}

// The text of an error value (an Error, a text, anything) in the current language.
export function translateError(e: unknown): string {
  let text = e instanceof Error ? e.message : e == null ? '' : String(e);
  text = text.replace(/^Error:\s*/, '');
  if (lang() === 'ru') return text;
  return text.split('\n').map(translateLine).join('\n');
}
