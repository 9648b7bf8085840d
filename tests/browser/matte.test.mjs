// Checks the tools' selfie matte (--matte selfie) against the segmentation model's own runtime:
// the npm package's WebAssembly + WebGL solution, in the system chromium, on
// photos from Debian's python3-skimage. Both run the same landscape model;
// the masks must agree within tolerances that say where they may differ.
//
//   QORFX_RENDER=build/qorfx-render node --test tests/browser/
//
// QORFX_RENDER        the render tool (default: build/qorfx-render)
// QORFX_CHROMIUM      the browser (default: /usr/bin/chromium)
// QORFX_PHOTOS        the four photos (default: tests/browser/photos, from scripts/browser-deps.sh)
// QORFX_MATTE_MASKS   write both masks of every photo there as grey PNGs, to look at
//
// What the package does, as found in its files and by running it here:
// - Its graph scales the whole picture to the model's 256x144 without keeping
//   the aspect ratio (no letterbox), values 0..1, top-left origin, and brings
//   the model's output back to the picture's size on the GPU.
// - segmentationMask is an ImageBitmap at the picture's size whose alpha
//   holds the person probability; its colour is plain red, green and blue 0.
//   It is 8 bits: the solution draws it into an RGBA8 canvas.
// - It keeps nothing from one picture to the next: no smoothing across frames
//   (the graph has no such step, and a second pass over the photos in another
//   order gives the same bytes, checked below). The test still resets it before
//   each photo, as one would between unrelated pictures.
// - A greyscale PNG (camera.png) reaches it as R = G = B = grey, exactly the
//   bytes the tools read from the same file through ffmpeg (checked below);
//   colour profiles in the files are ignored on both sides.
// - The model is no people detector: it also marks the cup in coffee.png and
//   the cat's head in chelsea.png as foreground, so on the photos without a
//   person the check is the same agreement, not an empty mask.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  bytes, closeBrowser, closeServer, coverIn, launchChromium, pageHelpers, serveFolders, withTimeout,
} from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const renderBin = path.resolve(process.env.QORFX_RENDER || path.join(root, 'build/qorfx-render'));
const photoDir = path.resolve(process.env.QORFX_PHOTOS || path.join(here, 'photos'));
const masksOut = process.env.QORFX_MATTE_MASKS || '';
const packageDir = path.join(root, 'models/node_modules/@mediapipe/selfie_segmentation');

// `person` and `empty`: boxes (fractions of width and height: x0, y0, x1, y1)
// where the reference must find a person, and must find nothing; they catch a
// reference that is inverted, mirrored, shifted or blank.
const PHOTOS = [
  { name: 'astronaut', person: [0.3, 0.35, 0.6, 0.75], empty: [0.7, 0.0, 1.0, 0.4] },
  { name: 'camera', person: [0.12, 0.35, 0.3, 0.8], empty: [0.6, 0.0, 1.0, 0.3] },
  { name: 'coffee', person: null, empty: [0.0, 0.0, 0.25, 0.3] },
  { name: 'chelsea', person: null, empty: [0.85, 0.1, 1.0, 0.6] },
];

// Tolerances of our matte against the reference, per photo. The two runs share
// the model but not the arithmetic: our engine's float32 GL passes on llvmpipe
// against the package's WebGL inference on SwiftShader, and each scales the
// picture into the model and the mask back out with its own sampling. Scaling
// the reference mask to 256x144 and back with ffmpeg's filters (bilinear,
// area then bicubic, nearest) alone moves it by 0.0011 to 0.0053 in mean and
// keeps an IoU of 0.989 or more; the rest of the
// margin is for the model's input sampled differently, which moves the soft
// edges where the probability is near 0.5.
//
// Tight enough for a misplaced matte: the reference shifted 2 pixels sideways
// (one of the model's texels on these photos) fails every photo, 1 pixel three
// of the four; a 20x20 hole fails the worst pixel on every photo.
// Measured here: our matte is within 0.0011 of the reference in mean and 0.114
// at its worst pixel, with an IoU of 0.9989 or more on every photo; the bounds
// keep about ten times that margin on the mean and the IoU, and four on the
// worst pixel. A larger difference at one pixel is a wrong value (a hole, a
// wrong tile), not a softer edge: the smooth filters above stay below 0.25.
const MAX_MEAN_DIFF = 0.01;
const MIN_IOU = 0.985;
const MAX_PIXEL_DIFF = 0.5;
// Fractions of a box at 0.5 or above for the sanity checks on the reference.
const PERSON_COVER = 0.9;
const EMPTY_COVER = 0.05;

