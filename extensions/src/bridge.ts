// Client of the program's loopback bridge.

import type { BrowserKey } from './browserkey.ts';
import type { Catch } from './catchbody.ts';
import { readAdd, readPing, type AddOutcome, type PingReply } from './reply.ts';

/** Time allowed for a ping; the program answers it at once. */
export const pingTimeoutMs = 3_000;
/**
 * Time allowed for a hand-over: the program waits up to 15 s for the server's first answer, and
 * a Chromium service worker left idle for 30 s is ended.
 */
export const addTimeoutMs = 25_000;

function base(port: number): string {
  return `http://127.0.0.1:${port}`;
}

async function request(
  url: string,
  init: RequestInit,
  timeoutMs: number,
): Promise<{ status: number; body: unknown }> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const res = await fetch(url, { ...init, cache: 'no-store', signal: abort.signal });
    const text = await res.text();
    let body: unknown = null;
    try {
      body = JSON.parse(text);
    } catch {
      body = null;
    }
    return { status: res.status, body };
  } finally {
    clearTimeout(timer);
  }
}

/** The program's settings, or null when it does not answer on the port. */
export async function ping(port: number, browser: BrowserKey): Promise<PingReply | null> {
  try {
    const r = await request(
      `${base(port)}/ping?browser=${encodeURIComponent(browser)}`,
      { method: 'GET' },
      pingTimeoutMs,
    );
    return readPing(r.status, r.body);
  } catch {
    return null;
  }
}

/** Hands one download to the program. */
export async function add(port: number, c: Catch): Promise<AddOutcome> {
  try {
    const r = await request(
      `${base(port)}/add`,
      {
        method: 'POST',
        headers: { 'Content-Type': 'application/json; charset=utf-8' },
        body: JSON.stringify(c),
      },
      addTimeoutMs,
    );
    return readAdd(r.status, r.body);
  } catch (e) {
    return { kind: 'unreachable', message: e instanceof Error ? e.message : String(e) };
  }
}
