// Checks the tools' body matte (qorfx-render --matte person) against the pose
// package's own runtime (its WebAssembly + WebGL solution) in the system
// chromium, on photos of people seen whole from Debian's opencv-doc and of
// no people from python3-skimage, and on a short clip sent to the runtime in
// order, so its own tracking and smoothing run as ours do.
//
//   QORFX_RENDER=build/qorfx-render node --test tests/browser/pose.test.mjs
//
// QORFX_RENDER        the render tool (default: build/qorfx-render)
// QORFX_CHROMIUM      the browser (default: /usr/bin/chromium)
// QORFX_PHOTOS        the photos (default: tests/browser/photos, from scripts/browser-deps.sh)
// QORFX_MATTE_MASKS   write both masks of every photo and clip frame there as grey PNGs, to look at
//
// What the package does, as set here: the full landmark model (complexity 1),
// segmentation on and smoothed, no mirroring, detection and tracking
// thresholds 0.5. It follows one person; our matte is run with --people 1
// for the comparison, and with two people on the photo that has two.
// - segmentationMask is an ImageBitmap at the picture's size; the probability
//   is in its alpha. It is absent when no person is found: that is an empty
//   mask here.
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
const packageDir = path.join(root, 'models/node_modules/@mediapipe/pose');

// `person`: boxes (fractions x0, y0, x1, y1) the reference must cover, on a
// body part away from the edge of the silhouette; `empty`: boxes with nothing
// in them. They catch a reference (or a matte) that is shifted, mirrored,
// inverted or blank.
const PHOTOS = [
  { name: 'basketball1', person: [[0.09, 0.3, 0.17, 0.6], [0.08, 0.75, 0.1, 0.85]], empty: [0.35, 0.0, 0.55, 0.6] },
  { name: 'messi5', person: [[0.42, 0.4, 0.52, 0.6], [0.42, 0.2, 0.46, 0.28]], empty: [0.55, 0.0, 1.0, 0.3] },
  { name: 'coffee', person: null, empty: [0.0, 0.0, 1.0, 1.0] },
  { name: 'chelsea', person: null, empty: [0.0, 0.0, 1.0, 1.0] },
];

// The clip: a pan across the footballer, a cut to the cat (nobody), a cut to
// the players. All frames 448 x 336, 10 per second.
const CLIP_W = 448;
const CLIP_H = 336;
const CLIP_FPS = 10;
const CLIP = [
  ...[0, 1, 2, 3, 4, 5].map((i) => ({ photo: 'messi5', x: 0.05 * i })),
  ...[0, 1, 2, 3].map(() => ({ photo: 'chelsea', x: 0.5 })),
  ...[0, 1, 2, 3, 4].map(() => ({ photo: 'basketball1', x: 0 })),
];
const CUT_TO_NOBODY = 6;
const CUT_TO_PLAYERS = 10;
// Frames a cut may take before the matte has followed it.
const FOLLOW_WITHIN = 2;

// Tolerances. Both sides run the same two models on the same picture, but
// not the same arithmetic: our float32 GL passes on llvmpipe against the
// package's WebGL (SwiftShader) inference, and each samples the picture into
// the detector and the region with its own conventions, so the region lands
// a fraction of a pixel apart and the mask's soft edge moves. Measured here:
// 0.0050 and 0.0051 in mean, IoU 0.955 and 0.972 on the photos; on the clip
// 0.008 in mean at most and IoU 0.958 or more outside the two frames after a
// cut. The bounds keep about half that margin again, and stay tight enough
// for a misplaced matte: the reference moved 3 pixels sideways fails them
// (IoU 0.890 and 0.917; checked in the first test).
const MAX_MEAN_DIFF = 0.02;
const MIN_IOU = 0.93;
const SHIFT_CAUGHT = 3;
const COVER = 0.9;  // of a `person` box at 0.5 or above
const EMPTY = 0.02; // of an `empty` box at most

const HARNESS = `<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,">
<script src="/pkg/pose.js"></script></head><body></body></html>`;

let server = null;
let origin = '';
let browser = null;
let page = null;
let work = '';
const requests = [];
const pageErrors = [];
const reference = new Map();
let clipReference = [];

