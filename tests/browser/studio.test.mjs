// Drives Qor Studio's page in the system chromium against the real
// qorfx-studio server: what a person does on the page must reach the server,
// and what the server answers must show on the page.
//
//   QORFX_STUDIO=build/qorfx-studio node --test tests/browser/
//
// QORFX_STUDIO            the studio binary (default: build/qorfx-studio)
// QORFX_CHROMIUM          the browser (default: /usr/bin/chromium)
// QORFX_STUDIO_SCREENSHOT write a PNG of the page there at the end
// QORFX_STUDIO_COMPARE_SCREENSHOT  and one of the compare view there
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { closeBrowser, launchChromium, sleep, until, withTimeout } from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const studioBin = path.resolve(process.env.QORFX_STUDIO || path.join(root, 'build/qorfx-studio'));
const screenshotPath = process.env.QORFX_STUDIO_SCREENSHOT || '';
const compareShotPath = process.env.QORFX_STUDIO_COMPARE_SCREENSHOT || '';

// Small frames: llvmpipe draws on a CPU shared with the build.
const TINY = { width: 192, height: 108 };

// The window sizes people use: a laptop, and a narrow window beside other work.
const DEFAULT_VIEWPORT = { width: 1400, height: 860 };
const SIZES = [
  { width: 1280, height: 800, columns: 2 },
  { width: 800, height: 900, columns: 1 },
];

let studio = null;
let studioErr = '';
let browser = null;
let page = null;
let origin = '';
let startUrl = '';
let token = '';
const requests = [];
const pageErrors = [];
const dirs = {};
let rendered = '';

function killStudio(signal) {
  if (studio && studio.exitCode === null && studio.signalCode === null) studio.kill(signal);
}
// Last resort if the runner dies between tests: no studio outlives the test.
process.on('exit', () => killStudio('SIGKILL'));

function startStudio() {
  return new Promise((resolve, reject) => {
    // Its own temporary folder, so what a render of the camera leaves there can be seen.
    studio = spawn(studioBin, ['--port', '0', '--media', dirs.media, '--output', dirs.output], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, TMPDIR: dirs.tmp },
    });
    let out = '';
    const timer = setTimeout(() => reject(new Error(`qorfx-studio printed no address within 30 s; stderr: ${studioErr}`)), 30000);
    studio.stderr.setEncoding('utf8');
    studio.stderr.on('data', (d) => {
      // Kept for failure messages; bounded so a chatty server cannot fill memory.
      studioErr = (studioErr + d).slice(-20000);
    });
    studio.stdout.setEncoding('utf8');
    studio.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(out.slice(0, nl));
      }
    });
    studio.on('error', (e) => {
      clearTimeout(timer);
      reject(new Error(`cannot start ${studioBin}: ${e.message}`));
    });
    studio.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`qorfx-studio ended (${code ?? signal}) before printing its address; stderr: ${studioErr}`));
    });
  });
}

before(async () => {
  assert.ok(fs.existsSync(studioBin), `no studio binary at ${studioBin}: build it, or set QORFX_STUDIO`);
  for (const name of ['media', 'output', 'downloads', 'files', 'tmp']) {
    dirs[name] = fs.mkdtempSync(path.join(os.tmpdir(), `qorfx-studio-${name}-`));
  }

  const line = await startStudio();
  const m = /^Qor Studio: (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9a-f]{32})$/.exec(line.trim());
  assert.ok(m, `unexpected first line from qorfx-studio: ${JSON.stringify(line)}`);
  origin = m[1];
  token = m[3];
  startUrl = `${origin}/?token=${token}`;

  // A moving test pattern for a camera, granted without asking.
  browser = await launchChromium(['--disable-gpu', '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
    { defaultViewport: DEFAULT_VIEWPORT });
  const context = await browser.createBrowserContext({
    downloadBehavior: { policy: 'allow', downloadPath: dirs.downloads },
  });
  page = await context.newPage();
  page.setDefaultTimeout(15000);
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(startUrl, { waitUntil: 'domcontentloaded' });
  await page.waitForSelector('body[data-ready="1"]');
}, { timeout: 120000 });

after(async () => {
  await closeBrowser(browser);
  if (studio && studio.exitCode === null && studio.signalCode === null) {
    const ended = new Promise((resolve) => studio.once('exit', resolve));
    killStudio('SIGTERM');
    try {
      await withTimeout(ended, 5000, 'qorfx-studio ending on SIGTERM');
    } catch (e) {
      killStudio('SIGKILL');
    }
  }
  for (const dir of Object.values(dirs)) fs.rmSync(dir, { recursive: true, force: true });
}, { timeout: 60000 });

// --------------------------------------------------------------- helpers

// Requests from inside the page, so they carry the page's own cookie.
function call(method, url, body) {
  return page.evaluate(
    async (method, url, body) => {
      const init = { method, credentials: 'same-origin', headers: {} };
      if (body !== null) {
        init.body = JSON.stringify(body);
        init.headers['Content-Type'] = 'application/json';
      }
      const r = await fetch(url, init);
      return { status: r.status, text: await r.text() };
    },
    method, url, body === undefined ? null : body,
  );
}

async function getJson(url) {
  const r = await call('GET', url);
  assert.equal(r.status, 200, `GET ${url}: ${r.status} ${r.text}`);
  return JSON.parse(r.text);
}

const state = () => getJson('/api/state');
const moduleBody = () => getJson('/api/module');
const paramOf = (module, name) => module.params.find((p) => p.name === name);

// The latest frame drawn after `serial`, decoded in the page: its size, the
// mean chroma (max - min of R, G, B per pixel) and a hash of the JPEG bytes.
function frame(serial) {
  return page.evaluate(async (serial) => {
    const r = await fetch(`/api/frame.jpg?serial=${serial}`, { credentials: 'same-origin' });
    const blob = await r.blob();
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let hash = 2166136261;
    for (const b of bytes) hash = Math.imul(hash ^ b, 16777619) >>> 0;
    const bmp = await createImageBitmap(blob);
    const canvas = new OffscreenCanvas(bmp.width, bmp.height);
    const g = canvas.getContext('2d');
    g.drawImage(bmp, 0, 0);
    const d = g.getImageData(0, 0, bmp.width, bmp.height).data;
    let chroma = 0;
    for (let i = 0; i < d.length; i += 4) {
      chroma += Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]);
    }
    return {
      status: r.status,
      type: r.headers.get('Content-Type'),
      width: bmp.width,
      height: bmp.height,
      chroma: chroma / (d.length / 4),
      hash,
    };
  }, serial);
}

const messageText = () => page.$eval('#message', (el) =>
  (el.hidden ? '' : el.querySelector('#message-text').textContent.trim()));
// Errors only: the page also confirms things ("Uploading…") in the same place.
const errorText = () => page.$eval('#message', (el) =>
  (el.hidden || el.dataset.kind !== 'error' ? '' : el.querySelector('#message-text').textContent.trim()));

// The page learns that a render ended at its next poll, and offers Render
// again only then: a click before that is lost.
const pageSawRenderOf = (file) => page.waitForFunction((f) => {
  const status = document.getElementById('render-status');
  return status.dataset.state === 'done' && status.textContent.includes(f)
    && !document.getElementById('render-start').disabled;
}, { timeout: 30000 }, file);

async function clearMessage() {
  await page.evaluate(() => {
    const box = document.getElementById('message');
    if (!box.hidden) document.getElementById('message-close').click();
  });
}

async function waitForDownload(suffix, timeout = 15000) {
  return until(`a downloaded *${suffix} in ${dirs.downloads}`, () => {
    const names = fs.readdirSync(dirs.downloads);
    const done = names.find((n) => n.endsWith(suffix));
    return done && !names.some((n) => n.endsWith('.crdownload')) ? path.join(dirs.downloads, done) : null;
  }, { timeout });
}

async function setField(selector, value) {
  await page.click(selector, { count: 3 });
  await page.keyboard.press('Backspace');
  await page.type(selector, String(value));
  await page.keyboard.press('Enter');
}

// A change made the way the field's own events make it, without a click that
// would scroll the page.
async function changeField(selector, value) {
  await page.$eval(selector, (el, v) => {
    el.value = v;
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }, String(value));
}

async function renderRange(first, count) {
  await page.select('#render-span', 'range');
  await setField('#render-first', first);
  await setField('#render-frames', count);
}

// POST /api/render bodies as the page sent them.
function watchRenderPosts() {
  const posts = [];
  const listener = (r) => {
    if (r.method() === 'POST' && r.url() === `${origin}/api/render`) posts.push(JSON.parse(r.postData()));
  };
  page.on('request', listener);
  return { posts, stop: () => page.off('request', listener) };
}

// The window's scroll and whether the page's content covers what it shows.
function windowView() {
  return page.evaluate(() => {
    const main = document.querySelector('main').getBoundingClientRect();
    const doc = document.documentElement;
    return {
      x: window.scrollX,
      y: window.scrollY,
      w: window.innerWidth,
      h: window.innerHeight,
      sw: doc.scrollWidth,
      sh: doc.scrollHeight,
      mainTop: Math.round(main.top),
      mainBottom: Math.round(main.bottom),
    };
  });
}

async function assertNoBlank(when, { windowScrolls }) {
  const v = await windowView();
  const seen = `${when}: ${JSON.stringify(v)}`;
  assert.ok(v.y >= 0 && v.y + v.h <= v.sh + 1, `the window is scrolled past the page ${seen}`);
  assert.equal(v.x, 0, `the window is scrolled sideways ${seen}`);
  assert.ok(v.sw <= v.w + 1, `the page is wider than the window ${seen}`);
  // The content reaches the window's bottom edge: no blank strip under it.
  assert.ok(v.mainTop < v.h && v.mainBottom >= v.h - 2, `blank space in the window ${seen}`);
  if (!windowScrolls) assert.equal(v.y, 0, `the two-column page scrolled as a whole ${seen}`);
}

// Brings an element into view as a person would reach it (scrolling whatever
// holds it) and says whether it then shows whole, on top of everything.
function reach(selector) {
  return page.$eval(selector, (el) => {
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const r = el.getBoundingClientRect();
    const inside = r.width > 0 && r.height > 0 && r.top >= -0.5 && r.left >= -0.5
      && r.bottom <= window.innerHeight + 0.5 && r.right <= window.innerWidth + 0.5;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { inside, onTop: !!hit && (hit === el || el.contains(hit)), rect: [r.left, r.top, r.width, r.height].map(Math.round) };
  });
}

// Lets a wheel or a focus scroll finish: the window and the columns stop moving.
async function settled() {
  let last = '';
  await until('scrolling to settle', async () => {
    const now = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve(JSON.stringify([
      window.scrollY, ...[...document.querySelectorAll('.left, .panel')].map((e) => e.scrollTop)])))));
    const same = now === last;
    last = now;
    return same;
  }, { timeout: 5000, interval: 120 });
}

