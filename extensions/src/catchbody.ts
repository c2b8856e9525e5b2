// The record handed to the program's "/add" route, and the pieces it is built from.

import type { BrowserKey } from './browserkey.ts';

/** A caught download in the program's wire format; keys and their order are the program's. */
export interface Catch {
  url: string;
  filename: string;
  referrer: string;
  cookies: string;
  userAgent: string;
  fileSize: number;
  mime: string;
  browser: BrowserKey;
  force: boolean;
  headers: Array<[string, string]>;
  method: string;
  /** Request body in standard, padded Base64. */
  body: string;
}

export interface CatchInput {
  url: string;
  filename?: string;
  referrer?: string;
  cookies?: string;
  userAgent: string;
  /** Sizes as the browser reports them; the first one above zero is taken. */
  sizes?: readonly number[];
  mime?: string;
  browser: BrowserKey;
  force?: boolean;
  method?: string;
  headers?: ReadonlyArray<readonly [string, string]>;
  body?: Uint8Array | null;
}

export interface CookieLike {
  name: string;
  value: string;
}

/** A Cookie header value: "name=value" pairs joined by "; ", nameless cookies as their value. */
export function cookieHeader(cookies: readonly CookieLike[]): string {
  return cookies.map((c) => (c.name === '' ? c.value : `${c.name}=${c.value}`)).join('; ');
}

// Headers the program sets itself from other fields, that belong to one connection, or that
// describe the browser's own fetch (fetch metadata, client hints, conditional and range requests).
const ownHeaders = new Set([
  'accept-encoding',
  'connection',
  'content-length',
  'cookie',
  'expect',
  'host',
  'if-match',
  'if-modified-since',
  'if-none-match',
  'if-range',
  'if-unmodified-since',
  'keep-alive',
  'priority',
  'range',
  'referer',
  'te',
  'trailer',
  'transfer-encoding',
  'upgrade',
  'upgrade-insecure-requests',
  'user-agent',
]);

/** The request headers worth replaying, in their order, with names as the browser wrote them. */
export function replayHeaders(
  headers: ReadonlyArray<readonly [string, string]>,
): Array<[string, string]> {
  const out: Array<[string, string]> = [];
  for (const [name, value] of headers) {
    const lower = name.toLowerCase();
    if (ownHeaders.has(lower) || lower.startsWith('sec-') || lower.startsWith('proxy-')) continue;
    out.push([name, value]);
  }
  return out;
}

/** Standard, padded Base64 of the bytes. */
export function toBase64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

export function buildCatch(input: CatchInput): Catch {
  const size = (input.sizes ?? []).find((n) => Number.isFinite(n) && n > 0) ?? 0;
  const method = (input.method ?? '').trim().toUpperCase() || 'GET';
  return {
    url: input.url,
    filename: input.filename ?? '',
    referrer: input.referrer ?? '',
    cookies: input.cookies ?? '',
    userAgent: input.userAgent,
    fileSize: Math.trunc(size),
    mime: input.mime ?? '',
    browser: input.browser,
    force: input.force ?? false,
    headers: replayHeaders(input.headers ?? []),
    method,
    body: input.body && input.body.length > 0 ? toBase64(input.body) : '',
  };
}
