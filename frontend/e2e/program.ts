// Runs the real program, `ostreldm --headless --web=0`, with its settings, list and download
// folder in a temporary folder, and reads the address of its pages from what it prints. It can
// be ended and run again on the same folders and port, as a user restarts it.

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { until } from './until.ts';

/** Path of the ostreldm executable; the page tests are skipped without it. */
export const programPath = process.env['OSTRELDM'] || undefined;

export interface Program {
  /** The address printed by the program's last run, token included: "http://127.0.0.1:P/#token=T". */
  readonly address: string;
  readonly origin: string;
  readonly token: string;
  downloadDir: string;
  /** The folder of its settings and its list (downloads.json). */
  readonly dataDir: string;
  /** The program's config.json as it is on disk now. */
  config(): Record<string, unknown>;
  /** A bound method over HTTP with the token, as a page calls it; the parsed JSON answer. */
  call(method: string, args?: unknown[]): Promise<{ status: number; body: { result?: unknown; error?: string } }>;
  output(): string;
  /** Ends the program (SIGTERM) and keeps its folders; its exit status. */
  halt(): Promise<number | null>;
  /** Runs the program again after `halt`, with the same folders and the same port of its pages;
   * `address` is what this run printed. */
  start(): Promise<void>;
  /** Ends the program and removes its folders; the exit status of the run that was going. */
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

  // One run of the program in `home`; `web` is the port of its pages, 0 for a free one.
  const launch = async (web: number) => {
    const proc = spawn(executable, ['--headless', `--web=${web}`], {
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
    const end = async (): Promise<number | null> => {
      if (exit === undefined) {
        proc.kill('SIGTERM');
        const killer = setTimeout(() => proc.kill('SIGKILL'), 15_000);
        await exited;
        clearTimeout(killer);
      }
      process.off('exit', killAtExit);
      return exit ?? null;
    };
    try {
      const address = await until('the address of the pages', 20_000, () => {
        if (exit !== undefined) throw new Error(`the program ended (${exit}) at start\n${output()}`);
        return /http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{32}/.exec(err)?.[0];
      });
      return { address, output, end };
    } catch (e) {
      await end();
      throw e;
    }
  };

  let run: Awaited<ReturnType<typeof launch>>;
  try {
    run = await launch(0);
  } catch (e) {
    rmSync(home, { recursive: true, force: true });
    throw e;
  }
  let running = true;
  const parts = () => {
    const origin = run.address.slice(0, run.address.indexOf('/#'));
    return { origin, token: run.address.slice(run.address.indexOf('#token=') + 7) };
  };
  const program: Program = {
    get address() {
      return run.address;
    },
    get origin() {
      return parts().origin;
    },
    get token() {
      return parts().token;
    },
    downloadDir,
    dataDir: settings,
    config: () => JSON.parse(readFileSync(configFile, 'utf8')) as Record<string, unknown>,
    call: async (method, args = []) => {
      const res = await fetch(`${program.origin}/api/call/${method}`, {
        method: 'POST',
        headers: { 'X-Ostrel-Token': program.token, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      return { status: res.status, body: (await res.json()) as { result?: unknown; error?: string } };
    },
    output: () => run.output(),
    halt: async () => {
      running = false;
      return run.end();
    },
    start: async () => {
      if (running) throw new Error('the program runs already');
      run = await launch(Number(new URL(program.origin).port));
      running = true;
    },
    stop: async () => {
      const code = running ? await run.end() : null;
      running = false;
      rmSync(home, { recursive: true, force: true });
      return code;
    },
  };
  return program;
}
