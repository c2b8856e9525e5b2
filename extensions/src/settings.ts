// The extension's own settings, kept in the browser's extension storage.

import { ext } from './api.ts';

// A build may set another default (OSTREL_EXTENSION_PORT at build time: the tests' own builds).
declare const OSTREL_DEFAULT_PORT: number | undefined;
export const defaultPort: number = typeof OSTREL_DEFAULT_PORT === 'number' ? OSTREL_DEFAULT_PORT : 47821;

/** The port as a whole number from 1 to 65535, or null when the value is not one. */
export function validPort(value: unknown): number | null {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isInteger(n) && n >= 1 && n <= 65535 ? n : null;
}

/** The program's bridge port: the stored one, else the default. */
export async function getPort(): Promise<number> {
  try {
    const got = await ext.storage.local.get('port');
    return validPort(got['port']) ?? defaultPort;
  } catch {
    return defaultPort;
  }
}

export async function setPort(port: number): Promise<void> {
  await ext.storage.local.set({ port });
}
