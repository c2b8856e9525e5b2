// A small web site on the loopback: a page with download links and a form whose answer is a
// file, each file sent as an attachment.
//
// - /files/NAME: 256 KiB, whole answers only.
// - /big/NAME: 3 MiB of random bytes, with byte ranges, for a download the program takes over.
// - /browser-only/NAME: 1 MiB of random bytes, with byte ranges, but 404 to the program, so the
//   program gives the download back to the browser. The program is told apart by what it always
//   sends and browsers never do: "Accept-Encoding: identity" without fetch metadata. The
//   browser's first request gets 64 KiB at once and the rest only once the program has asked
//   (at most 10 s later), like a large file; with "?at-once" it gets the whole file at once.

import { randomBytes } from 'node:crypto';
import {
  createServer,
  type IncomingHttpHeaders,
  type IncomingMessage,
  type Server,
  type ServerResponse,
} from 'node:http';
import type { AddressInfo } from 'node:net';
import parseRange from 'range-parser';

export interface Site {
  origin: string;
  /** How many times each path was requested. */
  hits: Map<string, number>;
  /** Every request, in order of arrival, with its answer's status once answered (else 0). */
  requests: Array<{ path: string; headers: IncomingHttpHeaders; status: number }>;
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
<a id="big" href="/big/archive.bin">archive</a>
<a id="browser-only" href="/browser-only/kept.bin">kept</a>
<a id="browser-only-at-once" href="/browser-only/small.bin?at-once">small</a>
<form id="export" method="post" action="/export">
  <input name="q" value="1"><input name="name" value="a b">
  <button id="send" type="submit">export</button>
</form>
</body></html>`;

/** Whether a request comes from the download program rather than from a browser. */
export function fromProgram(headers: IncomingHttpHeaders): boolean {
  return headers['accept-encoding'] === 'identity' && headers['sec-fetch-mode'] === undefined;
}

const lastModified = 'Mon, 01 Jan 2024 00:00:00 GMT';
const etag = (name: string, body: Buffer): string => `"${name}-${body.length}"`;

/** Sends `body` as an attachment, honouring a single byte range. */
function sendRanged(req: IncomingMessage, res: ServerResponse, body: Buffer, name: string): void {
  const headers: Record<string, string> = {
    'Content-Type': 'application/octet-stream',
    'Content-Disposition': `attachment; filename="${name}"`,
    'Accept-Ranges': 'bytes',
    'Last-Modified': lastModified,
    ETag: etag(name, body),
  };
  const range = req.headers.range;
  const ranges = range === undefined ? undefined : parseRange(body.length, range, { combine: true });
  if (ranges === -1) {
    res.writeHead(416, { ...headers, 'Content-Range': `bytes */${body.length}` }).end();
    return;
  }
  if (ranges === undefined || ranges === -2 || ranges.type !== 'bytes' || ranges.length !== 1) {
    res.writeHead(200, { ...headers, 'Content-Length': String(body.length) }).end(body);
    return;
  }
  const { start, end } = ranges[0]!;
  res.writeHead(206, {
    ...headers,
    'Content-Length': String(end - start + 1),
    'Content-Range': `bytes ${start}-${end}/${body.length}`,
  });
  res.end(body.subarray(start, end + 1));
}

export async function startSite(): Promise<Site> {
  const hits = new Map<string, number>();
  const requests: Site['requests'] = [];
  const posts: string[] = [];
  const random = new Map<string, Buffer>();
  const programAsked: Array<() => void> = [];
  const asked = new Set<string>();
  const content = (path: string): Buffer => {
    const size = path.startsWith('/big/') ? 3 << 20 : path.startsWith('/browser-only/') ? 1 << 20 : 0;
    if (size > 0) {
      let bytes = random.get(path);
      if (!bytes) random.set(path, (bytes = randomBytes(size)));
      return bytes;
    }
    const seed = Buffer.from(path);
    const out = Buffer.alloc(256 * 1024);
    for (let i = 0; i < out.length; i++) out[i] = (seed[i % seed.length]! + i) & 0xff;
    return out;
  };
  const server: Server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    hits.set(url.pathname, (hits.get(url.pathname) ?? 0) + 1);
    const logged = { path: url.pathname, headers: req.headers, status: 0 };
    requests.push(logged);
    res.on('close', () => (logged.status = res.statusCode));
    const name = url.pathname.slice(url.pathname.lastIndexOf('/') + 1);
    if (url.pathname === '/') {
      res.writeHead(200, {
        'Content-Type': 'text/html; charset=utf-8',
        'Set-Cookie': 'sid=s3cret; Path=/',
      });
      res.end(page);
    } else if (url.pathname.startsWith('/files/')) {
      const body = content(url.pathname);
      res.writeHead(200, {
        'Content-Type': 'application/octet-stream',
        'Content-Length': String(body.length),
        'Content-Disposition': `attachment; filename="${name}"`,
      });
      res.end(body);
    } else if (url.pathname.startsWith('/big/')) {
      sendRanged(req, res, content(url.pathname), name);
    } else if (url.pathname.startsWith('/browser-only/')) {
      if (fromProgram(req.headers)) {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not for download programs\n');
        asked.add(url.pathname);
        for (const w of programAsked.splice(0)) w();
      } else if (req.headers.range || url.searchParams.has('at-once') || asked.has(url.pathname)) {
        sendRanged(req, res, content(url.pathname), name);
      } else {
        // A large file on a real server takes a while: the browser's copy is not all there
        // before the program has been asked, so a browser that pauses it has something to resume.
        const body = content(url.pathname);
        const head = 64 * 1024;
        res.writeHead(200, {
          'Content-Type': 'application/octet-stream',
          'Content-Disposition': `attachment; filename="${name}"`,
          'Accept-Ranges': 'bytes',
          'Last-Modified': lastModified,
          ETag: etag(name, body),
          'Content-Length': String(body.length),
        });
        res.write(body.subarray(0, head));
        const rest = (): void => {
          clearTimeout(timer);
          if (!res.destroyed) res.end(body.subarray(head));
        };
        const timer = setTimeout(rest, 10_000).unref();
        programAsked.push(rest);
      }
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
    requests,
    posts,
    content,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