async function scrollAllToTop() {
  await page.evaluate(() => {
    window.scrollTo(0, 0);
    for (const el of document.querySelectorAll('.left, .panel')) el.scrollTop = 0;
  });
}

function layoutBoxes() {
  return page.evaluate(() => Object.fromEntries(['.topbar', '#viewer', '#play-toggle', '#render-start', '#params', '#preset-save']
    .map((sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return [sel, [r.left, r.top, r.width, r.height].map((n) => Math.round(n))];
    })));
}

const hintsShown = () => page.$eval('#param-hints', (el) =>
  (el.hidden ? [] : [...el.querySelectorAll('li')].map((li) => li.textContent)));

// Characters that would scramble a sentence on the page if shown raw.
const UNSAFE = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/;

// ------------------------------------------------------------------ tests

test('the page opens with its token, drops it from the address and plays the picture', { timeout: 120000 }, async () => {
  assert.equal(page.url(), `${origin}/`, 'the token stays out of the address bar');
  assert.deepEqual(pageErrors, []);

  // From here on the cookie set by the first load carries the session.
  const s = await state();
  assert.equal(typeof s.frameSerial, 'number');
  const moduleName = await page.$eval('#module-name', (el) => el.textContent);
  assert.match(moduleName, new RegExp((await moduleBody()).name));

  await page.waitForFunction(() => {
    const img = document.getElementById('picture');
    return img.complete && img.naturalWidth > 0;
  });
  assert.equal(await messageText(), '', 'no error on a fresh start');

  // Settings through the page's fields: a small size keeps the rest quick.
  await setField('#set-width', TINY.width);
  await setField('#set-height', TINY.height);
  await until('the server to take the new size', async () => {
    const s2 = await state();
    return s2.width === TINY.width && s2.height === TINY.height;
  });
  // Frames drawn from here on have the new size (one already on its way may not).
  const f = await until('a frame at the new size', async () => {
    const g = await frame((await state()).frameSerial);
    assert.equal(g.status, 200);
    assert.equal(g.type, 'image/jpeg');
    return g.width === TINY.width && g.height === TINY.height ? g : null;
  }, { timeout: 10000 });
  assert.ok(f);
  await until('the page to show the size', async () =>
    (await page.$eval('#stat-size', (el) => el.textContent)) === `${TINY.width}×${TINY.height}`);
});

test('the address with the token redirects to the bare page, which then works on its cookie alone', { timeout: 120000 }, async () => {
  const context = await browser.createBrowserContext();
  try {
    const fresh = await context.newPage();
    const errors = [];
    fresh.on('pageerror', (e) => errors.push(e.message));
    const res = await fresh.goto(startUrl, { waitUntil: 'domcontentloaded' });
    const chain = res.request().redirectChain();
    assert.equal(chain.length, 1, 'one redirect away from the token');
    assert.equal(chain[0].response().status(), 303);
    assert.equal(new URL(chain[0].response().headers().location, origin).href, `${origin}/`);
    assert.equal(res.status(), 200);
    assert.match(res.headers()['cache-control'] || '', /no-store/);
    assert.equal(fresh.url(), `${origin}/`);
    for (const load of ['first load', 'reload']) {
      if (load === 'reload') await fresh.reload({ waitUntil: 'domcontentloaded' });
      await fresh.waitForSelector('body[data-ready="1"]');
      assert.match(await fresh.$eval('#module-name', (el) => el.textContent), new RegExp((await moduleBody()).name), load);
      await fresh.waitForFunction(() => {
        const img = document.getElementById('picture');
        return img.complete && img.naturalWidth > 0;
      });
      const shown = await fresh.$eval('#message', (el) => (el.hidden ? '' : el.textContent.trim()));
      assert.equal(shown, '', `${load}: no message`);
      assert.equal(fresh.url(), `${origin}/`, load);
    }
    assert.deepEqual(errors, []);
  } finally {
    await withTimeout(context.close(), 10000, 'closing the second browser context');
  }
});

for (const size of SIZES) {
  const windowScrolls = size.columns === 1;
  test(`at ${size.width}x${size.height} no focus, click or wheel scrolls the window into blank space, and the picture, transport and Render stay reachable`, { timeout: 120000 }, async () => {
    await clearMessage();
    await page.setViewport(size);
    try {
      await scrollAllToTop();
      await settled();
      await assertNoBlank('at the top', { windowScrolls });
      if (windowScrolls) {
        // One column: the page scrolls as a whole, the picture's column is no small scroll box of its own.
        const left = await page.$eval('.left', (el) => [el.scrollHeight, el.clientHeight]);
        assert.ok(left[0] <= left[1] + 1, `the picture's column scrolls inside the page: ${left}`);
      }

      // "Load preset" is a label for a hidden file input: reached with the keyboard...
      await page.focus('#preset-save');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'preset-file');
      await settled();
      await assertNoBlank('with "Load preset" focused from the keyboard', { windowScrolls });
      // ...and with the mouse: the chooser opens and is cancelled.
      const [chooser] = await Promise.all([
        page.waitForFileChooser({ timeout: 10000 }),
        page.click('label.file-button'),
      ]);
      await chooser.cancel();
      await settled();
      await assertNoBlank('after a click on "Load preset"', { windowScrolls });

      // The wheel over the picture and over the parameters, down and back up.
      for (const selector of ['#viewer', '#params']) {
        await (await page.$(selector)).hover();
        for (const deltaY of [2500, -5000, 5000]) {
          await page.mouse.wheel({ deltaY });
          await settled();
          await assertNoBlank(`after the wheel by ${deltaY} over ${selector}`, { windowScrolls });
        }
      }

      // Focus travelling to the far ends of the parameter list.
      for (const which of ['last', 'first']) {
        await page.evaluate((which) => {
          const all = document.querySelectorAll('#params input, #params select');
          all[which === 'last' ? all.length - 1 : 0].focus();
        }, which);
        await settled();
        await assertNoBlank(`with the ${which} parameter focused`, { windowScrolls });
      }

      for (const selector of ['#picture', '#play-toggle', '#step', '#frame-number', '#loop', '#render-start']) {
        const r = await reach(selector);
        assert.ok(r.inside && r.onTop, `${selector} cannot be brought into view whole: ${JSON.stringify(r)}`);
        await settled();
        await assertNoBlank(`with ${selector} brought into view`, { windowScrolls });
      }
    } finally {
      await page.evaluate(() => document.activeElement && document.activeElement.blur());
      await page.setViewport(DEFAULT_VIEWPORT);
      await scrollAllToTop();
    }
  });
}

test('messages float over the page: neither an error nor a confirmation moves the layout; errors stay until dismissed, confirmations leave by themselves', { timeout: 120000 }, async () => {
  try {
    for (const size of SIZES) {
      await page.setViewport(size);
      await clearMessage();
      await scrollAllToTop();
      await settled();
      const before = await layoutBoxes();
      await changeField('#set-width', 8);
      await until('the refused size as an error', errorText);
      assert.deepEqual(await layoutBoxes(), before, `an error moved the layout at ${size.width}x${size.height}`);
      const box = await page.$eval('#message', (el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { top: r.top, bottom: r.bottom, h: window.innerHeight, onTop: !!hit && el.contains(hit) };
      });
      assert.ok(box.top >= 0 && box.bottom <= box.h && box.onTop, `the message shows over the page: ${JSON.stringify(box)}`);
      await assertNoBlank('with a message up', { windowScrolls: size.columns === 1 });
      await clearMessage();
      assert.deepEqual(await layoutBoxes(), before, `a dismissed error moved the layout at ${size.width}x${size.height}`);
    }
  } finally {
    await page.setViewport(DEFAULT_VIEWPORT);
  }

  await changeField('#set-width', 8);
  const error = await until('the refused size as an error', errorText);
  await sleep(6500);
  assert.equal(await errorText(), error, 'an error stays until dismissed');
  await page.click('#message-close');
  assert.equal(await messageText(), '', 'the close button dismisses it');
  assert.equal((await state()).width, TINY.width);

  const look = await page.$eval('#look-select', (el) => el.value);
  assert.ok(look, 'a look to apply');
  await page.click('#look-apply');
  const info = await until('the confirmation', messageText);
  assert.match(info, /look/i);
  assert.equal(await page.$eval('#message', (el) => el.dataset.kind), 'info');
  await until('the confirmation to leave by itself', async () => (await messageText()) === '', { timeout: 12000 });
  await page.click('#reset-all');
  await until('defaults again', async () => (await moduleBody()).params.every((p) => p.value === p.default || p.default === undefined));
});

test('bpm reaches the server; a size out of range is refused in words and the field goes back', { timeout: 120000 }, async () => {
  await setField('#set-bpm', 128);
  await until('bpm 128', async () => (await state()).bpm === 128);

  await clearMessage();
  await setField('#set-width', 8);
  const words = await until('the refused size on the page', errorText);
  const direct = await call('POST', '/api/settings', { width: 8, height: TINY.height });
  assert.equal(direct.status, 400);
  assert.ok(words.includes(JSON.parse(direct.text).error), `page says "${words}"`);
  await page.waitForFunction((w) => document.getElementById('set-width').value === String(w), {}, TINY.width);
  assert.equal((await state()).width, TINY.width);
  await clearMessage();
});

test('the pass-times checkbox turns per-pass times on and the page lists them', { timeout: 120000 }, async () => {
  assert.equal((await state()).passTimes, null, 'off by default');
  assert.equal(await page.$eval('#pass-times', (el) => el.checked), false);
  await page.click('#pass-times');
  await until('pass times from the server', async () => {
    const s3 = await state();
    return s3.passTimes && Object.keys(s3.passTimes).length > 0;
  });
  await page.waitForFunction(() => document.querySelectorAll('#pass-body tr').length > 0
    && !document.getElementById('pass-table').hidden);
  const listed = await page.$$eval('#pass-body tr', (rows) => rows.map((r) => r.dataset.pass));
  const times = (await state()).passTimes;
  assert.ok(times, 'still on');
  for (const name of listed) assert.ok(name in times, `the page lists a pass the server reports: ${name}`);
  await page.click('#pass-times');
  await until('pass times off', async () => (await state()).passTimes === null);
  await page.waitForFunction(() => document.getElementById('pass-table').hidden);
});

