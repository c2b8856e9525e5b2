// A small web site on the loopback: a page with download links and a form whose answer is a
// file, each file sent as an attachment.

import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface Site {
  origin: string;
  /** How many times each path was requested. */
  hits: Map<string, number>;
  /** Bodies of the form posts. */
  posts: string[];
  /** The bytes served for a file path. */
  content(path: string): Buffer;
  close(): Promise<void>;
}

const page = `<!doctype html><html><head><meta charset="utf-8"><title>files</title></head><body>
<a id="first" href="/files/report.bin">report</a>
<a id="second" href="/files/second.bin">second</a>
<a id="third" href="/files/third.bin">third</a>
<form id="export" method="post" action="/export">
  <input name="q" value="1"><input name="name" value="a b">
  <button id="send" type="submit">export</button>
</form>
</body></html>`;

export async function startSite(): Promise<Site> {
  const hits = new Map<string, number>();
  const posts: string[] = [];
  const content = (path: string): Buffer => {
    const seed = Buffer.from(path);
    const out = Buffer.alloc(256 * 1024);
    for (let i = 0; i < out.length; i++) out[i] = (seed[i % seed.length]! + i) & 0xff;
    return out;
  };
  const server: Server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    hits.set(url.pathname, (hits.get(url.pathname) ?? 0) + 1);
    if (url.pathname === '/') {
      res.writeHead(200, {
        'Content-Type': 'text/html; charset=utf-8',
        'Set-Cookie': 'sid=s3cret; Path=/',
      });
      res.end(page);
    } else if (url.pathname.startsWith('/files/')) {
      const body = content(url.pathname);
      const name = url.pathname.slice('/files/'.length);
      res.writeHead(200, {
        'Content-Type': 'application/octet-stream',
        'Content-Length': String(body.length),
        'Content-Disposition': `attachment; filename="${name}"`,
      });
      res.end(body);
    } else if (url.pathname === '/export' && req.method === 'POST') {
      const chunks: Buffer[] = [];
      req.on('data', (c: Buffer) => chunks.push(c));
      req.on('end', () => {
        posts.push(Buffer.concat(chunks).toString('utf8'));
        res.writeHead(200, {
          'Content-Type': 'text/csv',
          'Content-Disposition': 'attachment; filename="export.csv"',
        });
        res.end('a,b\n1,2\n');
      });
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', () => resolve()));
  const port = (server.address() as AddressInfo).port;
  return {
    origin: `http://127.0.0.1:${port}`,
    hits,
    posts,
    content,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
