// What the program's answers mean to the extension.

import type { CatchSettings } from './rules.ts';

export const appName = 'Ostrel Download Manager';

/** A ping answered by the program: its version and catching settings. */
export interface PingReply extends CatchSettings {
  version: string;
}

/**
 * The ping reply read from a response, or null when the answer is not the program's (another
 * server on the port, an error page, a refused origin).
 */
export function readPing(status: number, body: unknown): PingReply | null {
  if (status !== 200 || typeof body !== 'object' || body === null) return null;
  const b = body as Record<string, unknown>;
  if (b['app'] !== appName) return null;
  const minSize = Number(b['minSizeKB']);
  return {
    version: typeof b['version'] === 'string' ? b['version'] : '',
    intercept: b['intercept'] === true,
    minSizeKB: Number.isFinite(minSize) && minSize > 0 ? minSize : 0,
    skipExts: typeof b['skipExts'] === 'string' ? b['skipExts'] : '',
  };
}

/**
 * How a hand-over ended:
 * - accepted: the download is the program's now;
 * - fallback: the program wants the browser to download it;
 * - failed: the program refused it with a message for the user;
 * - unreachable: no answer of the program (not running, time-out, not its reply).
 */
export type AddOutcome =
  | { kind: 'accepted' }
  | { kind: 'fallback'; message: string }
  | { kind: 'failed'; message: string }
  | { kind: 'unreachable'; message: string };

export function readAdd(status: number, body: unknown): AddOutcome {
  if (status !== 200 || typeof body !== 'object' || body === null) {
    return { kind: 'unreachable', message: `HTTP ${status}` };
  }
  const b = body as Record<string, unknown>;
  if (b['ok'] === true) return { kind: 'accepted' };
  if (b['ok'] !== false) return { kind: 'unreachable', message: 'unexpected reply' };
  const message = typeof b['error'] === 'string' ? b['error'] : '';
  return b['fallback'] === true ? { kind: 'fallback', message } : { kind: 'failed', message };
}