test('every parameter of the module has a labelled control showing its value', { timeout: 120000 }, async () => {
  const module = await moduleBody();
  assert.ok(module.params.length > 0);
  const shown = await page.$$eval('#params [data-param]', (els) =>
    els.filter((e) => e.classList.contains('param')).map((e) => e.dataset.param));
  assert.deepEqual(shown, module.params.map((p) => p.name));

  for (const p of module.params) {
    const row = await page.$eval(`.param[data-param="${p.name}"]`, (el) => {
      const label = el.querySelector('label');
      const slider = el.querySelector('input[type=range]');
      const number = el.querySelector('input[type=number]');
      const select = el.querySelector('select');
      const text = el.querySelector('output');
      const labelled = (c) => !!c && (label.htmlFor === c.id || !!c.getAttribute('aria-label'));
      return {
        label: label.textContent,
        slider: slider && { min: Number(slider.min), max: Number(slider.max), value: Number(slider.value), labelled: labelled(slider) },
        number: number && { value: Number(number.value), labelled: labelled(number) },
        select: select && {
          value: select.value,
          labels: [...select.options].map((o) => o.textContent),
          labelled: labelled(select),
        },
        text: text && text.textContent,
        reset: !!el.querySelector('[data-role="reset"]'),
      };
    });
    assert.equal(row.label, p.displayName, `${p.name}: label`);
    if (p.type === 'range') {
      assert.ok(row.slider && row.number, `${p.name}: slider and number field`);
      assert.equal(row.slider.min, p.min, `${p.name}: min`);
      assert.equal(row.slider.max, p.max, `${p.name}: max`);
      assert.ok(Math.abs(row.slider.value - p.value) <= (p.max - p.min) / 500, `${p.name}: slider at ${p.value}`);
      assert.ok(Math.abs(row.number.value - p.value) <= 0.001, `${p.name}: field shows ${p.value}, not ${row.number.value}`);
      assert.ok(row.slider.labelled && row.number.labelled, `${p.name}: accessible names`);
      assert.ok(row.reset, `${p.name}: reset button`);
    } else if (p.type === 'option') {
      assert.ok(row.select, `${p.name}: select`);
      assert.deepEqual(row.select.labels, p.options.map((o) => o.label), `${p.name}: options`);
      assert.equal(row.select.value, String(p.value), `${p.name}: selected`);
      assert.ok(row.select.labelled && row.reset, `${p.name}: accessible name and reset`);
    } else {
      assert.equal(row.text, p.value === '' ? '(empty)' : String(p.value), `${p.name}: read-only value`);
    }
  }
});

test('transport: pause holds the frame, step moves one, a frame number seeks, loop toggles', { timeout: 120000 }, async () => {
  let s = await state();
  if (!s.playing) await page.click('#play-toggle');
  s = await until('playing', async () => ((await state()).playing ? state() : null));
  const startFrame = s.frame;
  await until('frames advancing', async () => (await state()).frame !== startFrame);

  await page.click('#play-toggle');
  await until('paused', async () => !(await state()).playing);
  await page.waitForFunction(() => document.getElementById('play-toggle').textContent === 'Play');
  // A frame already being drawn when the pause arrived may still land.
  await sleep(400);
  const held = (await state()).frame;
  await sleep(800);
  assert.equal((await state()).frame, held, 'a paused player holds its frame');

  await page.click('#step');
  await until('one frame on', async () => (await state()).frame === held + 1);

  await setField('#frame-number', 7);
  await until('the seek', async () => (await state()).frame === 7);
  s = await state();
  // The endless demo has no length to scrub over.
  if (s.frameCount < 0) assert.ok(await page.$eval('#scrub', (el) => el.disabled));

  const loop = s.loop;
  await page.click('#loop');
  await until('loop toggled', async () => (await state()).loop === !loop);
  assert.equal((await state()).playing, false, 'the loop switch leaves the player paused');
  await page.click('#loop');
  await until('loop back', async () => (await state()).loop === loop);

  await page.click('#play-toggle');
  await until('playing again', async () => (await state()).playing);
});

test('dragging a slider changes the picture, double-click and the reset button restore the default', { timeout: 120000 }, async () => {
  const name = 'Saturation';
  let module = await moduleBody();
  const p = paramOf(module, name);
  assert.ok(p && p.type === 'range', `the module has a range parameter ${name}`);
  assert.ok(p.min <= 0 && p.default > 0);

  const before = await frame((await state()).frameSerial);
  assert.ok(before.chroma > 3, `the default picture has colour (mean chroma ${before.chroma})`);

  // A real drag: many input events, sent one request at a time.
  const slider = await page.$(`.param[data-param="${name}"] input[type=range]`);
  const box = await slider.boundingBox();
  const y = box.y + box.height / 2;
  const thumbX = box.x + box.width * ((p.value - p.min) / (p.max - p.min));
  await page.mouse.move(thumbX, y);
  await page.mouse.down();
  await page.mouse.move(box.x - 20, y, { steps: 25 });
  await page.mouse.up();

  module = await until(`${name} at its minimum on the server`, async () => {
    const m = await moduleBody();
    return paramOf(m, name).value === p.min ? m : null;
  });
  const fieldValue = await page.$eval(`.param[data-param="${name}"] input[type=number]`, (el) => Number(el.value));
  assert.equal(fieldValue, p.min);

  // No saturation leaves the picture grey, within a few frames.
  let afterDrag;
  await until('a grey picture', async () => {
    afterDrag = await frame((await state()).frameSerial);
    return afterDrag.chroma < before.chroma / 4;
  }, { timeout: 10000 });
  assert.notEqual(afterDrag.hash, before.hash, 'a new picture');

  // Away from the middle, which for some ranges is the default itself: the
  // first click moves the value, the double-click must bring the default back.
  await page.mouse.click(box.x + box.width * 0.2, y, { count: 2 });
  await until(`${name} back at its default after a double-click`, async () =>
    paramOf(await moduleBody(), name).value === p.default);
  await page.waitForFunction((name, v) =>
    Number(document.querySelector(`.param[data-param="${name}"] input[type=number]`).value) === v, {}, name, p.default);

  await call('POST', '/api/params', { [name]: p.min });
  await page.click(`.param[data-param="${name}"] [data-role="reset"]`);
  await until(`${name} back at its default after the reset button`, async () =>
    paramOf(await moduleBody(), name).value === p.default);
  await until('colour back in the picture', async () =>
    (await frame((await state()).frameSerial)).chroma > before.chroma / 2, { timeout: 10000 });
});

test('arrow keys move a slider by 1% of its range, Shift or the page keys by 10%, and the value reaches the server; a drag stays fine', { timeout: 120000 }, async () => {
  const name = 'Saturation';
  const p = paramOf(await moduleBody(), name);
  const span = p.max - p.min;
  const sel = `.param[data-param="${name}"] input[type=range]`;
  const field = `.param[data-param="${name}"] input[type=number]`;
  const grain = Number(await page.$eval(sel, (el) => el.step));
  const near = (a, b) => Math.abs(a - b) <= grain / 2 + 1e-9;
  const clamp = (v) => Math.min(p.max, Math.max(p.min, v));

  let expected = p.min + span / 2;
  await call('POST', '/api/params', { [name]: expected });
  // The page learns values set elsewhere from its next module answer.
  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.waitForSelector('body[data-ready="1"]');
  await page.focus(sel);

  const cases = [
    { keys: ['ArrowRight'], by: 0.01 },
    { keys: ['ArrowUp'], by: 0.01 },
    { keys: ['ArrowLeft'], by: -0.01 },
    { keys: ['ArrowDown'], by: -0.01 },
    { keys: ['ArrowRight', 'ArrowRight', 'ArrowRight'], by: 0.03 },
    { keys: ['ArrowRight'], shift: true, by: 0.1 },
    { keys: ['ArrowLeft'], shift: true, by: -0.1 },
    { keys: ['PageUp'], by: 0.1 },
    { keys: ['PageDown'], by: -0.1 },
    { keys: ['End'], to: p.max },
    { keys: ['ArrowRight'], by: 0.01 },
    { keys: ['Home'], to: p.min },
    { keys: ['PageDown'], by: -0.1 },
  ];
  for (const c of cases) {
    expected = c.to !== undefined ? c.to : clamp(expected + c.by * span);
    const what = `${c.shift ? 'Shift+' : ''}${c.keys.join(' ')} to ${expected}`;
    if (c.shift) await page.keyboard.down('Shift');
    for (const key of c.keys) await page.keyboard.press(key);
    if (c.shift) await page.keyboard.up('Shift');
    await until(`${what} on the server`, async () => near(paramOf(await moduleBody(), name).value, expected));
    await until(`${what} in the field`, async () => near(Number(await page.$eval(field, (el) => el.value)), expected));
    assert.ok(near(Number(await page.$eval(sel, (el) => el.value)), expected), `${what}: the slider`);
  }

  // A drag of a pixel moves less than a key press: the slider keeps its fine steps.
  const slider = await page.$(sel);
  const box = await slider.boundingBox();
  const y = box.y + box.height / 2;
  const x = box.x + box.width * 0.4;
  const settle = () => until('the slider and the server to agree', async () => {
    const v = paramOf(await moduleBody(), name).value;
    return near(v, Number(await page.$eval(sel, (el) => el.value))) ? { v } : null;
  });
  await page.mouse.click(x, y);
  const { v: v0 } = await settle();
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 1, y, { steps: 2 });
  await page.mouse.up();
  const { v: v1 } = await until('the dragged value', async () => {
    const got = await settle();
    return got.v !== v0 ? got : null;
  });
  assert.ok(Math.abs(v1 - v0) < span / 100, `a one-pixel drag moved ${v0} to ${v1}`);

  await page.click(`.param[data-param="${name}"] [data-role="reset"]`);
  await until(`${name} back at its default`, async () => paramOf(await moduleBody(), name).value === p.default);
});

test('hints about settings that show nothing appear beside the parameters after every answer with the module, and go when there are none', { timeout: 120000 }, async () => {
  await page.click('#reset-all');
  await until('defaults', async () => paramOf(await moduleBody(), 'Material').value === paramOf(await moduleBody(), 'Material').default);
  const optionValue = async (param, label) => {
    const q = paramOf(await moduleBody(), param);
    const o = q.options.find((x) => x.label === label);
    assert.ok(o, `${param} offers ${label}`);
    return String(o.value);
  };
  const preset = path.join(dirs.files, 'full-frame.json');
  fs.writeFileSync(preset, JSON.stringify({ Material: 'Sparks', Scope: 'Full Frame' }));
  // Each step goes through a different request that answers with the module.
  const steps = [
    { what: 'defaults', hints: false, act: async () => {} },
    { what: 'a material with Scope Full Frame', hints: true,
      act: async () => page.select('.param[data-param="Material"] select', await optionValue('Material', 'Sparks')) },
    { what: 'Scope Person', hints: false,
      act: async () => page.select('.param[data-param="Scope"] select', await optionValue('Scope', 'Person')) },
    { what: 'a preset back to Full Frame', hints: true,
      act: async () => (await page.$('#preset-file')).uploadFile(preset) },
    { what: 'the material reset', hints: false,
      act: async () => page.click('.param[data-param="Material"] [data-role="reset"]') },
  ];
  for (const step of steps) {
    await step.act();
    const expected = await until(`the server's hints after ${step.what}`, async () => {
      const m = await moduleBody();
      assert.ok(Array.isArray(m.hints), 'the module lists its hints');
      return (m.hints.length > 0) === step.hints ? m.hints : null;
    });
    await until(`the page showing the hints after ${step.what}`, async () =>
      JSON.stringify(await hintsShown()) === JSON.stringify(expected));
    const box = await page.$eval('#param-hints', (el) => ({
      hidden: el.hidden || el.getBoundingClientRect().height === 0,
      inPanel: !!el.closest('[aria-labelledby="params-title"]'),
    }));
    assert.equal(box.hidden, !step.hints, `${step.what}: the hint list ${step.hints ? 'shows' : 'is gone'}`);
    assert.ok(box.inPanel, 'beside the parameters');
  }
  await page.click('#reset-all');
  await until('defaults again', async () => paramOf(await moduleBody(), 'Scope').value === paramOf(await moduleBody(), 'Scope').default);
});

