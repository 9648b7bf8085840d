// What the browser tests share: bounded waits, the system chromium started
// and stopped the same way by each of them, and the mattes' offline harness.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

export const chromiumBin = process.env.QORFX_CHROMIUM || '/usr/bin/chromium';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls until fn() gives something truthy; every wait in these tests is bounded.
export async function until(what, fn, { timeout = 15000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  const seen = last instanceof Error ? last.message : JSON.stringify(last);
  throw new Error(`timed out after ${timeout} ms waiting for ${what} (last seen: ${seen})`);
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// Headless and unsandboxed (the tests run as root); `args` adds the test's own switches.
export async function launchChromium(args, options = {}) {
  if (!fs.existsSync(chromiumBin)) throw new Error(`no browser at ${chromiumBin}: run scripts/browser-deps.sh`);
  const browser = await puppeteer.launch({
    executablePath: chromiumBin,
    headless: true,
    args: ['--headless', '--no-sandbox', ...args],
    timeout: 30000,
    protocolTimeout: 60000,
    ...options,
  });
  // Last resort if the runner dies between tests: no browser outlives it.
  process.on('exit', () => {
    const proc = browser.process();
    if (proc && proc.exitCode === null) proc.kill('SIGKILL');
  });
  return browser;
}

// A browser that does not close in time is killed.
export async function closeBrowser(browser) {
  if (!browser) return;
  try {
    await withTimeout(browser.close(), 10000, 'closing the browser');
  } catch (e) {
    const proc = browser.process();
    if (proc) proc.kill('SIGKILL');
  }
}

// ------------------------------------------- the mattes' offline harness

const TYPES = { '.js': 'text/javascript', '.wasm': 'application/wasm', '.html': 'text/html', '.png': 'image/png' };

// Loopback only, on a free port: `html` at /, and plain files of `folders`
// (name -> directory, or a function giving it, for one made later) at
// /name/file, with up to `subfolders` levels below; anything else is a 404.
export function serveFolders(html, folders, { subfolders = 0 } = {}) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' });
      res.end(html);
      return;
    }
    const parts = url.pathname.split('/').slice(1);
    const base = typeof folders[parts[0]] === 'function' ? folders[parts[0]]() : folders[parts[0]];
    const rel = parts.slice(1);
    const ok = base && rel.length >= 1 && rel.length <= subfolders + 1 && rel.every((p) => p && !p.startsWith('.'));
    const file = ok ? path.join(base, ...rel) : '';
    if (!file || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

export async function closeServer(server) {
  if (!server) return;
  server.closeAllConnections();
  await withTimeout(new Promise((resolve) => server.close(resolve)), 5000, 'closing the file server');
}

// Run in the page (page.evaluate(pageHelpers)) before the test's own setup,
// which finds them in window.pageHelpers; self-contained, as it is serialised.
export function pageHelpers() {
  const toBase64 = (bytes) => {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };
  // The file's own bytes: no colour management, no premultiplication.
  const decode = async (url) => {
    const r = await fetch(url, { cache: 'no-store' });
    if (!r.ok) throw new Error(`${url}: ${r.status}`);
    const bmp = await createImageBitmap(await r.blob(), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const canvas = document.createElement('canvas');
    canvas.width = bmp.width;
    canvas.height = bmp.height;
    const g = canvas.getContext('2d', { willReadFrequently: true });
    g.drawImage(bmp, 0, 0);
    return { canvas, data: g.getImageData(0, 0, bmp.width, bmp.height).data };
  };
  window.pageHelpers = {
    toBase64,
    decode,
    async read(url) {
      const { canvas, data } = await decode(url);
      return { width: canvas.width, height: canvas.height, pixels: toBase64(data) };
    },
    // A grey mask as a PNG, for a person to look at.
    png(width, height, base64) {
      const mask = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const g = canvas.getContext('2d');
      const img = g.createImageData(width, height);
      for (let i = 0; i < mask.length; i += 1) img.data.set([mask[i], mask[i], mask[i], 255], i * 4);
      g.putImageData(img, 0, 0);
      return canvas.toDataURL('image/png').split(',')[1];
    },
  };
}

export const bytes = (base64) => new Uint8Array(Buffer.from(base64, 'base64'));

// Share of a box (fractions x0, y0, x1, y1) at 0.5 or above.
export function coverIn(mask, width, height, [x0, y0, x1, y1]) {
  let n = 0;
  let on = 0;
  for (let y = Math.floor(y0 * height); y < Math.ceil(y1 * height); y += 1) {
    for (let x = Math.floor(x0 * width); x < Math.ceil(x1 * width); x += 1) {
      n += 1;
      if (mask[y * width + x] >= 128) on += 1;
    }
  }
  return on / n;
}
