// Runs the real program, `ostreldm --headless --web=0`, with its settings, list and download
// folder in a temporary folder, and reads the address of its pages from what it prints.

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { until } from './until.ts';

/** Path of the ostreldm executable; the page tests are skipped without it. */
export const programPath = process.env['OSTRELDM'] || undefined;

export interface Program {
  /** The address printed by the program, token included: "http://127.0.0.1:P/#token=T". */
  address: string;
  origin: string;
  token: string;
  downloadDir: string;
  /** The program's config.json as it is on disk now. */
  config(): Record<string, unknown>;
  /** A bound method over HTTP with the token, as a page calls it; the parsed JSON answer. */
  call(method: string, args?: unknown[]): Promise<{ status: number; body: { result?: unknown; error?: string } }>;
  output(): string;
  stop(): Promise<number | null>;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address() as { port: number };
      s.close(() => resolve(port));
    });
  });
}

export async function startProgram(executable: string, config: Record<string, unknown> = {}): Promise<Program> {
  const home = mkdtempSync(join(tmpdir(), 'ostrel-pages-e2e-'));
  const downloadDir = join(home, 'dl');
  const settings = join(home, 'cfg', 'Ostrel Download Manager');
  mkdirSync(downloadDir);
  mkdirSync(settings, { recursive: true });
  mkdirSync(join(home, 'data'));
  mkdirSync(join(home, 'run'), { mode: 0o700 });
  const configFile = join(settings, 'config.json');
  writeFileSync(
    configFile,
    JSON.stringify({ downloadDir, bridgePort: await freePort(), notify: false, lang: 'en', ...config }),
  );

  const proc = spawn(executable, ['--headless', '--web=0'], {
    env: {
      ...process.env,
      XDG_CONFIG_HOME: join(home, 'cfg'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_RUNTIME_DIR: join(home, 'run'),
      LANGUAGE: 'en',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  let exit: number | null | undefined;
  const exited = new Promise<void>((resolve) => {
    proc.on('exit', (code) => {
      exit = code;
      resolve();
    });
    proc.on('error', (e) => {
      err += `${e.message}\n`;
      exit = null;
      resolve();
    });
  });
  proc.stdout.on('data', (c: Buffer) => (out += c.toString()));
  proc.stderr.on('data', (c: Buffer) => (err += c.toString()));
  const killAtExit = (): void => {
    if (exit === undefined) proc.kill('SIGKILL');
  };
  process.on('exit', killAtExit);
  const output = (): string => `stdout:\n${out}\nstderr:\n${err}`;
  const stop = async (): Promise<number | null> => {
    if (exit === undefined) {
      proc.kill('SIGTERM');
      const killer = setTimeout(() => proc.kill('SIGKILL'), 15_000);
      await exited;
      clearTimeout(killer);
    }
    process.off('exit', killAtExit);
    rmSync(home, { recursive: true, force: true });
    return exit ?? null;
  };

  let address: string;
  try {
    address = await until('the address of the pages', 20_000, () => {
      if (exit !== undefined) throw new Error(`the program ended (${exit}) at start\n${output()}`);
      return /http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{32}/.exec(err)?.[0];
    });
  } catch (e) {
    await stop();
    throw e;
  }
  const origin = address.slice(0, address.indexOf('/#'));
  const token = address.slice(address.indexOf('#token=') + 7);
  return {
    address,
    origin,
    token,
    downloadDir,
    config: () => JSON.parse(readFileSync(configFile, 'utf8')) as Record<string, unknown>,
    call: async (method, args = []) => {
      const res = await fetch(`${origin}/api/call/${method}`, {
        method: 'POST',
        headers: { 'X-Ostrel-Token': token, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      return { status: res.status, body: (await res.json()) as { result?: unknown; error?: string } };
    },
    output,
    stop,
  };
}