test('an option chosen in its select reaches the server', { timeout: 120000 }, async () => {
  const module = await moduleBody();
  const p = module.params.find((q) => q.type === 'option' && q.options.length > 1);
  assert.ok(p, 'the module has an option parameter');
  const other = p.options.find((o) => o.value !== p.value);
  await page.select(`.param[data-param="${p.name}"] select`, String(other.value));
  await until(`${p.name} = ${other.label} on the server`, async () =>
    paramOf(await moduleBody(), p.name).value === other.value);
  const preset = await getJson('/api/preset');
  assert.equal(preset[p.name], other.label);
  await call('POST', '/api/params/reset', { names: [p.name] });
});

test('a preset saved from the page matches the controls and loads back', { timeout: 120000 }, async () => {
  await call('POST', '/api/params', { Scope: 'Person', Saturation: 0.5 });
  const module = await moduleBody();
  // Changes made elsewhere show when the page loads.
  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.waitForSelector('body[data-ready="1"]');

  for (const f of fs.readdirSync(dirs.downloads)) fs.rmSync(path.join(dirs.downloads, f));
  await page.click('#preset-save');
  const file = await waitForDownload('.json');
  const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.deepEqual(saved, await getJson('/api/preset'));
  assert.equal(saved.Scope, 'Person');
  assert.equal(saved.Saturation, 0.5);

  // Every value in the file is what the page's controls show.
  for (const [name, value] of Object.entries(saved)) {
    const p = paramOf(module, name) || module.params.find((q) => q.displayName === name);
    assert.ok(p, `preset names a parameter of the module: ${name}`);
    const shown = await page.$eval(`.param[data-param="${p.name}"]`, (el) => {
      const s = el.querySelector('select');
      if (s) return s.options[s.selectedIndex].textContent;
      const n = el.querySelector('input[type=number]');
      return n ? Number(n.value) : null;
    });
    if (typeof value === 'number') assert.ok(Math.abs(shown - value) <= 0.001, `${name}: ${shown} vs ${value}`);
    else assert.equal(shown, value, name);
  }

  await page.click('#reset-all');
  await until('defaults after "Reset all"', async () => {
    const m = await moduleBody();
    return m.params.every((p) => p.type !== 'range' && p.type !== 'option' ? true : p.value === p.default);
  });
  await page.waitForFunction(() =>
    document.querySelector('.param[data-param="Scope"] select').selectedIndex === 0);

  const input = await page.$('#preset-file');
  await input.uploadFile(file);
  await until('the preset applied', async () => {
    const m = await moduleBody();
    return paramOf(m, 'Scope').value === 1 && paramOf(m, 'Saturation').value === 0.5;
  });
  await page.waitForFunction(() =>
    document.querySelector('.param[data-param="Scope"] select').selectedOptions[0].textContent === 'Person'
    && Number(document.querySelector('.param[data-param="Saturation"] input[type=number]').value) === 0.5);

  // A file that is not a preset is refused in words, and nothing changes.
  const bad = path.join(dirs.files, 'notes.json');
  fs.writeFileSync(bad, 'this is not json');
  await clearMessage();
  await input.uploadFile(bad);
  const words = await until('an error about the bad preset', errorText);
  assert.match(words, /notes\.json/);
  assert.equal(paramOf(await moduleBody(), 'Saturation').value, 0.5);
  await clearMessage();
  await call('POST', '/api/params/reset', { names: [] });
});

test('a refused value is explained on the page and the control goes back to the server value', { timeout: 120000 }, async () => {
  const module = await moduleBody();
  const p = module.params.find((q) => q.type === 'range' && q.max < 1000);
  const bad = p.max + 5;
  const direct = await call('POST', '/api/params', { [p.name]: bad });
  assert.equal(direct.status, 400);
  const serverWords = JSON.parse(direct.text).error;
  assert.ok(serverWords.includes(p.name) || serverWords.includes(p.displayName), `the server names ${p.name}: ${serverWords}`);

  await clearMessage();
  const field = `.param[data-param="${p.name}"] input[type=number]`;
  await setField(field, bad);
  const shown = await until('the refusal on the page', errorText);
  assert.ok(shown.includes(serverWords), `page says "${shown}", the server said "${serverWords}"`);
  assert.equal(await page.$eval('#message', (el) => el.getAttribute('role')), 'alert');
  await page.waitForFunction((sel, v) => Math.abs(Number(document.querySelector(sel).value) - v) < 0.001, {}, field, p.value);
  assert.ok(await page.$eval(`.param[data-param="${p.name}"]`, (el) => el.classList.contains('refused')));
  assert.equal(paramOf(await moduleBody(), p.name).value, p.value, 'nothing applied');
  await clearMessage();
});

test('a look from the list applies on top of the defaults', { timeout: 120000 }, async () => {
  const { looks } = await getJson('/api/looks');
  assert.ok(looks.includes('stage'), `the looks folder has "stage": ${looks}`);
  await page.select('#look-select', 'stage');
  await page.click('#look-apply');
  await until('the stage look', async () => paramOf(await moduleBody(), 'Scope').value === 1);
  await page.waitForFunction(() =>
    document.querySelector('.param[data-param="Scope"] select').selectedOptions[0].textContent === 'Person');
});

test('a short render finishes with a download link that serves the file', { timeout: 240000 }, async () => {
  for (const f of fs.readdirSync(dirs.downloads)) fs.rmSync(path.join(dirs.downloads, f));
  await setField('#render-output', 'browser-test.mp4');
  await renderRange(0, 5);
  await page.click('#render-start');
  await page.waitForSelector('#render-download:not([hidden])', { timeout: 120000 });
  const link = await page.$eval('#render-download', (a) => ({ href: a.getAttribute('href'), text: a.textContent }));
  assert.equal(link.href, '/api/download?name=browser-test.mp4');
  const r = await getJson('/api/render');
  assert.equal(r.state, 'done');
  assert.equal(r.done, 5);
  const progress = await page.$eval('#render-progress', (el) => [el.value, el.max]);
  assert.deepEqual(progress, [5, 5]);

  const written = path.join(dirs.output, 'browser-test.mp4');
  const bytes = fs.readFileSync(written);
  assert.equal(bytes.subarray(4, 8).toString('latin1'), 'ftyp', 'an MP4 file');

  await page.click('#render-download');
  const got = await waitForDownload('.mp4', 30000);
  assert.ok(fs.readFileSync(got).equals(bytes), 'the download is the rendered file');
  rendered = written;
});

test('a long render stops from the page and keeps nothing', { timeout: 120000 }, async () => {
  await clearMessage();
  await setField('#render-output', 'stopped/%04d.png');
  await renderRange(0, 100000);
  await page.click('#render-start');
  await page.waitForSelector('#render-stop:not([hidden])', { timeout: 30000 });
  await until('frames rendered', async () => (await getJson('/api/render')).done >= 2, { timeout: 60000 });
  await page.click('#render-stop');
  await page.waitForFunction(() => document.getElementById('render-status').dataset.state === 'stopped',
    { timeout: 30000 });
  const status = await page.$eval('#render-status', (el) => el.textContent);
  assert.match(status, /^stopped: stopped\/%04d\.png after \d+ of 100000 frames/);
  assert.ok(await page.$eval('#render-stop', (el) => el.hidden), 'no Stop button once stopped');
  assert.equal(await page.$eval('#render-start', (el) => el.disabled), false, 'Render is offered again');
  await until('the page saying so', async () => /Stopped the render of stopped\/%04d\.png/.test(await messageText()));
  assert.ok(!fs.existsSync(path.join(dirs.output, 'stopped')), 'no frame kept, and the folder made for them gone');
  await clearMessage();
});

test('a render takes the whole clip, the frames from the current one on, or a range, and the card says which frames', { timeout: 240000 }, async () => {
  assert.equal((await state()).input, 'demo');
  await clearMessage();
  if ((await state()).playing) await page.click('#play-toggle');
  await until('paused', async () => !(await state()).playing);
  await setField('#frame-number', 12);
  await until('frame 12', async () => (await state()).frame === 12);

  const watch = watchRenderPosts();
  try {
    const cases = [
      // The demo never ends: "whole" is the renderer's default length, and the card says so.
      { span: 'all', output: 'span-all/%04d.png', body: {}, start: 0, total: 150, hint: /150/ },
      { span: 'from', output: 'span-from/%04d.png', body: { start: 12 }, start: 12, total: 150, hint: /12/ },
      { span: 'range', first: 3, count: 4, output: 'span-range/%04d.png', body: { start: 3, frames: 4 }, start: 3, total: 4, hint: /3 to 6/ },
      { span: 'range', first: 2, count: 0, output: 'span-none/%04d.png', refused: /whole number/ },
      { span: 'range', first: '', count: 3, output: 'span-none/%04d.png', refused: /first frame/ },
    ];
    for (const c of cases) {
      await page.select('#render-span', c.span);
      const rangeShown = await page.$eval('#render-range', (el) => !el.hidden && el.getBoundingClientRect().height > 0);
      assert.equal(rangeShown, c.span === 'range', `${c.span}: the first and count fields`);
      if (c.span === 'range') {
        await setField('#render-first', c.first);
        await setField('#render-frames', c.count);
      }
      await setField('#render-output', c.output);
      watch.posts.length = 0;
      if (c.refused) {
        await clearMessage();
        await page.click('#render-start');
        assert.match(await until('the refusal', errorText), c.refused);
        assert.deepEqual(watch.posts, [], 'nothing sent');
        await clearMessage();
        continue;
      }
      const hint = await page.$eval('#render-span-hint', (el) => el.textContent);
      assert.match(hint, c.hint, `${c.span}: the card says which frames`);
      if (c.span === 'all') assert.match(hint, /demo/i, 'and why');
      await page.click('#render-start');
      await until(`the ${c.span} request`, () => watch.posts.length === 1);
      assert.deepEqual(watch.posts[0], { output: c.output, ...c.body });
      const r = await until(`the ${c.span} render on the server`, async () => {
        const g = await getJson('/api/render');
        return g.file === c.output && ((g.state === 'running' && g.total > 0) || g.state === 'done') ? g : null;
      }, { timeout: 30000 });
      assert.equal(r.total, c.total, `${c.span}: frames to render`);
      assert.equal(r.start, c.start, `${c.span}: first frame`);
      if (c.total > 10) {
        await page.waitForSelector('#render-stop:not([hidden])', { timeout: 30000 });
        await page.click('#render-stop');
        await page.waitForFunction(() => ['stopped', 'done'].includes(document.getElementById('render-status').dataset.state),
          { timeout: 30000 });
      } else {
        await until('the range rendered', async () => (await getJson('/api/render')).state === 'done', { timeout: 120000 });
        await pageSawRenderOf(c.output);
        assert.equal(fs.readdirSync(path.join(dirs.output, 'span-range')).filter((f) => f.endsWith('.png')).length, c.total);
      }
      await clearMessage();
    }
  } finally {
    watch.stop();
  }
  await page.click('#play-toggle');
  await until('playing', async () => (await state()).playing);
});

