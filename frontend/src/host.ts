// How the page reaches the program: the desktop WebKit message handler, the HTTP transport of a
// browser tab served by `ostreldm --headless --web`, or nothing. Decided once, on first use.
//
// Every call returns a promise. Without a host, or when the host lacks the method, a call fails
// with "нет связи с программой"; a reply carrying `{error}` fails with that text, as an AppError
// (errors.ts) when `errorCode` and `errorArgs` come beside it. Event handlers
// run on the page's one thread, in the order they subscribed.
//
// The link to the program (`link`, `onLink`): the desktop window always has it. A browser tab
// loses it when the program stops, and gets it back by itself when the program answers again
// (eventstream.ts); a tab whose token the program refuses, or that has none, is "refused" and
// stays so. Calls of a refused page fail with the no-connection text.

import { AppError, type CodedArg } from './errors.ts';
import { followEvents, type Link } from './eventstream.ts';

export type { Link } from './eventstream.ts';
export type Where = 'desktop' | 'tab' | 'none';
export type Handler = (payload: unknown) => void;
export type Edge = 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';

export const NO_APP = 'нет связи с программой';
const TOKEN_KEY = 'ostreldm.token';

interface WebKitHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ostrel?: WebKitHandler } };
    __ostrelEvent?: (name: string, payload: unknown) => void;
    __ostrelEarly?: Map<string, Promise<Response>>;
  }
}

let decided: Where | undefined;
let token = '';
const handlers = new Map<string, Set<Handler>>();
let streaming = false;
let linkState: Link = 'up';
const linkHandlers = new Set<(s: Link) => void>();
// Ends the wait before the next try to reach the program, when one is running.
let wake: (() => void) | null = null;

function desktopHandler(): WebKitHandler | undefined {
  return typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.ostrel;
}

// Takes the token out of the address (`#token=…`) into the session store.
export function takeToken(): string {
  try {
    const m = /^#token=([^&]+)/.exec(location.hash);
    if (m?.[1]) {
      sessionStorage.setItem(TOKEN_KEY, decodeURIComponent(m[1]));
      history.replaceState(null, '', location.pathname + location.search);
    }
    return sessionStorage.getItem(TOKEN_KEY) ?? '';
  } catch {
    return '';
  }
}

export function where(): Where {
  if (decided) return decided;
  if (desktopHandler()) {
    decided = 'desktop';
    window.__ostrelEvent = dispatch;
  } else if (typeof location !== 'undefined' && /^https?:$/.test(location.protocol)) {
    // A page served by the program; without a token it is refused at once.
    token = takeToken();
    decided = 'tab';
    if (!token) linkState = 'refused';
  } else {
    decided = 'none';
  }
  return decided;
}

function dispatch(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h(payload);
    } catch (e) {
      queueMicrotask(() => {
        throw e;
      });
    }
  }
}

export interface Failure {
  error?: unknown;
  errorCode?: unknown;
  errorArgs?: unknown;
}

// The error of a failed call's reply: an AppError when it carries a code, else an Error.
export function replyError(f: Failure): Error {
  const text = typeof f.error === 'string' ? f.error : '';
  if (typeof f.errorCode === 'string' && f.errorCode !== '') {
    const args = typeof f.errorArgs === 'object' && f.errorArgs !== null ? (f.errorArgs as Record<string, CodedArg>) : {};
    return new AppError(text, { code: f.errorCode, args });
  }
  return new Error(text || NO_APP);
}

// The desktop's rejection: its text, or the JSON of a failure with a code ({"error": …}).
function desktopFailure(e: unknown): Error {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : String(e);
  if (text.startsWith('{"error":')) {
    try {
      return replyError(JSON.parse(text) as Failure);
    } catch {
      // Not ours after all: the text as it is.
    }
  }
  return new Error(text || NO_APP);
}

function setLink(s: Link): void {
  if (s === linkState || linkState === 'refused') return;
  linkState = s;
  for (const fn of [...linkHandlers]) {
    try {
      fn(s);
    } catch (e) {
      queueMicrotask(() => {
        throw e;
      });
    }
  }
}

// The state of the page's link to the program.
export function link(): Link {
  where();
  return linkState;
}

// Calls `fn` with every change of the link; returns the unsubscriber.
export function onLink(fn: (s: Link) => void): () => void {
  linkHandlers.add(fn);
  return () => {
    linkHandlers.delete(fn);
  };
}