// The package's files, the photos, our masks; nothing else.
async function serve() {
  const folders = { pkg: packageDir, photo: photoDir, ours: () => work };
  ({ server, origin } = await serveFolders(HARNESS, folders, { subfolders: 1 }));
}

// ---------------------------------------------------------- in the page

function pageSetup() {
  const { toBase64, decode, read, png } = window.pageHelpers;
  let pose = null;
  let results = null;
  window.poseRef = {
    async start() {
      pose = new Pose({ locateFile: (file) => `/pkg/${file}` });
      pose.setOptions({
        modelComplexity: 1, smoothLandmarks: true, enableSegmentation: true, smoothSegmentation: true,
        minDetectionConfidence: 0.5, minTrackingConfidence: 0.5, selfieMode: false,
      });
      pose.onResults((r) => { results = r; });
      await pose.initialize();
    },
    // The mask of one picture; `reset` forgets the last pictures, `at` is its time in ms.
    async segment(url, reset, at) {
      const { canvas, data } = await decode(url);
      if (reset) pose.reset();
      results = null;
      await pose.send({ image: canvas }, at);
      if (!results) throw new Error(`no result for ${url}`);
      const mask = new Uint8Array(canvas.width * canvas.height);
      const m = results.segmentationMask;
      if (m) {
        const out = document.createElement('canvas');
        out.width = canvas.width;
        out.height = canvas.height;
        const g = out.getContext('2d', { willReadFrequently: true });
        g.drawImage(m, 0, 0, out.width, out.height);
        const d = g.getImageData(0, 0, out.width, out.height).data;
        for (let i = 0; i < mask.length; i += 1) {
          mask[i] = d[i * 4 + 3];
        }
      }
      return {
        width: canvas.width, height: canvas.height, found: !!m,
        maskWidth: m ? m.width : 0, maskHeight: m ? m.height : 0,
        landmarks: results.poseLandmarks ? results.poseLandmarks.length : 0,
        mask: toBase64(mask), pixels: toBase64(data),
      };
    },
    read,
    png,
  };
}

async function segment(url, reset, at) {
  const r = await withTimeout(page.evaluate((u, z, t) => window.poseRef.segment(u, z, t), url, reset, at),
    120000, `the package segmenting ${url}`);
  return { ...r, mask: bytes(r.mask), pixels: bytes(r.pixels) };
}

async function savePng(file, width, height, mask) {
  const png = await page.evaluate((w, h, m) => window.poseRef.png(w, h, m), width, height, Buffer.from(mask).toString('base64'));
  fs.writeFileSync(file, Buffer.from(png, 'base64'));
}

// ------------------------------------------------------------ the figures

function compare(a, b) {
  assert.equal(a.length, b.length);
  let diff = 0;
  let both = 0;
  let either = 0;
  let coverA = 0;
  let coverB = 0;
  for (let i = 0; i < a.length; i += 1) {
    diff += Math.abs(a[i] - b[i]);
    const inA = a[i] >= 128;
    const inB = b[i] >= 128;
    if (inA && inB) both += 1;
    if (inA || inB) either += 1;
    if (inA) coverA += 1;
    if (inB) coverB += 1;
  }
  return { meanDiff: diff / a.length / 255, iou: either === 0 ? 1 : both / either, coverA: coverA / a.length, coverB: coverB / a.length };
}

const figures = (f) => `mean diff ${f.meanDiff.toFixed(4)}, IoU ${f.iou.toFixed(4)}, `
  + `coverage reference ${f.coverA.toFixed(3)} ours ${f.coverB.toFixed(3)}`;

function toolPixels(file) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'],
    { timeout: 30000, maxBuffer: 64 << 20 });
  assert.equal(r.status, 0, `ffmpeg reading ${file}: ${r.error || r.stderr}`);
  return new Uint8Array(r.stdout);
}