test('an uploaded clip becomes the input, with a length to scrub over', { timeout: 120000 }, async () => {
  // The clip is the one the render test made, uploaded back.
  assert.ok(rendered, 'the render before this made a clip');
  const bytes = fs.readFileSync(rendered);
  if ((await state()).playing) await page.click('#play-toggle');
  await until('paused', async () => !(await state()).playing);
  const clip = path.join(dirs.files, 'clip.mp4');
  fs.copyFileSync(rendered, clip);
  await (await page.$('#upload-file')).uploadFile(clip);
  await until('the uploaded clip as the input', async () => (await state()).input === 'clip.mp4', { timeout: 30000 });
  assert.ok(fs.readFileSync(path.join(dirs.media, 'clip.mp4')).equals(bytes), 'saved into the media folder');
  await page.waitForFunction(() => document.getElementById('input-select').value === 'clip.mp4');
  assert.notEqual(await page.$eval('#message', (el) => el.dataset.kind || ''), 'error', await messageText());
  assert.equal((await state()).frameCount, 5);

  await page.waitForFunction(() => !document.getElementById('scrub').disabled);
  assert.equal(await page.$eval('#scrub', (el) => Number(el.max)), 4);
  await page.focus('#scrub');
  await page.keyboard.press('Home');
  await until('a scrub to the first frame', async () => (await state()).frame === 0);
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await until('a scrub to frame 2', async () => (await state()).frame === 2);
  await page.keyboard.press('End');
  await until('a scrub to the last frame', async () => (await state()).frame === 4);
});

test('for a clip of known length the card offers the whole clip first, and that renders every frame', { timeout: 240000 }, async () => {
  assert.equal((await state()).input, 'clip.mp4');
  // A fresh page: what the card offers by itself.
  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.waitForSelector('body[data-ready="1"]');
  assert.equal(await page.$eval('#render-span', (el) => el.value), 'all');
  await until('the card naming the clip\'s frames', async () =>
    /0 to 4/.test(await page.$eval('#render-span-hint', (el) => el.textContent)));
  const watch = watchRenderPosts();
  try {
    await setField('#render-output', 'whole-clip.mp4');
    await page.click('#render-start');
    await until('the request', () => watch.posts.length > 0);
    assert.deepEqual(watch.posts, [{ output: 'whole-clip.mp4' }]);
  } finally {
    watch.stop();
  }
  const r = await until('the whole clip rendered', async () => {
    const g = await getJson('/api/render');
    return g.file === 'whole-clip.mp4' && g.state === 'done' ? g : null;
  }, { timeout: 120000 });
  assert.equal(r.done, 5);
  await pageSawRenderOf('whole-clip.mp4');
  await clearMessage();
});

test('a file that cannot be decoded is refused in words and the input stays', { timeout: 120000 }, async () => {
  await page.select('#input-select', 'demo');
  await until('the demo as the input', async () => (await state()).input === 'demo');
  const broken = path.join(dirs.files, 'broken.mov');
  fs.writeFileSync(broken, Buffer.alloc(4096, 7));
  await clearMessage();
  await (await page.$('#upload-file')).uploadFile(broken);
  const words = await until('an error about the broken file', errorText, { timeout: 30000 });
  assert.equal((await state()).input, 'demo');
  const direct = await call('POST', '/api/input', { input: 'broken.mov' });
  assert.equal(direct.status, 400);
  const serverWords = JSON.parse(direct.text).error;
  assert.ok(serverWords.length > 0 && words.includes(serverWords), `page says "${words}", the server said "${serverWords}"`);
  await page.waitForFunction(() => document.getElementById('input-select').value === 'demo');
  await clearMessage();

  if (!(await state()).playing) await page.click('#play-toggle');
  await until('playing', async () => (await state()).playing);
});

test('an upload under a name already taken is kept under a free one and the page says which; names the server refuses are explained', { timeout: 120000 }, async () => {
  const clip = path.join(dirs.files, 'clip.mp4');
  assert.ok(fs.existsSync(path.join(dirs.media, 'clip.mp4')), 'clip.mp4 was uploaded before');
  await clearMessage();
  await (await page.$('#upload-file')).uploadFile(clip);
  await until('the copy as the input', async () => (await state()).input === 'clip-2.mp4', { timeout: 30000 });
  assert.ok(fs.readFileSync(path.join(dirs.media, 'clip-2.mp4')).equals(fs.readFileSync(clip)));
  const said = await until('the page saying where it went', messageText);
  assert.match(said, /clip\.mp4/);
  assert.match(said, /clip-2\.mp4/);
  // Still there once the message has gone.
  const note = await page.$eval('#upload-note', (el) => (el.hidden ? '' : el.textContent));
  assert.match(note, /clip\.mp4.*clip-2\.mp4/);
  assert.equal(await errorText(), '');

  const cases = [
    { why: 'a direction override', name: 'evil\u202Egnp.mp4' },
    { why: 'a line break', name: 'two\nlines.mp4' },
    { why: 'a control character', name: 'bell\u0007.mp4' },
    { why: 'more than 255 bytes', name: `${'long'.repeat(70)}.mp4` },
  ];
  for (const c of cases) {
    await clearMessage();
    const before = fs.readdirSync(dirs.media).sort();
    const direct = await page.evaluate(async (name) => {
      const r = await fetch(`/api/upload?name=${encodeURIComponent(name)}`, {
        method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/octet-stream' }, body: 'x',
      });
      return { status: r.status, text: await r.text() };
    }, c.name);
    assert.equal(direct.status, 400, `${c.why}: ${direct.text}`);
    const reason = JSON.parse(direct.text).error;
    // As a file chosen in the page's own upload field.
    await page.evaluate((name) => {
      const input = document.getElementById('upload-file');
      const files = new DataTransfer();
      files.items.add(new File(['x'], name, { type: 'video/mp4' }));
      input.files = files.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }, c.name);
    const words = await until(`the refusal of ${c.why}`, errorText);
    assert.ok(words.includes(reason), `${c.why}: the page says "${words}", the server "${reason}"`);
    assert.ok(words.includes(c.name.slice(0, 3)), `${c.why}: the page names the file: "${words}"`);
    assert.doesNotMatch(words, UNSAFE, `${c.why}: shown without raw control or direction characters`);
    assert.deepEqual(fs.readdirSync(dirs.media).sort(), before, `${c.why}: nothing saved`);
    assert.equal((await state()).input, 'clip-2.mp4');
  }
  await clearMessage();
  await page.select('#input-select', 'demo');
  await until('the demo as the input', async () => (await state()).input === 'demo');
});

test('a render onto an output that exists asks first: keeping it renders nothing, replacing renders anew', { timeout: 240000 }, async () => {
  const listing = (dir) => Object.fromEntries(fs.readdirSync(dir, { recursive: true }).sort().map((f) => {
    const st = fs.statSync(path.join(dir, f));
    return [f, `${st.size}:${st.mtimeMs}`];
  }));
  // A message instead of the question is the reason it did not come.
  const askedToReplace = () => until('the question whether to replace', async () => {
    if (!(await page.$eval('#render-confirm', (el) => el.hidden))) return true;
    const words = await messageText();
    if (words) throw new Error(`the page said: ${words}`);
    return false;
  });
  const cases = [
    { output: 'browser-test.mp4', named: /browser-test\.mp4/ },
    { output: 'span-range/%04d.png', named: /span-range\/%04d\.png/ },
  ];
  const watch = watchRenderPosts();
  try {
    for (const c of cases) {
      await clearMessage();
      await renderRange(0, 2);
      await setField('#render-output', c.output);
      const before = listing(dirs.output);
      const asked = { output: c.output, start: 0, frames: 2 };

      watch.posts.length = 0;
      await page.click('#render-start');
      await askedToReplace();
      assert.match(await page.$eval('#render-confirm', (el) => el.textContent), c.named);
      assert.deepEqual(watch.posts, [asked], 'asked without overwriting');
      await page.click('#render-keep');
      assert.ok(await page.$eval('#render-confirm', (el) => el.hidden));
      await sleep(1500);
      assert.deepEqual(watch.posts, [asked], 'keeping sends nothing more');
      assert.notEqual((await getJson('/api/render')).state, 'running');
      assert.deepEqual(listing(dirs.output), before, 'nothing rendered');
      assert.equal(await errorText(), '');

      watch.posts.length = 0;
      await page.click('#render-start');
      await askedToReplace();
      await page.click('#render-replace');
      await until('the request to replace', () => watch.posts.length === 2);
      assert.deepEqual(watch.posts, [asked, { ...asked, overwrite: true }]);
      const r = await until('the render replacing it', async () => {
        const g = await getJson('/api/render');
        return g.file === c.output && g.state === 'done' ? g : null;
      }, { timeout: 120000 });
      assert.equal(r.done, 2);
      await pageSawRenderOf(c.output);
      assert.ok(await page.$eval('#render-confirm', (el) => el.hidden));
      assert.notDeepEqual(listing(dirs.output), before, 'rendered anew');
    }
  } finally {
    watch.stop();
    await clearMessage();
  }
});