const HARNESS = `<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,">
<script src="/pkg/selfie_segmentation.js"></script></head><body></body></html>`;

let server = null;
let origin = '';
let browser = null;
let page = null;
let work = '';
const requests = [];
const pageErrors = [];
const reference = new Map();

// The package's files, the photos, our masks; nothing else.
async function serve() {
  const folders = { pkg: packageDir, photo: photoDir, ours: () => work };
  ({ server, origin } = await serveFolders(HARNESS, folders));
}

// ---------------------------------------------------------- in the page

// The package's mask of a photo, read back from its alpha; decoding and the
// rest are support.mjs's pageHelpers, set up in the page first.
function pageSetup() {
  const { toBase64, decode, read, png } = window.pageHelpers;
  let segmenter = null;
  let results = null;
  window.matte = {
    async start() {
      segmenter = new SelfieSegmentation({ locateFile: (file) => `/pkg/${file}` });
      segmenter.setOptions({ modelSelection: 1, selfieMode: false });
      segmenter.onResults((r) => { results = r; });
      await segmenter.initialize();
    },
    async segment(url, reset) {
      const { canvas, data } = await decode(url);
      if (reset) segmenter.reset();
      results = null;
      await segmenter.send({ image: canvas });
      if (!results) throw new Error(`no result for ${url}`);
      const m = results.segmentationMask;
      const out = document.createElement('canvas');
      out.width = canvas.width;
      out.height = canvas.height;
      const g = out.getContext('2d', { willReadFrequently: true });
      g.drawImage(m, 0, 0, out.width, out.height);
      const d = g.getImageData(0, 0, out.width, out.height).data;
      const mask = new Uint8Array(out.width * out.height);
      for (let i = 0; i < mask.length; i += 1) mask[i] = d[i * 4 + 3];
      return {
        width: canvas.width, height: canvas.height, maskWidth: m.width, maskHeight: m.height,
        mask: toBase64(mask), pixels: toBase64(data),
      };
    },
    read,
    png,
  };
}

async function segment(name, reset) {
  const r = await withTimeout(page.evaluate((url, reset) => window.matte.segment(url, reset), `/photo/${name}.png`, reset),
    120000, `the package segmenting ${name}.png`);
  return { ...r, mask: bytes(r.mask), pixels: bytes(r.pixels) };
}

async function savePng(file, width, height, mask) {
  const png = await page.evaluate((w, h, m) => window.matte.png(w, h, m), width, height, Buffer.from(mask).toString('base64'));
  fs.writeFileSync(file, Buffer.from(png, 'base64'));
}

// ------------------------------------------------------------ the figures

// Mean and largest absolute difference (0..1), overlap of the two masks at 0.5, and the
// share of each at 0.5 or above.
function compare(a, b) {
  assert.equal(a.length, b.length);
  let diff = 0;
  let maxDiff = 0;
  let both = 0;
  let either = 0;
  let coverA = 0;
  let coverB = 0;
  for (let i = 0; i < a.length; i += 1) {
    const d = Math.abs(a[i] - b[i]);
    diff += d;
    if (d > maxDiff) maxDiff = d;
    const inA = a[i] >= 128;
    const inB = b[i] >= 128;
    if (inA && inB) both += 1;
    if (inA || inB) either += 1;
    if (inA) coverA += 1;
    if (inB) coverB += 1;
  }
  return {
    meanDiff: diff / a.length / 255,
    maxDiff: maxDiff / 255,
    iou: either === 0 ? 1 : both / either,
    coverA: coverA / a.length,
    coverB: coverB / a.length,
  };
}

