// Drives Qor Studio's page in the system chromium against the real
// qorfx-studio server: what a person does on the page must reach the server,
// and what the server answers must show on the page.
//
//   QORFX_STUDIO=build/qorfx-studio node --test tests/browser/
//
// QORFX_STUDIO            the studio binary (default: build/qorfx-studio)
// QORFX_CHROMIUM          the browser (default: /usr/bin/chromium)
// QORFX_STUDIO_SCREENSHOT write a PNG of the page there at the end
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const studioBin = path.resolve(process.env.QORFX_STUDIO || path.join(root, 'build/qorfx-studio'));
const chromiumBin = process.env.QORFX_CHROMIUM || '/usr/bin/chromium';
const screenshotPath = process.env.QORFX_STUDIO_SCREENSHOT || '';

// Small frames: llvmpipe draws on a CPU shared with the build.
const TINY = { width: 192, height: 108 };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls until fn() gives something truthy; every wait in this file is bounded.
async function until(what, fn, { timeout = 15000, interval = 100 } = {}) {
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

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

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
process.on('exit', () => {
  killStudio('SIGKILL');
  const proc = browser && browser.process();
  if (proc && proc.exitCode === null) proc.kill('SIGKILL');
});

function startStudio() {
  return new Promise((resolve, reject) => {
    studio = spawn(studioBin, ['--port', '0', '--media', dirs.media, '--output', dirs.output], {
      stdio: ['ignore', 'pipe', 'pipe'],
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
  assert.ok(fs.existsSync(chromiumBin), `no browser at ${chromiumBin}: run scripts/browser-deps.sh`);
  for (const name of ['media', 'output', 'downloads', 'files']) {
    dirs[name] = fs.mkdtempSync(path.join(os.tmpdir(), `qorfx-studio-${name}-`));
  }

  const line = await startStudio();
  const m = /^Qor Studio: (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9a-f]{32})$/.exec(line.trim());
  assert.ok(m, `unexpected first line from qorfx-studio: ${JSON.stringify(line)}`);
  origin = m[1];
  token = m[3];
  startUrl = `${origin}/?token=${token}`;

  browser = await puppeteer.launch({
    executablePath: chromiumBin,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu'],
    defaultViewport: { width: 1400, height: 860 },
    timeout: 30000,
    protocolTimeout: 60000,
  });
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
  try {
    if (browser) await withTimeout(browser.close(), 10000, 'closing the browser');
  } catch (e) {
    const proc = browser.process();
    if (proc) proc.kill('SIGKILL');
  }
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
  await setField('#render-frames', 5);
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
  await setField('#render-frames', 100000);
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
  assert.deepEqual(fs.readdirSync(path.join(dirs.output, 'stopped')), [], 'no frame kept, no partial folder');
  await clearMessage();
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

test('the page talks to its own server only and raised no script error', { timeout: 120000 }, async () => {
  const foreign = requests.filter((u) => !u.startsWith(`${origin}/`) && !u.startsWith('blob:') && !u.startsWith('data:'));
  assert.deepEqual(foreign, []);
  assert.deepEqual(pageErrors, []);

  if (screenshotPath) {
    // A picture worth showing: the demo playing at the default size in the stage look.
    if ((await state()).input !== 'demo') await page.select('#input-select', 'demo');
    await until('the demo', async () => (await state()).input === 'demo');
    if (!(await state()).playing) await page.click('#play-toggle');
    await until('playing', async () => (await state()).playing);
    await setField('#set-width', 640);
    await setField('#set-height', 360);
    await until('640x360', async () => (await state()).width === 640 && (await state()).height === 360);
    await page.select('#look-select', 'stage');
    await page.click('#look-apply');
    await until('the stage look', async () => paramOf(await moduleBody(), 'Scope').value === 1);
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
});
