// A stand-in for the program's loopback bridge: answers /ping and /add as the program does,
// keeps every request it got and answers hand-overs as the test tells it.

import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface Received {
  path: string;
  query: URLSearchParams;
  method: string;
  origin: string;
  contentType: string;
  body: string;
}

export type AddAnswer =
  | { ok: true }
  | { ok: false; fallback: boolean; error: string };

export interface FakeBridge {
  port: number;
  settings: { intercept: boolean; minSizeKB: number; skipExts: string };
  answer: AddAnswer;
  pings: Received[];
  adds: Received[];
  /** Resolves with the next hand-over after `count` ones were received, or fails after `ms`. */
  waitForAdd(count: number, ms: number): Promise<Received>;
  close(): Promise<void>;
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

export async function startFakeBridge(port = 0): Promise<FakeBridge> {
  const waiters: Array<() => void> = [];
  const bridge: FakeBridge = {
    port: 0,
    settings: { intercept: true, minSizeKB: 0, skipExts: '' },
    answer: { ok: true },
    pings: [],
    adds: [],
    waitForAdd(count, ms) {
      return new Promise((resolve, reject) => {
        const check = (): boolean => {
          const got = bridge.adds[count];
          if (got) resolve(got);
          return got !== undefined;
        };
        if (check()) return;
        const timer = setTimeout(() => reject(new Error(`no hand-over #${count + 1} in ${ms} ms`)), ms);
        waiters.push(() => {
          if (check()) clearTimeout(timer);
        });
      });
    },
    close() {
      return new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      });
    },
  };

  const server: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const origin = req.headers.origin ?? '';
    const headers: Record<string, string> = {};
    if (origin !== '') {
      if (!origin.startsWith('chrome-extension://') && !origin.startsWith('moz-extension://')) {
        res.writeHead(403, { 'Content-Type': 'text/plain; charset=utf-8' }).end('forbidden\n');
        return;
      }
      Object.assign(headers, {
        'Access-Control-Allow-Origin': origin,
        'Access-Control-Allow-Methods': 'GET, POST',
        'Access-Control-Allow-Headers': 'Content-Type',
        Vary: 'Origin',
      });
    }
    if (req.method === 'OPTIONS') {
      res.writeHead(204, headers).end();
      return;
    }
    const got: Received = {
      path: url.pathname,
      query: url.searchParams,
      method: req.method ?? '',
      origin,
      contentType: req.headers['content-type'] ?? '',
      body: await readBody(req),
    };
    const json = (value: unknown): void => {
      res.writeHead(200, { ...headers, 'Content-Type': 'application/json; charset=utf-8' });
      res.end(JSON.stringify(value) + '\n');
    };
    if (url.pathname === '/ping') {
      bridge.pings.push(got);
      json({ app: 'Ostrel Download Manager', version: '0.1.0-test', ...bridge.settings });
    } else if (url.pathname === '/add') {
      if (got.method !== 'POST' || !got.contentType.startsWith('application/json')) {
        res.writeHead(400, { ...headers, 'Content-Type': 'text/plain; charset=utf-8' });
        res.end('POST application/json\n');
        return;
      }
      bridge.adds.push(got);
      json(bridge.answer);
      for (const w of waiters.splice(0)) w();
    } else {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('404 page not found\n');
    }
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve());
  });
  bridge.port = (server.address() as AddressInfo).port;
  return bridge;
}
