// A file server on the loopback for the program to download from: GET and HEAD of /files/NAME
// with byte ranges, each file of random bytes of the size named in the query (?size=N, default
// 4 MiB), sent at about `rate` bytes a second per connection so that a test sees progress.
// /busy/NAME always answers 503 (a server that turns the program away for now); /silent/NAME
// sends the headers of 1 MiB and then nothing (a server that falls silent); anything else is 404.

import { randomBytes } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface Files {
  origin: string;
  /** The bytes served for a path (the same on every request); `size` makes them first. */
  content(path: string, size?: number): Buffer;
  close(): Promise<void>;
}

export async function startFiles(rate = 1 << 20): Promise<Files> {
  const contents = new Map<string, Buffer>();
  const content = (path: string, size = 4 << 20): Buffer => {
    let c = contents.get(path);
    if (!c) {
      c = randomBytes(size);
      contents.set(path, c);
    }
    return c;
  };
  const server: Server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://x');
    if (url.pathname.startsWith('/busy/')) {
      res.writeHead(503, { 'Content-Type': 'text/plain' }).end('busy');
      return;
    }
    if (url.pathname.startsWith('/silent/')) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': 1 << 20 });
      if (req.method === 'HEAD') res.end();
      else res.flushHeaders();
      return;
    }
    if (!url.pathname.startsWith('/files/')) {
      res.writeHead(404).end();
      return;
    }
    const body = content(url.pathname, Number(url.searchParams.get('size') ?? 4 << 20));
    let start = 0;
    let end = body.length - 1;
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '');
    const headers: Record<string, string | number> = {
      'Content-Type': 'application/octet-stream',
      'Accept-Ranges': 'bytes',
    };
    let status = 200;
    if (range) {
      start = Number(range[1]);
      if (range[2]) end = Math.min(end, Number(range[2]));
      if (start > end) {
        res.writeHead(416, { 'Content-Range': `bytes */${body.length}` }).end();
        return;
      }
      status = 206;
      headers['Content-Range'] = `bytes ${start}-${end}/${body.length}`;
    }
    headers['Content-Length'] = end - start + 1;
    res.writeHead(status, headers);
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    let at = start;
    const chunk = Math.max(1024, Math.floor(rate / 10));
    const timer = setInterval(() => {
      if (res.destroyed) {
        clearInterval(timer);
        return;
      }
      const next = Math.min(end + 1, at + chunk);
      res.write(body.subarray(at, next));
      at = next;
      if (at > end) {
        clearInterval(timer);
        res.end();
      }
    }, 100);
    res.on('close', () => clearInterval(timer));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    content: (path, size) => content(path.replace(/\?.*/, ''), size),
    close: () =>
      new Promise((r) => {
        server.closeAllConnections();
        server.close(() => r());
      }),
  };
}
