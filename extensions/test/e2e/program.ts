// Runs the real program, `ostreldm --headless`, with its settings and list in a temporary
// folder: downloads go to its "dl" folder and the bridge listens on the given port.

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { until } from './until.ts';

/** Path of the ostreldm executable, or undefined when the program tests are not wanted. */
export const programPath = process.env['OSTRELDM'] || undefined;

export interface Program {
  port: number;
  /** The download folder of the program. */
  downloadDir: string;
  /** Lines printed on the standard output so far. */
  lines: string[];
  /** Resolves with the first output line starting with `prefix`; fails after `ms` or when the program ends. */
  waitForLine(prefix: string, ms: number): Promise<string>;
  /** Everything printed so far, for failure messages. */
  output(): string;
  /** Ends the program (SIGTERM, SIGKILL after 15 s) and removes its folder; its exit code, null when killed. */
  stop(): Promise<number | null>;
}

/** Binds `port` (0: any) on the loopback and lets it go again: a port nothing listens on right now. */
export function freePort(port = 0): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', (e) => reject(new Error(`port ${port} on 127.0.0.1 is taken: ${e.message}`)));
    s.listen(port, '127.0.0.1', () => {
      const { port } = s.address() as { port: number };
      s.close(() => resolve(port));
    });
  });
}

async function answersPing(port: number): Promise<boolean> {
  try {
    const res = await fetch(`http://127.0.0.1:${port}/ping`, { signal: AbortSignal.timeout(1000) });
    const body = (await res.json()) as { app?: unknown };
    return body.app === 'Ostrel Download Manager';
  } catch {
    return false;
  }
}

export async function startProgram(executable: string, port: number): Promise<Program> {
  // Another server on the port would answer in the program's stead.
  await freePort(port);
  const home = mkdtempSync(join(tmpdir(), 'ostrel-program-e2e-'));
  const downloadDir = join(home, 'dl');
  const settings = join(home, 'cfg', 'Ostrel Download Manager');
  mkdirSync(downloadDir);
  mkdirSync(settings, { recursive: true });
  mkdirSync(join(home, 'data'));
  writeFileSync(join(settings, 'config.json'), JSON.stringify({ downloadDir, bridgePort: port, notify: false }));

  const proc = spawn(executable, ['--headless'], {
    env: { ...process.env, XDG_CONFIG_HOME: join(home, 'cfg'), XDG_DATA_HOME: join(home, 'data') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const lines: string[] = [];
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
  proc.stdout.on('data', (c: Buffer) => {
    out += c.toString();
    const parts = out.split('\n');
    out = parts.pop() ?? '';
    lines.push(...parts);
  });
  proc.stderr.on('data', (c: Buffer) => {
    err += c.toString();
  });
  // Last resort when the test process ends without stopping the program.
  const killAtExit = (): void => {
    if (exit === undefined) proc.kill('SIGKILL');
  };
  process.on('exit', killAtExit);
  const output = (): string => `stdout:\n${[...lines, out].join('\n')}\nstderr:\n${err}`;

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

  const program: Program = {
    port,
    downloadDir,
    lines,
    output,
    stop,
    waitForLine: (prefix, ms) =>
      until(`a line "${prefix}..." from the program`, ms, () => {
        const line = lines.find((l) => l.startsWith(prefix));
        if (line !== undefined) return line;
        if (exit !== undefined) throw new Error(`the program ended (${exit}) before printing "${prefix}"\n${output()}`);
        return undefined;
      }),
  };
  try {
    await until('the program to serve its bridge', 20_000, async () => {
      if (exit !== undefined) throw new Error(`the program ended (${exit}) at start\n${output()}`);
      if (err.includes('is busy')) throw new Error(`the bridge port ${port} is taken\n${output()}`);
      return (await answersPing(port)) ? true : undefined;
    });
  } catch (e) {
    await stop();
    throw e;
  }
  return program;
}