// Tries to reach the program again at once instead of after the current wait.
export function reconnect(): void {
  wake?.();
}

// A call of a browser tab: one request.
export function tabRequest(method: string, args: unknown[], tabToken: string): Promise<Response> {
  return fetch(`/api/call/${encodeURIComponent(method)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Ostrel-Token': tabToken },
    body: JSON.stringify(args),
  });
}

// The first calls of a tab without arguments, started by the page document's early script
// before this module had loaded; each is taken once.
function early(method: string, args: unknown[]): Promise<Response> | undefined {
  const asked = args.length === 0 ? window.__ostrelEarly?.get(method) : undefined;
  if (asked) window.__ostrelEarly?.delete(method);
  return asked;
}

async function tabCall(method: string, args: unknown[]): Promise<unknown> {
  if (linkState === 'refused') throw new Error(NO_APP);
  let res: Response;
  try {
    res = await (early(method, args) ?? tabRequest(method, args, token));
  } catch {
    throw new Error(NO_APP);
  }
  if (res.status === 404) throw new Error(NO_APP);
  let reply: { result?: unknown } & Failure;
  try {
    reply = (await res.json()) as typeof reply;
  } catch {
    throw new Error(res.ok ? NO_APP : `HTTP ${res.status}`);
  }
  if (res.status === 403 && reply?.error === 'forbidden') {
    setLink('refused');
    throw new Error(NO_APP);
  }
  if (reply && typeof reply.error === 'string') throw replyError(reply);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return reply?.result ?? null;
}

// Calls a bound method of the program with positional arguments.
export async function call<T = unknown>(method: string, ...args: unknown[]): Promise<T> {
  switch (where()) {
    case 'desktop': {
      const h = desktopHandler();
      if (!h) throw new Error(NO_APP);
      try {
        return (await h.postMessage({ call: method, args })) as T;
      } catch (e) {
        throw desktopFailure(e);
      }
    }
    case 'tab':
      return (await tabCall(method, args)) as T;
    default:
      throw new Error(NO_APP);
  }
}

function readEvents(): Promise<void> {
  return followEvents({
    open: (signal) => fetch('/api/events', { headers: { 'X-Ostrel-Token': token }, signal }),
    sleep: (ms) =>
      new Promise<void>((resolve) => {
        const done = (): void => {
          clearTimeout(timer);
          wake = null;
          resolve();
        };
        const timer = setTimeout(done, ms);
        wake = done;
      }),
    event: dispatch,
    link: setLink,
  });
}

// Subscribes to a named event; returns the unsubscriber. Without a host, nothing is delivered.
export function on(event: string, handler: Handler): () => void {
  const w = where();
  if (w === 'none') return () => {};
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  if (w === 'tab' && !streaming && linkState !== 'refused') {
    streaming = true;
    void readEvents();
  }
  return () => {
    set.delete(handler);
  };
}

function op(name: string, extra: Record<string, unknown> = {}): Promise<unknown> {
  const h = where() === 'desktop' ? desktopHandler() : undefined;
  if (!h) return Promise.resolve(null);
  return h.postMessage({ op: name, ...extra }).catch(() => null);
}

export function ready(): void {
  void op('ready');
}
export function beginMove(): void {
  void op('beginMove');
}
export function beginResize(edge: Edge): void {
  void op('beginResize', { edge });
}
export function minimize(): void {
  void op('minimize');
}
export function toggleMaximize(): void {
  void op('toggleMaximize');
}
export function setTitle(title: string): void {
  if (where() === 'desktop') void op('setTitle', { title });
  else document.title = title;
}

// The clipboard's text; empty on any failure.
export async function clipboardRead(): Promise<string> {
  try {
    if (where() === 'desktop') {
      const v = await op('clipboardRead');
      return typeof v === 'string' ? v : '';
    }
    return await navigator.clipboard.readText();
  } catch {
    return '';
  }
}

export async function clipboardWrite(text: string): Promise<void> {
  try {
    if (where() === 'desktop') await op('clipboardWrite', { text });
    else await navigator.clipboard.writeText(text);
  } catch {
    // Nothing to report: the caller's confirmation is the only feedback.
  }
}

// Files dropped onto the window, as full paths (desktop only).
export function onFiles(handler: (paths: string[]) => void): () => void {
  return on('files', (p) => {
    if (Array.isArray(p)) handler(p.filter((x): x is string => typeof x === 'string'));
  });
}