// Our matte of `input` (a photo or a frame pattern), as grey masks, one per frame.
async function ours(input, name, extra = [], frames = 1) {
  assert.ok(fs.existsSync(renderBin), `no render tool at ${renderBin}: build it, or set QORFX_RENDER`);
  const dir = path.join(work, name);
  fs.mkdirSync(dir, { recursive: true });
  const out = frames === 1 ? path.join(dir, 'm.png') : path.join(dir, '%04d.png');
  const args = ['-i', input, '--matte', 'person', '--matte-only', '-q', ...extra, '-o', out];
  const run = spawnSync(renderBin, args, { timeout: 300000, encoding: 'utf8', maxBuffer: 16 << 20 });
  assert.equal(run.status, 0, `qorfx-render ${args.join(' ')}: ${run.error || ''}${run.stderr}`);
  const files = frames === 1 ? ['m.png'] : fs.readdirSync(dir).filter((f) => f.endsWith('.png')).sort();
  assert.equal(files.length, frames, `${name}: ${files.join(' ')}`);
  const masks = [];
  for (const f of files) {
    const r = await withTimeout(page.evaluate((url) => window.poseRef.read(url), `/ours/${name}/${f}`), 30000, `reading ${f}`);
    const rgba = bytes(r.pixels);
    const mask = new Uint8Array(r.width * r.height);
    for (let i = 0; i < mask.length; i += 1) {
      const [cr, cg, cb, ca] = rgba.subarray(i * 4, i * 4 + 4);
      if (cr !== cg || cr !== cb || ca !== 255) assert.fail(`${name}/${f}: pixel ${i} is not opaque grey: ${[cr, cg, cb, ca]}`);
      mask[i] = cr;
    }
    masks.push({ width: r.width, height: r.height, mask });
  }
  return masks;
}

// ------------------------------------------------------------------ setup

before(async () => {
  for (const file of ['pose.js', 'pose_landmark_full.tflite', 'pose_solution_packed_assets.data', 'pose_web.binarypb']) {
    assert.ok(fs.existsSync(path.join(packageDir, file)), `no ${file} in ${packageDir}: run scripts/models.sh`);
  }
  for (const { name } of PHOTOS) {
    assert.ok(fs.existsSync(path.join(photoDir, `${name}.png`)), `no ${name}.png in ${photoDir}: run scripts/browser-deps.sh`);
  }
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qorfx-pose-'));
  if (masksOut) fs.mkdirSync(masksOut, { recursive: true });

  // The clip's frames, cut from the photos by ffmpeg.
  fs.mkdirSync(path.join(work, 'clip'));
  CLIP.forEach(({ photo, x }, i) => {
    const vf = `scale=-2:${CLIP_H},crop=${CLIP_W}:${CLIP_H}:(iw-${CLIP_W})*${x}:0`;
    const file = path.join(work, 'clip', `${String(i + 1).padStart(4, '0')}.png`);
    const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-i', path.join(photoDir, `${photo}.png`), '-vf', vf,
      '-pix_fmt', 'rgb24', file], { timeout: 30000 });
    assert.equal(r.status, 0, `ffmpeg cutting clip frame ${i}: ${r.stderr}`);
  });

  await serve();
  browser = await launchChromium(['--enable-unsafe-swiftshader', '--use-gl=angle', '--use-angle=swiftshader'],
    { protocolTimeout: 300000 });
  page = await browser.newPage();
  page.setDefaultTimeout(120000);
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(`${origin}/`, { waitUntil: 'load' });
  await page.evaluate(pageHelpers);
  await page.evaluate(pageSetup);
  await withTimeout(page.evaluate(() => window.poseRef.start()), 180000, 'the package loading its models');

  for (const photo of PHOTOS) {
    const r = await segment(`/photo/${photo.name}.png`, true, 1000);
    reference.set(photo.name, r);
    if (masksOut) await savePng(path.join(masksOut, `${photo.name}-reference.png`), r.width, r.height, r.mask);
  }
  clipReference = [];
  for (let i = 0; i < CLIP.length; i += 1) {
    const name = String(i + 1).padStart(4, '0');
    const r = await segment(`/ours/clip/${name}.png`, i === 0, 1000 + (i * 1000) / CLIP_FPS);
    clipReference.push(r);
    if (masksOut) await savePng(path.join(masksOut, `clip-${name}-reference.png`), r.width, r.height, r.mask);
  }
}, { timeout: 900000 });