function mirrored(mask, width, height) {
  const out = new Uint8Array(mask.length);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) out[y * width + x] = mask[y * width + (width - 1 - x)];
  }
  return out;
}

const within = (f) => f.meanDiff <= MAX_MEAN_DIFF && f.iou >= MIN_IOU && f.maxDiff <= MAX_PIXEL_DIFF;
const figures = (f, [a, b] = ['reference', 'ours']) => `mean diff ${f.meanDiff.toFixed(4)} (largest ${f.maxDiff.toFixed(3)}), `
  + `IoU ${f.iou.toFixed(4)}, coverage ${a} ${f.coverA.toFixed(3)} ${b} ${f.coverB.toFixed(3)}`;

// What the tools read from a still: ffmpeg's RGBA of the file.
function toolPixels(file) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'],
    { timeout: 30000, maxBuffer: 64 << 20 });
  assert.equal(r.status, 0, `ffmpeg reading ${file}: ${r.error || r.stderr}`);
  return new Uint8Array(r.stdout);
}

// ------------------------------------------------------------------ setup

before(async () => {
  for (const file of ['selfie_segmentation.js', 'selfie_segmentation_landscape.tflite', 'selfie_segmentation.binarypb']) {
    assert.ok(fs.existsSync(path.join(packageDir, file)), `no ${file} in ${packageDir}: run scripts/models.sh`);
  }
  for (const { name } of PHOTOS) {
    assert.ok(fs.existsSync(path.join(photoDir, `${name}.png`)), `no ${name}.png in ${photoDir}: run scripts/browser-deps.sh`);
  }
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qorfx-matte-'));
  if (masksOut) fs.mkdirSync(masksOut, { recursive: true });
  await serve();

  // WebGL 2 on the CPU: the package's inference needs it, and the machine has no GPU.
  browser = await launchChromium(['--enable-unsafe-swiftshader', '--use-gl=angle', '--use-angle=swiftshader'],
    { protocolTimeout: 180000 });
  page = await browser.newPage();
  page.setDefaultTimeout(60000);
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(`${origin}/`, { waitUntil: 'load' });
  await page.evaluate(pageHelpers);
  await page.evaluate(pageSetup);
  await withTimeout(page.evaluate(() => window.matte.start()), 120000, 'the package loading its model');

  for (const photo of PHOTOS) {
    const r = await segment(photo.name, true);
    reference.set(photo.name, r);
    if (masksOut) await savePng(path.join(masksOut, `${photo.name}-reference.png`), r.width, r.height, r.mask);
  }
}, { timeout: 600000 });

after(async () => {
  await closeBrowser(browser);
  await closeServer(server);
  if (work) fs.rmSync(work, { recursive: true, force: true });
}, { timeout: 60000 });

// ------------------------------------------------------------------ tests

test('the reference runs from the loopback only and finds the people where they are', () => {
  const foreign = requests.filter((u) => !u.startsWith(`${origin}/`) && !u.startsWith('data:') && !u.startsWith('blob:'));
  assert.deepEqual(foreign, [], 'nothing may come from anywhere else');
  assert.deepEqual(pageErrors, []);
  for (const photo of PHOTOS) {
    const r = reference.get(photo.name);
    const file = path.join(photoDir, `${photo.name}.png`);
    assert.deepEqual([r.maskWidth, r.maskHeight], [r.width, r.height], `${photo.name}: the mask comes at the photo's size`);
    assert.ok(Buffer.from(r.pixels).equals(Buffer.from(toolPixels(file))),
      `${photo.name}: the package was given other pixels than the tools read from the file`);
    const inEmpty = coverIn(r.mask, r.width, r.height, photo.empty);
    assert.ok(inEmpty <= EMPTY_COVER, `${photo.name}: the reference marks ${inEmpty.toFixed(3)} of a region with nothing in it`);
    if (photo.person) {
      const inPerson = coverIn(r.mask, r.width, r.height, photo.person);
      assert.ok(inPerson >= PERSON_COVER, `${photo.name}: the reference marks only ${inPerson.toFixed(3)} of the person's body`);
    }
    console.log(`reference ${photo.name}: ${r.width}x${r.height}, coverage ${coverIn(r.mask, r.width, r.height, [0, 0, 1, 1]).toFixed(3)}`);
  }
});