test('a clip that ends before its header said: the server\'s note shows by the frame count, and the count and scrub follow', { timeout: 180000 }, async () => {
  // Every frame a key frame, then cut short: the header still announces 30.
  const full = path.join(dirs.files, 'full.mp4');
  const made = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=96x54:rate=25', '-frames:v', '30',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '1', '-movflags', '+faststart', full], { timeout: 60000 });
  assert.equal(made.status, 0, `ffmpeg: ${made.stderr}`);
  const bytes = fs.readFileSync(full);
  const short = path.join(dirs.files, 'short.mp4');
  fs.writeFileSync(short, bytes.subarray(0, Math.floor(bytes.length * 0.55)));

  await clearMessage();
  await (await page.$('#upload-file')).uploadFile(short);
  await until('the short clip as the input', async () => (await state()).input === 'short.mp4', { timeout: 30000 });

  const wasLooping = await page.$eval('#loop', (el) => el.checked);
  if (!(await state()).playing) await page.click('#play-toggle');
  const s = await until('the server\'s note', async () => {
    const g = await state();
    return g.note ? g : null;
  }, { timeout: 60000 });
  assert.ok(s.frameCount > 0 && s.frameCount < 30, `the count decoded: ${s.frameCount}`);
  await until('the page showing it', async () => {
    const shown = await page.$eval('#frame-note', (el) => (el.hidden ? '' : el.textContent));
    return shown === (await state()).note;
  });
  const n = (await state()).frameCount;
  const ui = await page.$eval('#frame-note', (el) => ({
    inTransport: !!el.closest('.transport'),
    count: document.getElementById('frame-count').textContent,
    scrubMax: Number(document.getElementById('scrub').max),
    frameMax: Number(document.getElementById('frame-number').max),
    hint: document.getElementById('render-span-hint').textContent,
  }));
  assert.ok(ui.inTransport, 'by the frame count');
  assert.match(ui.count, new RegExp(`\\b${n}\\b`));
  assert.equal(ui.scrubMax, n - 1);
  assert.equal(ui.frameMax, n - 1);
  if (await page.$eval('#render-span', (el) => el.value) === 'all') assert.match(ui.hint, new RegExp(`0 to ${n - 1}\\b`));

  await page.select('#input-select', 'demo');
  await until('the demo', async () => (await state()).input === 'demo');
  await page.waitForFunction(() => document.getElementById('frame-note').hidden);
  if ((await page.$eval('#loop', (el) => el.checked)) !== wasLooping) await page.click('#loop');
  if (!(await state()).playing) await page.click('#play-toggle');
  await until('playing', async () => (await state()).playing);
});

test('a media list the server had to cut short says so beside the source list', { timeout: 120000 }, async () => {
  const media = await getJson('/api/media');
  assert.equal(media.cut, null, 'a small folder is listed whole');
  await page.click('#input-refresh');
  await sleep(500);
  assert.ok(await page.$eval('#media-cut', (el) => el.hidden), 'no note for a whole list');

  // A folder big enough for the server to cut is too slow to make here: a
  // second page gets the server's own list with a cut added.
  const cut = 'the list stops after 100000 entries of the media folder; start qorfx-studio with --media set to the folder of your clips';
  const second = await page.browserContext().newPage();
  try {
    await second.setRequestInterception(true);
    second.on('request', (r) => {
      if (new URL(r.url()).pathname === '/api/media') {
        r.respond({ status: 200, contentType: 'application/json', body: JSON.stringify({ ...media, cut }) });
      } else {
        r.continue();
      }
    });
    await second.goto(`${origin}/`, { waitUntil: 'domcontentloaded' });
    await second.waitForSelector('body[data-ready="1"]');
    const shown = await second.$eval('#media-cut', (el) => ({
      text: el.hidden ? '' : el.textContent,
      besideSource: el.closest('.card') === document.getElementById('input-select').closest('.card'),
    }));
    assert.equal(shown.text, cut);
    assert.ok(shown.besideSource);
  } finally {
    await second.close();
  }
});

test('the stream failing falls back to single frames', { timeout: 120000 }, async () => {
  const second = await page.browserContext().newPage();
  try {
    await second.setRequestInterception(true);
    second.on('request', (r) => {
      if (r.url().includes('/api/stream.mjpg')) r.abort();
      else r.continue();
    });
    await second.goto(`${origin}/`, { waitUntil: 'domcontentloaded' });
    await second.waitForSelector('body[data-ready="1"]');
    await second.waitForFunction(() => {
      const img = document.getElementById('picture');
      return document.getElementById('viewer').dataset.mode === 'poll'
        && img.src.startsWith('blob:') && img.complete && img.naturalWidth > 0;
    });
  } finally {
    await second.close();
  }
});


// --------------------------------------------------------------- compare

// The pixels of an <img> on the page and of PNG bytes, compared in the page:
// the mean difference per channel and each one's mean chroma.
function comparePixels(selector, pngBase64) {
  return page.evaluate(async (selector, b64) => {
    const read = async (source) => {
      const bmp = await createImageBitmap(source);
      const canvas = new OffscreenCanvas(bmp.width, bmp.height);
      const g = canvas.getContext('2d');
      g.drawImage(bmp, 0, 0);
      return { w: bmp.width, h: bmp.height, d: g.getImageData(0, 0, bmp.width, bmp.height).data };
    };
    const img = document.querySelector(selector);
    await img.decode();
    const shown = await read(img);
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const want = await read(new Blob([bytes], { type: 'image/png' }));
    const chroma = (d) => {
      let sum = 0;
      for (let i = 0; i < d.length; i += 4) sum += Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]);
      return sum / (d.length / 4);
    };
    let diff = 0;
    if (shown.w === want.w && shown.h === want.h) {
      for (let i = 0; i < shown.d.length; i += 4) {
        for (let k = 0; k < 3; k += 1) diff += Math.abs(shown.d[i + k] - want.d[i + k]);
      }
      diff /= (shown.d.length / 4) * 3;
    } else {
      diff = Infinity;
    }
    return { size: [shown.w, shown.h], wanted: [want.w, want.h], diff, shownChroma: chroma(shown.d), wantedChroma: chroma(want.d) };
  }, selector, pngBase64);
}

const compareShown = () => page.$eval('#compare', (el) => !el.hidden && !!el.dataset.serial);
const splitNow = () => page.$eval('#compare-divider', (el) => Number(el.getAttribute('aria-valuenow')));