after(async () => {
  await closeBrowser(browser);
  await closeServer(server);
  if (work) fs.rmSync(work, { recursive: true, force: true });
}, { timeout: 60000 });

// ------------------------------------------------------------------ tests

// The reference moved sideways by `dx` pixels, to show what the bounds catch.
function shifted(mask, width, height, dx) {
  const out = new Uint8Array(mask.length);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const from = x - dx;
      out[y * width + x] = from >= 0 && from < width ? mask[y * width + from] : 0;
    }
  }
  return out;
}

test('the reference runs from the loopback only and finds whole people where they are', () => {
  const foreign = requests.filter((u) => !u.startsWith(`${origin}/`) && !u.startsWith('data:') && !u.startsWith('blob:'));
  assert.deepEqual(foreign, [], 'nothing may come from anywhere else');
  assert.deepEqual(pageErrors, []);
  for (const photo of PHOTOS) {
    const r = reference.get(photo.name);
    assert.ok(Buffer.from(r.pixels).equals(Buffer.from(toolPixels(path.join(photoDir, `${photo.name}.png`)))),
      `${photo.name}: the package was given other pixels than the tools read from the file`);
    const all = coverIn(r.mask, r.width, r.height, [0, 0, 1, 1]);
    console.log(`reference ${photo.name}: ${r.width}x${r.height}, found ${r.found}, coverage ${all.toFixed(3)}`);
    assert.equal(r.found, !!photo.person, `${photo.name}: a person found or not`);
    if (r.found) {
      assert.deepEqual([r.maskWidth, r.maskHeight], [r.width, r.height], `${photo.name}: the mask comes at the photo's size`);
    }
    const inEmpty = coverIn(r.mask, r.width, r.height, photo.empty);
    assert.ok(inEmpty <= EMPTY, `${photo.name}: the reference marks ${inEmpty.toFixed(3)} of a region with nothing in it`);
    for (const box of photo.person || []) {
      const c = coverIn(r.mask, r.width, r.height, box);
      assert.ok(c >= COVER, `${photo.name}: the reference marks only ${c.toFixed(3)} of the body in ${box}`);
    }
    if (photo.person) {
      // A matte misplaced by a few pixels is outside the bounds.
      const f = compare(r.mask, shifted(r.mask, r.width, r.height, SHIFT_CAUGHT));
      console.log(`reference ${photo.name} against itself ${SHIFT_CAUGHT} pixels over: ${figures(f)}`);
      assert.ok(f.meanDiff > MAX_MEAN_DIFF || f.iou < MIN_IOU, `${photo.name}: a shifted matte passes: ${figures(f)}`);
    }
  }
});

for (const photo of PHOTOS) {
  test(`our body matte of ${photo.name}.png matches the reference`, { timeout: 300000 }, async () => {
    const [m] = await ours(path.join(photoDir, `${photo.name}.png`), photo.name, ['--people', '1']);
    const ref = reference.get(photo.name);
    assert.deepEqual([m.width, m.height], [ref.width, ref.height], 'our matte is at the photo\'s size');
    if (masksOut) await savePng(path.join(masksOut, `${photo.name}-ours.png`), m.width, m.height, m.mask);
    const f = compare(ref.mask, m.mask);
    console.log(`ours ${photo.name}: ${figures(f)}`);
    assert.ok(f.meanDiff <= MAX_MEAN_DIFF, `${photo.name}: ${figures(f)}; at most ${MAX_MEAN_DIFF} mean difference`);
    assert.ok(f.iou >= MIN_IOU, `${photo.name}: ${figures(f)}; at least ${MIN_IOU} IoU`);
    const inEmpty = coverIn(m.mask, m.width, m.height, photo.empty);
    assert.ok(inEmpty <= EMPTY, `${photo.name}: ours marks ${inEmpty.toFixed(3)} of a region with nothing in it`);
  });
}

// A duo: the player of basketball1 beside the player of basketball2 turned
// left to right, each a 240 x 480 strip, so both stand as tall as the frame
// (the detector finds a person a third of the frame tall, not a sixth).
const DUO = { width: 480, height: 480, left: [0.1, 0.35, 0.2, 0.55], right: [0.8, 0.35, 0.9, 0.55],
  between: [0.4, 0.0, 0.6, 0.6] };