test('the reference keeps nothing between photos, and the figures see a mirrored matte', { timeout: 300000 }, async () => {
  // A second pass in the opposite order, without resets: the same bytes.
  for (const photo of [...PHOTOS].reverse()) {
    const again = await segment(photo.name, false);
    const f = compare(reference.get(photo.name).mask, again.mask);
    const seen = figures(f, ['first', 'second']);
    console.log(`reference ${photo.name}, second pass: ${seen}`);
    assert.ok(Buffer.from(again.mask).equals(Buffer.from(reference.get(photo.name).mask)), `${photo.name}: ${seen}`);
    assert.deepEqual([f.meanDiff, f.iou], [0, 1]);
  }
  // A matte mirrored left to right (the package's selfie mode, or a flipped
  // read) is outside the tolerances on the photo with the person off-centre.
  const cam = reference.get('camera');
  const f = compare(cam.mask, mirrored(cam.mask, cam.width, cam.height));
  const seen = figures(f, ['reference', 'mirrored']);
  console.log(`reference camera against its mirror image: ${seen}`);
  assert.equal(within(f), false, seen);
});

for (const photo of PHOTOS) {
  test(`our person matte of ${photo.name}.png matches the reference`, { timeout: 180000 }, async () => {
    assert.ok(fs.existsSync(renderBin), `no render tool at ${renderBin}: build it, or set QORFX_RENDER`);
    const out = path.join(work, `${photo.name}.png`);
    const args = ['-i', path.join(photoDir, `${photo.name}.png`), '--matte', 'selfie', '--matte-only', '-o', out];
    const run = spawnSync(renderBin, args, { timeout: 150000, encoding: 'utf8', maxBuffer: 16 << 20 });
    assert.equal(run.status, 0, `qorfx-render ${args.join(' ')}: ${run.error || ''}${run.stderr}`);

    const ours = await withTimeout(page.evaluate((url) => window.matte.read(url), `/ours/${photo.name}.png`),
      30000, `reading our matte of ${photo.name}`);
    const ref = reference.get(photo.name);
    assert.deepEqual([ours.width, ours.height], [ref.width, ref.height], 'our matte is at the photo\'s size');
    const rgba = bytes(ours.pixels);
    const mask = new Uint8Array(ours.width * ours.height);
    for (let i = 0; i < mask.length; i += 1) {
      const [r, g, b, a] = rgba.subarray(i * 4, i * 4 + 4);
      if (r !== g || r !== b || a !== 255) assert.fail(`pixel ${i} of our matte is not opaque grey: ${[r, g, b, a]}`);
      mask[i] = r;
    }
    if (masksOut) await savePng(path.join(masksOut, `${photo.name}-ours.png`), ours.width, ours.height, mask);

    const f = compare(ref.mask, mask);
    console.log(`ours ${photo.name}: ${figures(f)}`);
    assert.ok(f.meanDiff <= MAX_MEAN_DIFF, `${photo.name}: ${figures(f)}; at most ${MAX_MEAN_DIFF} mean difference`);
    assert.ok(f.iou >= MIN_IOU, `${photo.name}: ${figures(f)}; at least ${MIN_IOU} IoU`);
    assert.ok(f.maxDiff <= MAX_PIXEL_DIFF, `${photo.name}: ${figures(f)}; at most ${MAX_PIXEL_DIFF} at any pixel`);
  });
}