test('the compare view shows the input and the output of the same frame; the divider follows the mouse and the keys', { timeout: 120000 }, async () => {
  const still = path.join(dirs.media, 'compare-still.png');
  const made = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=${TINY.width}x${TINY.height}`,
    '-frames:v', '1', still], { encoding: 'utf8' });
  assert.equal(made.status, 0, `ffmpeg: ${made.stderr}`);
  const stillB64 = fs.readFileSync(still).toString('base64');
  assert.equal((await state()).width, TINY.width);
  // No saturation: the output grey, the colourful input easy to tell from it.
  assert.equal((await call('POST', '/api/params', { Saturation: 0 })).status, 200);
  assert.equal((await call('POST', '/api/input', { input: 'compare-still.png' })).status, 200);
  const first = (await state()).frameSerial;
  await until('a frame of the still', async () => (await state()).frameSerial > first + 1);
  try {
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    const fetchedBefore = requests.length;
    await page.keyboard.press('c');
    await until('the compare view with a frame', compareShown);
    assert.equal(await page.$eval('#picture', (el) => getComputedStyle(el).display), 'none');
    assert.equal(await page.$eval('#compare-toggle', (el) => el.getAttribute('aria-pressed')), 'true');
    // A frame drawn from the still on both sides.
    await until('a compared frame drawn from the still', async () => {
      const serialShown = Number(await page.$eval('#compare', (el) => el.dataset.serial));
      return serialShown > first + 1;
    });
    const serialShown = await page.$eval('#compare', (el) => el.dataset.serial);
    // The input asked for is the one of the frame shown, by its serial.
    const asked = requests.slice(fetchedBefore).filter((u) => u.includes('/api/input.jpg?serial='));
    assert.ok(asked.some((u) => u.endsWith(`serial=${serialShown}`)), `asked for ${asked.join(' ')}; shows ${serialShown}`);
    const input = await comparePixels('#compare-input', stillB64);
    assert.deepEqual(input.size, input.wanted);
    assert.ok(input.diff < 6, `the input side is the still (mean difference ${input.diff})`);
    const output = await comparePixels('#compare-output', stillB64);
    assert.ok(output.diff > 10, `the output side is not the still (mean difference ${output.diff})`);
    assert.ok(input.wantedChroma > 30 && output.shownChroma < input.wantedChroma / 4,
      `the output is the grey one (chroma ${output.shownChroma} against ${input.wantedChroma})`);

    // The divider: dragged with the mouse, then moved by keys.
    const box = await (await page.$('#compare')).boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * 0.25, y);
    await page.mouse.down();
    assert.ok(Math.abs((await splitNow()) - 25) <= 1, `pressed at a quarter: ${await splitNow()}`);
    await page.mouse.move(box.x + box.width * 0.75, y, { steps: 8 });
    await page.mouse.up();
    assert.ok(Math.abs((await splitNow()) - 75) <= 1, `dragged to three quarters: ${await splitNow()}`);
    const clipAt = () => page.$eval('.compare-output', (el) => getComputedStyle(el).clipPath);
    assert.match(await clipAt(), /inset\(0px 0px 0px 7[45](\.\d+)?%\)/);
    await page.focus('#compare-divider');
    const cases = [
      { keys: ['ArrowLeft', 'ArrowLeft'], by: -2 },
      { keys: ['ArrowRight'], by: 1 },
      { keys: ['Shift+ArrowLeft'], by: -10 },
    ];
    for (const c of cases) {
      const from = await splitNow();
      for (const k of c.keys) {
        if (k.startsWith('Shift+')) {
          await page.keyboard.down('Shift');
          await page.keyboard.press(k.slice(6));
          await page.keyboard.up('Shift');
        } else {
          await page.keyboard.press(k);
        }
      }
      assert.ok(Math.abs((await splitNow()) - (from + c.by)) < 0.01, `${c.keys.join(' ')} from ${from}: ${await splitNow()}`);
    }
    await page.keyboard.press('Home');
    assert.equal(await splitNow(), 0);
    await page.keyboard.press('End');
    assert.equal(await splitNow(), 100);
    await page.keyboard.press('PageDown');
    assert.equal(await splitNow(), 90);

    // Side by side: two panes of the frame's aspect, next to each other.
    await page.select('#compare-layout', 'side');
    const panes = await page.$$eval('.compare-pane', (els) => els.map((el) => {
      const r = el.getBoundingClientRect();
      return [r.left, r.top, r.width, r.height];
    }));
    assert.equal(panes.length, 2);
    assert.ok(panes[0][0] + panes[0][2] <= panes[1][0] + 0.5, `side by side: ${JSON.stringify(panes)}`);
    for (const [, , w, h] of panes) assert.ok(Math.abs(w / h - TINY.width / TINY.height) < 0.05, `aspect ${w / h}`);
    assert.equal(await page.$eval('.compare-output', (el) => getComputedStyle(el).clipPath), 'none');
    await page.select('#compare-layout', 'split');

    // C again, from the page, closes it; a C typed in a text field does not.
    const output0 = await page.$eval('#render-output', (el) => el.value);
    await page.focus('#render-output');
    await page.keyboard.press('c');
    assert.equal(await page.$eval('#compare', (el) => el.hidden), false);
    assert.notEqual(await page.$eval('#render-output', (el) => el.value), output0, 'the c was typed');
    await page.$eval('#render-output', (el, v) => { el.value = v; }, output0);
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('c');
    assert.equal(await page.$eval('#compare', (el) => el.hidden), true);
    assert.notEqual(await page.$eval('#picture', (el) => getComputedStyle(el).display), 'none');
  } finally {
    await call('POST', '/api/input', { input: 'demo' });
    await call('POST', '/api/params/reset', { names: ['Saturation'] });
  }
});

// ------------------------------------------------------------------ undo

const valueOf = async (name) => paramOf(await moduleBody(), name).value;
const steps = () => page.$eval('#undo', (el) => Number(el.dataset.steps));
async function chord(key, { shift = false } = {}) {
  await page.keyboard.down('Control');
  if (shift) await page.keyboard.down('Shift');
  await page.keyboard.press(key);
  if (shift) await page.keyboard.up('Shift');
  await page.keyboard.up('Control');
}
// Waits for the page's queued requests and the server to agree on `want`.
const serverHas = (what, want) => until(what, async () => {
  const m = await moduleBody();
  return Object.entries(want).every(([n, v]) => paramOf(m, n).value === v) ? m : null;
});

test('undo and redo: a whole drag is one step, an option, a look over tweaks comes back in one step, and many steps', { timeout: 240000 }, async () => {
  await call('POST', '/api/params/reset', {});
  const name = 'Saturation';
  const p = paramOf(await moduleBody(), name);
  const startSteps = await steps();

  // A drag of many input events undoes in one step, by key and by button.
  const slider = await page.$(`.param[data-param="${name}"] input[type=range]`);
  const box = await slider.boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * ((p.value - p.min) / (p.max - p.min)), y);
  await page.mouse.down();
  await page.mouse.move(box.x - 20, y, { steps: 25 });
  await page.mouse.up();
  await serverHas(`${name} at its minimum`, { [name]: p.min });
  await until('one step recorded for the drag', async () => (await steps()) === startSteps + 1);
  await chord('z');
  await serverHas(`${name} back at ${p.value} after one undo`, { [name]: p.value });
  await page.waitForFunction((n, v) => Number(document.querySelector(`.param[data-param="${n}"] input[type=number]`).value) === v,
    {}, name, p.value);
  await chord('z', { shift: true });
  await serverHas(`${name} at its minimum again after redo`, { [name]: p.min });
  await page.click('#undo');
  await serverHas(`${name} back after the Undo button`, { [name]: p.value });
  await chord('y');
  await serverHas(`${name} redone by Ctrl+Y`, { [name]: p.min });
  await page.click('#undo');
  await serverHas(`${name} undone once more`, { [name]: p.value });

  // An option, and the Redo button.
  const opt = (await moduleBody()).params.find((q) => q.type === 'option' && q.options.length > 1);
  const other = opt.options.find((o) => o.value !== opt.value);
  await page.select(`.param[data-param="${opt.name}"] select`, String(other.value));
  await serverHas(`${opt.name} = ${other.label}`, { [opt.name]: other.value });
  await until('the option recorded', async () => !(await page.$eval('#undo', (el) => el.disabled)));
  await page.click('#undo');
  await serverHas(`${opt.name} back`, { [opt.name]: opt.value });
  await page.waitForFunction((n, v) => document.querySelector(`.param[data-param="${n}"] select`).value === String(v), {}, opt.name, opt.value);
  await page.click('#redo');
  await serverHas(`${opt.name} redone`, { [opt.name]: other.value });
  // A new change after an undo: nothing is left to redo.
  await page.click('#undo');
  await serverHas(`${opt.name} undone`, { [opt.name]: opt.value });
  assert.equal(await page.$eval('#redo', (el) => el.disabled), false);

  // Tweaks, then a look that replaces them: one undo brings every tweak back.
  const tweak = Number((p.min + (p.max - p.min) * 0.3).toFixed(3));
  await setField(`.param[data-param="${name}"] input[type=number]`, tweak);
  await serverHas(`${name} tweaked to ${tweak}`, { [name]: tweak });
  assert.equal(await page.$eval('#redo', (el) => el.disabled), true, 'a new change ends the redo');
  await page.select(`.param[data-param="Scope"] select`, '1');
  await serverHas('Scope tweaked', { Scope: 1 });
  await page.select(`.param[data-param="Scope"] select`, '0');
  await serverHas('Scope tweaked back', { Scope: 0 });
  const tweaked = await moduleBody();
  await page.select('#look-select', 'stage');
  await page.click('#look-apply');
  const look = await until('the stage look', async () => {
    const m = await moduleBody();
    return paramOf(m, 'Scope').value === 1 ? m : null;
  });
  assert.notEqual(paramOf(look, name).value, tweak, 'the look replaced the tweak');
  const lookSteps = await until('the look recorded', async () => {
    const n = await steps();
    return n > 0 ? n : null;
  });
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await chord('z');
  await until('every tweak back after one undo', async () => {
    const m = await moduleBody();
    return tweaked.params.every((q) => paramOf(m, q.name).value === q.value);
  });
  assert.equal(await steps(), lookSteps - 1);
  await chord('z', { shift: true });
  await until('the look again after redo', async () => {
    const m = await moduleBody();
    return look.params.every((q) => paramOf(m, q.name).value === q.value);
  });

  // "Reset all" is a step as well: undone, the look is back whole.
  await page.click('#reset-all');
  await serverHas('the defaults after Reset all', { Scope: paramOf(look, 'Scope').default });
  await page.click('#undo');
  await until('the look back after undoing the reset', async () => {
    const m = await moduleBody();
    return look.params.every((q) => paramOf(m, q.name).value === q.value);
  });

  // Typing in a field keeps Ctrl+Z for its own text: the history is left alone.
  const before = await steps();
  const field = `.param[data-param="${name}"] input[type=number]`;
  await page.focus(field);
  await chord('z');
  await sleep(300);
  assert.equal(await steps(), before);
  assert.equal(await valueOf('Scope'), 1, 'the look stays');

  // Sixty steps by key, all undone and all redone.
  await call('POST', '/api/params/reset', {});
  await serverHas(`${name} at its default`, { [name]: p.default });
  await page.$eval(`.param[data-param="${name}"] input[type=range]`, (el, v) => { el.value = String(v); }, p.default);
  await page.focus(`.param[data-param="${name}"] input[type=range]`);
  const base = await steps();
  const origin0 = p.default;
  // Forty 1% steps towards the roomier end, twenty back: sixty steps, and a peak to pass on the way back.
  const [out, back] = origin0 - p.min > p.max - origin0 ? ['ArrowLeft', 'ArrowRight'] : ['ArrowRight', 'ArrowLeft'];
  for (let i = 0; i < 40; i += 1) await page.keyboard.press(out);
  const peak = await until('forty steps recorded', async () => ((await steps()) === base + 40 ? valueOf(name) : null));
  for (let i = 0; i < 20; i += 1) await page.keyboard.press(back);
  const moved = await until('sixty steps recorded', async () => ((await steps()) === base + 60 ? valueOf(name) : null));
  assert.ok(peak !== origin0 && moved !== peak && moved !== origin0, `${origin0} -> ${peak} -> ${moved}`);
  for (let i = 0; i < 20; i += 1) await chord('z');
  await serverHas(`${name} at the peak ${peak} after twenty undos`, { [name]: peak });
  for (let i = 0; i < 40; i += 1) await chord('z');
  await serverHas(`${name} back at ${origin0} after sixty undos`, { [name]: origin0 });
  await until('sixty steps to redo', async () => (await page.$eval('#redo', (el) => Number(el.dataset.steps))) === 60);
  for (let i = 0; i < 60; i += 1) await chord('y');
  await serverHas(`${name} at ${moved} after sixty redos`, { [name]: moved });
  await call('POST', '/api/params/reset', {});
});

test('the page talks to its own server only and raised no script error', { timeout: 120000 }, async () => {
  const foreign = requests.filter((u) => !u.startsWith(`${origin}/`) && !u.startsWith('blob:') && !u.startsWith('data:'));
  assert.deepEqual(foreign, []);
  assert.deepEqual(pageErrors, []);

  // A picture worth showing: the demo at the default size in the stage look.
  const showStageDemo = async () => {
    if ((await state()).input !== 'demo') await page.select('#input-select', 'demo');
    await until('the demo', async () => (await state()).input === 'demo');
    await setField('#set-width', 640);
    await setField('#set-height', 360);
    await until('640x360', async () => (await state()).width === 640 && (await state()).height === 360);
    await page.select('#look-select', 'stage');
    await page.click('#look-apply');
    await until('the stage look', async () => paramOf(await moduleBody(), 'Scope').value === 1);
  };
  if (screenshotPath) {
    if (!(await state()).playing) await page.click('#play-toggle');
    await until('playing', async () => (await state()).playing);
    await showStageDemo();
    const serial = (await state()).frameSerial;
    await until('a few frames at that size', async () => (await state()).frameSerial > serial + 3, { timeout: 20000 });
    await page.setViewport({ width: 1440, height: 940 });
    await page.mouse.move(2, 2);
    await page.$eval('.panel', (el) => { el.scrollTop = 0; });
    await page.$eval('.left', (el) => { el.scrollTop = 0; });
    await clearMessage();
    await page.screenshot({ path: screenshotPath });
    assert.ok(fs.statSync(screenshotPath).size > 0);
  }
  if (compareShotPath) {
    // The same look compared: the demo as handed to the module left of the divider, the look right of it.
    await showStageDemo();
    await page.setViewport({ width: 1440, height: 940 });
    if (await page.$eval('#compare', (el) => el.hidden)) await page.click('#compare-toggle');
    await page.select('#compare-layout', 'split');
    await page.focus('#compare-divider');
    await page.keyboard.press('Home');
    for (let i = 0; i < 6; i += 1) await page.keyboard.press('PageUp');
    const serial = (await state()).frameSerial;
    await until('a compared frame at that size', async () =>
      Number(await page.$eval('#compare', (el) => el.dataset.serial || 0)) > serial + 2, { timeout: 20000 });
    await page.mouse.move(2, 2);
    await page.$eval('.panel', (el) => { el.scrollTop = 0; });
    await page.$eval('.left', (el) => { el.scrollTop = 0; });
    await clearMessage();
    await page.screenshot({ path: compareShotPath });
    assert.ok(fs.statSync(compareShotPath).size > 0);
  }
});

// ----------------------------------------------------------------- camera

test('the camera is an input: its moving picture comes back through the module', { timeout: 90000 }, async () => {
  await clearMessage();
  await changeField('#input-select', 'camera');
  await until('the server to take the camera', async () => (await state()).input === 'camera');
  const first = await until('a processed camera frame on the page', () =>
    page.$eval('#viewer', (v) => Number(v.dataset.cameraFrame || 0)));
  // The fake camera's pattern moves: frames drawn from later camera frames differ.
  const a = await frame(0);
  await until('more camera frames', async () =>
    (await page.$eval('#viewer', (v) => Number(v.dataset.cameraFrame || 0))) > first + 5);
  const b = await frame(0);
  assert.equal(a.status, 200);
  assert.notEqual(a.hash, b.hash, 'the picture did not follow the camera');
  const s = await state();
  assert.ok(s.camera.received > first, JSON.stringify(s.camera));
  const latency = Number(await page.$eval('#stat-latency', (el) => el.textContent));
  assert.ok(latency > 0 && latency < 5000, `latency shown: ${latency}`);
  assert.equal(await page.$eval('#stat-camera', (el) => el.hidden), false);

  await changeField('#input-select', 'demo');
  await until('the demo again', async () => (await state()).input === 'demo');
  assert.equal(await page.$eval('#stat-camera', (el) => el.hidden), true);
});

// Each matte keys the camera. The fake camera's pattern holds no person: the
// body matte (person) keys all of it away, the selfie model takes its large
// shapes for foreground, so only that one shows the effect in colour.
test('a matte keys the camera: the opaque-input hint goes, and the matte shows on its own', { timeout: 120000 }, async () => {
  await clearMessage();
  await call('POST', '/api/params', { Scope: 'Person' });
  await changeField('#input-select', 'camera');
  await until('the server to take the camera', async () => (await state()).input === 'camera');
  await until('the hint for a camera without alpha', async () =>
    (await hintsShown()).some((h) => h.includes('a camera has no alpha')));
  assert.equal(await page.$eval('#show-matte', (el) => el.disabled), true, 'no matte to show yet');

  for (const kind of ['person', 'selfie']) {
    await changeField('#matte-select', kind);
    await until(`the server to key with the ${kind} matte`, async () => (await state()).matte === kind);
    assert.equal(await page.$eval('#matte-select', (el) => el.value), kind);
    await until('the hint to go', async () => !(await hintsShown()).some((h) => h.includes('a camera has no alpha')));
    await until('the matte to be offered on its own', () => page.$eval('#show-matte', (el) => !el.disabled));
    await page.click('#show-matte');
    await until('the server to show the matte', async () => (await state()).view === 'matte');
    // The matte is grey; the fake camera through the effect is coloured.
    await until(`a grey picture (${kind})`, async () => (await frame((await state()).frameSerial)).chroma < 2);
    assert.equal((await state()).lastError, '', `the ${kind} matte runs on the camera`);

    await page.click('#show-matte');
    await until('the effect again', async () => (await state()).view === 'effect');
    if (kind === 'selfie') await until('a coloured picture', async () => (await frame((await state()).frameSerial)).chroma > 8);
  }
  await changeField('#matte-select', 'none');
  await until('the matte off', async () => (await state()).matte === 'none');
  assert.equal(await page.$eval('#show-matte', (el) => el.disabled), true);
  await changeField('#input-select', 'demo');
  await until('the demo again', async () => (await state()).input === 'demo');
  await call('POST', '/api/params/reset', { names: ['Scope'] });
});

test('a camera the browser refuses is said in words and the input stays', { timeout: 60000 }, async () => {
  const context = await browser.createBrowserContext();
  const other = await context.newPage();
  // This browser grants its fake camera whatever the context's permissions say,
  // so the refusal is the one a person's "Block" gives the page.
  await other.evaluateOnNewDocument(() => {
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
  });
  try {
    await other.goto(startUrl, { waitUntil: 'domcontentloaded' });
    await other.waitForSelector('body[data-ready="1"]');
    const before = (await state()).input;
    await other.$eval('#input-select', (el) => {
      el.value = 'camera';
      el.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const words = await other.waitForFunction(() => {
      const box = document.getElementById('message');
      return !box.hidden && box.dataset.kind === 'error' && box.querySelector('#message-text').textContent;
    }, { timeout: 15000 });
    const text = await words.jsonValue();
    assert.match(text, /did not allow the camera/, text);
    assert.equal((await state()).input, before);
    assert.equal(await other.$eval('#input-select', (el) => el.value), before);
  } finally {
    await context.close();
  }
});

// The camera's frame the page showed last, by its number; 0 before any.
const cameraFrameOn = (p) => p.$eval('#viewer', (v) => Number(v.dataset.cameraFrame || 0));

// A page of its own, its getUserMedia wrapped so the streams it handed out can be looked at.
async function cameraTab({ refuse = false } = {}) {
  const context = await browser.createBrowserContext();
  const tab = await context.newPage();
  tab.on('pageerror', (e) => pageErrors.push(e.message));
  await tab.evaluateOnNewDocument((refuse) => {
    const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    window.cameraStreams = [];
    navigator.mediaDevices.getUserMedia = async (c) => {
      if (refuse) throw new DOMException('Permission denied', 'NotAllowedError');
      const stream = await real(c);
      window.cameraStreams.push(stream);
      return stream;
    };
  }, refuse);
  await tab.goto(startUrl, { waitUntil: 'domcontentloaded' });
  await tab.waitForSelector('body[data-ready="1"]');
  return { context, tab };
}

// Live tracks of the streams the page was handed.
const liveTracks = (tab) => tab.evaluate(() =>
  window.cameraStreams.flatMap((s) => s.getTracks()).filter((t) => t.readyState === 'live').length);

test('a render of the camera finishes: the camera keeps showing while its frames are collected, and the file holds them processed', { timeout: 240000 }, async () => {
  await clearMessage();
  await changeField('#input-select', 'camera');
  await until('the server to take the camera', async () => (await state()).input === 'camera');
  await until('a processed camera frame on the page', () => cameraFrameOn(page));
  await setField('#render-output', 'camera/%04d.png');
  await renderRange(0, 60);
  assert.match(await page.$eval('#render-span-hint', (el) => el.textContent), /camera's next 60 frames/);
  const posts = watchRenderPosts();
  await page.click('#render-start');
  await page.waitForFunction(() => /^collecting camera frames for camera\/%04d\.png: \d+ \/ 60/
    .test(document.getElementById('render-status').textContent), { timeout: 30000 });
  posts.stop();
  assert.deepEqual(posts.posts, [{ output: 'camera/%04d.png', frames: 60 }], 'a count, and no start');
  // The picture follows the camera while the frames are being collected.
  const during = [];
  await until('the collection to end', async () => {
    const r = await getJson('/api/render');
    if (r.collecting) during.push(await cameraFrameOn(page));
    return !r.collecting;
  }, { timeout: 60000, interval: 100 });
  assert.ok(during.length >= 2 && during[during.length - 1] > during[0],
    `the picture stood still while the frames were collected: ${during.join(' ')}`);
  await page.waitForFunction(() => document.getElementById('render-status').dataset.state === 'done', { timeout: 180000 });
  const r = await getJson('/api/render');
  assert.equal(r.done, 60, JSON.stringify(r));
  assert.equal(r.collected, 60, JSON.stringify(r));

  const folder = path.join(dirs.output, 'camera');
  const frames = fs.readdirSync(folder).sort();
  assert.equal(frames.length, 60, frames.join(' '));
  assert.equal(frames[0], '0000.png');
  assert.equal(frames[59], '0059.png');
  // The fake camera's pattern moves: the processed frames are not all one picture.
  const digests = new Set(frames.map((f) => fs.readFileSync(path.join(folder, f)).toString('base64')));
  assert.ok(digests.size > 1, 'every frame of the camera render is the same picture');
  assert.deepEqual(fs.readdirSync(dirs.tmp).filter((n) => n.startsWith('qorfx-camera-')), [],
    'the camera frames kept for the render were left behind');
  assert.equal((await state()).input, 'camera', 'the camera is still the input');
  await page.select('#render-span', 'all');
  await changeField('#input-select', 'demo');
  await until('the demo again', async () => (await state()).input === 'demo');
  await clearMessage();
});

test('reloading the page while the camera is the input opens the camera again, or says it needs a click', { timeout: 120000 }, async () => {
  const { context, tab } = await cameraTab();
  try {
    await tab.$eval('#input-select', (el) => {
      el.value = 'camera';
      el.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await until('camera frames from the first load', () => cameraFrameOn(tab));
    await tab.reload({ waitUntil: 'domcontentloaded' });
    await tab.waitForSelector('body[data-ready="1"]');
    // The new page sends its own camera: frames it shows come from frames it sent after the reload.
    const received = (await state()).camera.received;
    await until('the reloaded page sending the camera', async () => (await cameraFrameOn(tab)) > received, { timeout: 30000 });
    assert.equal(await liveTracks(tab), 1);
    assert.equal(await tab.$eval('#camera-note', (el) => el.hidden), true);
  } finally {
    await context.close();
  }

  // A page that cannot open it says so on the picture and offers the click, rather than a still frame.
  assert.equal((await state()).input, 'camera', 'no page switched the input away');
  const refused = await cameraTab({ refuse: true });
  try {
    await refused.tab.waitForSelector('#camera-note:not([hidden])', { timeout: 15000 });
    const note = await refused.tab.$eval('#camera-note', (el) => el.textContent);
    assert.match(note, /camera this page is not sending/);
    const words = await until('the refusal in words', () => refused.tab.$eval('#message', (el) =>
      (!el.hidden && el.dataset.kind === 'error' ? el.querySelector('#message-text').textContent : '')));
    assert.match(words, /did not allow the camera/);
    assert.ok(await refused.tab.$eval('#camera-open', (el) => el.getBoundingClientRect().height > 0), 'no button to click');
  } finally {
    await refused.context.close();
  }
  await changeField('#input-select', 'demo');
  await until('the demo again', async () => (await state()).input === 'demo');
  await clearMessage();
});

test('another tab choosing another input closes this page\'s camera', { timeout: 120000 }, async () => {
  const { context, tab } = await cameraTab();
  try {
    await tab.$eval('#input-select', (el) => {
      el.value = 'camera';
      el.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await until('camera frames on the tab', () => cameraFrameOn(tab));
    assert.equal(await liveTracks(tab), 1);
    // The other tab is the main page: it switches the input to the demo.
    await page.bringToFront();
    await changeField('#input-select', 'demo');
    await until('the demo on the server', async () => (await state()).input === 'demo');
    await until('the tab stopping its camera', async () => (await liveTracks(tab)) === 0, { timeout: 10000 });
    await until('the tab saying why', async () =>
      /changed to the demo performer elsewhere; this page's camera is closed/.test(await tab.$eval('#message-text', (el) => el.textContent)));
    assert.equal(await tab.$eval('#stat-camera', (el) => el.hidden), true);
    assert.equal(await tab.$eval('#input-select', (el) => el.value), 'demo');
    assert.equal((await state()).input, 'demo', 'the tab did not take the input back');
  } finally {
    await context.close();
  }
  await clearMessage();
});
