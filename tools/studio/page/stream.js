// The picture: the server's MJPEG stream, single frames when the stream
// fails, drawn in the frame's own shape, and full screen on request.
import { onReconnect, onState, studio } from './state.js';
import { $, sleep } from './ui.js';

export const picture = $('picture');
export const viewer = $('viewer');
let polling = false;

// The stream is the cheap path; when it fails (a proxy, a dropped
// connection), fetch single frames, each waiting for a newer one.
async function pollFrames() {
  polling = true;
  viewer.dataset.mode = 'poll';
  let shownUrl = '';
  let serial = studio.lastSerial;
  while (viewer.dataset.mode === 'poll') {
    try {
      const res = await fetch(`/api/frame.jpg?serial=${serial}`, { credentials: 'same-origin' });
      if (!res.ok) throw new Error(String(res.status));
      const header = res.headers.get('X-Frame-Serial');
      const blob = await res.blob();
      if (viewer.dataset.mode !== 'poll') break;
      const url = URL.createObjectURL(blob);
      picture.src = url;
      if (shownUrl) URL.revokeObjectURL(shownUrl);
      shownUrl = url;
      const next = header !== null && header !== '' ? Number(header) : studio.lastSerial;
      serial = Number.isFinite(next) ? Math.max(serial, next) : serial;
      await sleep(30);
    } catch (e) {
      await sleep(1000);
    }
  }
  polling = false;
}

// Back to the stream (after the camera, or once the server is there again).
export function showStream() {
  viewer.dataset.mode = 'stream';
  picture.src = '/api/stream.mjpg';
}

picture.addEventListener('error', () => {
  if (!polling && viewer.dataset.mode === 'stream') pollFrames();
});
picture.addEventListener('load', () => { viewer.dataset.live = '1'; }, { once: true });
// The stream broke off with the server, or the page fell back to single
// frames meanwhile: the server that is back gets asked for it anew.
onReconnect(() => { if (viewer.dataset.mode !== 'camera') showStream(); });

// The box takes the shape of the frames as they arrive (the state's size
// until one has); the picture is fitted inside it and never stretched.
onState((s) => {
  const [w, h] = picture.naturalWidth > 0 ? [picture.naturalWidth, picture.naturalHeight] : [s.width, s.height];
  if (w > 0 && h > 0) viewer.style.setProperty('--ar', String(w / h));
});

// Where the picture stays pinned over the page, what the page scrolls to
// keeps clear of it.
const stage = document.querySelector('.stage');
new ResizeObserver(() => {
  const pinned = getComputedStyle(stage).position === 'sticky';
  document.documentElement.style.setProperty('--pinned', pinned ? `${stage.offsetHeight}px` : '0px');
}).observe(stage);

// ------------------------------------------------------------ full screen

const fullButton = $('fullscreen');
export function toggleFullscreen() {
  if (document.fullscreenElement) return document.exitFullscreen().catch(() => {});
  if (!viewer.requestFullscreen) return Promise.resolve();
  return viewer.requestFullscreen().catch(() => {});
}
fullButton.addEventListener('click', () => toggleFullscreen());
document.addEventListener('fullscreenchange', () => {
  const on = document.fullscreenElement === viewer;
  fullButton.setAttribute('aria-pressed', on ? 'true' : 'false');
  viewer.classList.toggle('full', on);
});

showStream();