test('with two people allowed, our matte follows both of a duo, and one with one', { timeout: 300000 }, async () => {
  const file = path.join(work, 'duo.png');
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-i', path.join(photoDir, 'basketball1.png'), '-i',
    path.join(photoDir, 'basketball2.png'), '-filter_complex',
    '[0]format=rgb24,crop=240:480:0:0[a];[1]format=rgb24,crop=240:480:0:0,hflip[b];[a][b]hstack', file],
  { timeout: 30000 });
  assert.equal(r.status, 0, `ffmpeg making the duo: ${r.stderr}`);
  const [one] = await ours(file, 'one', ['--people', '1']);
  const [two] = await ours(file, 'two', ['--people', '2']);
  assert.deepEqual([two.width, two.height], [DUO.width, DUO.height]);
  if (masksOut) {
    await savePng(path.join(masksOut, 'duo-ours-one.png'), one.width, one.height, one.mask);
    await savePng(path.join(masksOut, 'duo-ours-two.png'), two.width, two.height, two.mask);
  }
  const cover = (m, box) => coverIn(m.mask, m.width, m.height, box);
  const seen = `one person: left ${cover(one, DUO.left).toFixed(3)} right ${cover(one, DUO.right).toFixed(3)}; `
    + `two: left ${cover(two, DUO.left).toFixed(3)} right ${cover(two, DUO.right).toFixed(3)}`;
  console.log(`duo: ${seen}`);
  const found = [cover(one, DUO.left) >= COVER, cover(one, DUO.right) >= COVER];
  assert.equal(found.filter(Boolean).length, 1, `with one person allowed, exactly one is in the matte: ${seen}`);
  assert.ok(cover(one, DUO.left) <= EMPTY || cover(one, DUO.right) <= EMPTY, `and the other is not: ${seen}`);
  assert.ok(cover(two, DUO.left) >= COVER && cover(two, DUO.right) >= COVER, `with two, both are: ${seen}`);
  assert.ok(cover(two, DUO.between) <= EMPTY, `the doorway between them stays out: ${seen}`);
});

test('on a clip with cuts our matte follows the reference, and nobody stays after a cut', { timeout: 600000 }, async () => {
  const masks = await ours(path.join(work, 'clip', '%04d.png'), 'clip-ours', ['--people', '1', '--fps', String(CLIP_FPS)],
    CLIP.length);
  for (let i = 0; i < CLIP.length; i += 1) {
    const ref = clipReference[i];
    const m = masks[i];
    if (masksOut) await savePng(path.join(masksOut, `clip-${String(i + 1).padStart(4, '0')}-ours.png`), m.width, m.height, m.mask);
    const f = compare(ref.mask, m.mask);
    console.log(`clip frame ${i} (${CLIP[i].photo}): ${figures(f)}`);
    const settling = (i >= CUT_TO_NOBODY && i < CUT_TO_NOBODY + FOLLOW_WITHIN)
      || (i >= CUT_TO_PLAYERS && i < CUT_TO_PLAYERS + FOLLOW_WITHIN);
    if (!settling) {
      assert.ok(f.meanDiff <= MAX_MEAN_DIFF, `clip frame ${i}: ${figures(f)}`);
      assert.ok(f.iou >= MIN_IOU, `clip frame ${i}: ${figures(f)}`);
    }
    const cover = f.coverB;
    if (i >= CUT_TO_NOBODY + FOLLOW_WITHIN && i < CUT_TO_PLAYERS) {
      assert.ok(cover <= 0.001, `clip frame ${i}: the footballer left ${cover.toFixed(4)} of the frame behind`);
    }
    if (i >= CUT_TO_PLAYERS + FOLLOW_WITHIN) {
      const c = coverIn(m.mask, m.width, m.height, [0.09, 0.3, 0.17, 0.6]);
      assert.ok(c >= COVER, `clip frame ${i}: the player after the cut is covered ${c.toFixed(3)}`);
    }
  }
});
