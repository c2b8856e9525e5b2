// Turns the program's errors into the current language. Pure: no DOM.
//
// An error of the program carries a code, the key of its text in the dictionary, and the values
// of that text's placeholders beside its Russian text: a download's `errorCode` and `errorArgs`,
// a failed call's rejection (an `AppError`, host.ts). A value is a text as it came (a library's
// or the system's) or, for the error a code wraps, that error's own code and arguments. Only a
// text without a code (stored by an older version) is read by its opening words.

import { lang, t } from './i18n/index.ts';

// The code and arguments of an error, as the program sends them.
export interface Coded {
  code: string;
  args?: Readonly<Record<string, CodedArg>> | null;
}
export type CodedArg = string | number | Coded;

// A failed call of the program: its text (Russian) with its code.
export class AppError extends Error {
  readonly code: string;
  readonly args: Readonly<Record<string, CodedArg>>;
  constructor(text: string, coded: Coded) {
    super(text);
    this.name = 'AppError';
    this.code = coded.code;
    this.args = coded.args ?? {};
  }
}

function isCoded(v: unknown): v is Coded {
  return typeof v === 'object' && v !== null && typeof (v as { code?: unknown }).code === 'string' && (v as Coded).code !== '';
}

// The code of an error value: an AppError or {code, args}, or a row or detail with `errorCode`.
function codeOf(e: unknown): Coded | null {
  if (isCoded(e)) return e;
  if (typeof e === 'object' && e !== null) {
    const r = e as { errorCode?: unknown; errorArgs?: unknown };
    if (typeof r.errorCode === 'string' && r.errorCode !== '') {
      const args = typeof r.errorArgs === 'object' && r.errorArgs !== null ? (r.errorArgs as Record<string, CodedArg>) : {};
      return { code: r.errorCode, args };
    }
  }
  return null;
}

// The dictionary text of a code, its placeholders filled; null when the dictionary lacks it.
function render(c: Coded): string | null {
  const text = t(c.code);
  if (text === c.code) return null;
  const vars: Record<string, string> = {};
  for (const [name, v] of Object.entries(c.args ?? {})) {
    vars[name] = isCoded(v) ? (render(v) ?? '') : String(v);
  }
  return t(c.code, vars);
}

// How many times the texts were read by their opening words (for the tests).
export let prefixReads = 0;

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
  {
    head: 'нет данных от сервера ',
    key: 'err.stall',
    // The engine wrote the time as "30s" or "300ms".
    rest: (r) => {
      const m = /^(\d+)(ms|s)$/.exec(r);
      if (!m) return null;
      return { seconds: m[2] === 'ms' ? String(Number(m[1]) / 1000) : (m[1] ?? '') };
    },
  },
  { head: 'соединение закрыто сервером раньше времени', key: 'err.closed' },
  { head: 'сервер больше не поддерживает докачку', key: 'err.noResume' },
  { head: 'сервер вернул не тот участок файла', key: 'err.badRange' },
  { head: 'файл скачан не полностью', key: 'err.incomplete' },
  { head: 'ошибка записи на диск: ', key: 'err.write', rest: any('text') },
  { head: 'не удалось создать папку: ', key: 'err.mkdir', rest: any('text') },
  { head: 'не удалось открыть файл: ', key: 'err.open', rest: any('text') },
  { head: 'не удалось переименовать файл: ', key: 'err.rename', rest: any('text') },
  { head: 'неверная ссылка', key: 'err.badUrl' },
  { head: 'поддерживаются ссылки http, https и magnet', key: 'err.scheme' },
  { head: 'этот торрент уже есть в списке: ', key: 'err.dupTorrent', rest: any('name') },
  { head: 'это не торрент-файл', key: 'err.notTorrent' },
  { head: 'повреждённый торрент-файл', key: 'err.badTorrent' },
  { head: 'не найден торрент-файл', key: 'err.noTorrentFile', rest: (r) => ({ text: r.replace(/^: /, '') }) },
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
  prefixReads++;
  for (const r of RULES) {
    if (!line.startsWith(r.head)) continue;
    if (!r.rest) return t(r.key);
    const vars = r.rest(line.slice(r.head.length));
    if (!vars) continue;
    // A wrapped text may be one of the program's own: "ошибка сети: нет данных от сервера 30s".
    if (vars['text']) vars['text'] = match(vars['text']) ?? vars['text'];
    return t(r.key, vars);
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

// The text of an error value in the current language: an error with its code (an AppError, a
// {code, args} record, a row or detail with `errorCode`), else its text (an Error, a text, a row's
// `error`) read by its opening words.
export function translateError(e: unknown): string {
  const coded = codeOf(e);
  if (coded) {
    const shown = render(coded);
    if (shown !== null) return shown;
  }
  let text: string;
  if (e instanceof Error) text = e.message;
  else if (e == null) text = '';
  else if (typeof e === 'object') text = typeof (e as { error?: unknown }).error === 'string' ? (e as { error: string }).error : '';
  else text = String(e);
  text = text.replace(/^Error:\s*/, '');
  if (lang() === 'ru') return text;
  return text.split('\n').map(translateLine).join('\n');
}
