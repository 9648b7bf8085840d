// The browser's camera as the input: one frame up at a time at the preview
// size, then the processed frame back, so neither way ever holds more than
// one frame.
import { api } from './api.js';
import { showHints } from './parameters.js';
import { onState, stateCall, studio } from './state.js';
import { picture, showStream, viewer } from './stream.js';
import { $, showError, showInfo, sleep, visible, visibleName } from './ui.js';

const camera = { stream: null, video: null, choosing: false };
const cameraNote = $('camera-note');
const inputSelect = $('input-select');

// The server's input is a camera this page is not sending (after a reload,
// or another tab's): said on the picture, with the click that opens this one.
function showCameraNote(s) {
  const needed = !!s && s.input === 'camera' && !camera.stream && !camera.choosing;
  if (cameraNote.hidden === !needed) return;
  cameraNote.hidden = !needed;
  viewer.dataset.cameraNeeded = needed ? '1' : '0';
}

// This page's camera stops once the input is no longer the camera, whoever changed it.
onState((s) => {
  if (camera.stream && !camera.choosing && s.input !== 'camera') {
    closeCamera();
    showInfo(`The input was changed to ${s.input === 'demo' ? 'the demo performer' : visibleName(s.input)} elsewhere; this page's camera is closed.`, 8000);
  }
  showCameraNote(s);
});

function cameraRefusal(e) {
  const s = studio.state;
  const name = e && e.name;
  const keep = !s ? '' : s.input === 'camera' ? ' The picture stands still until a page sends the camera.'
    : ` The input stays ${s.input === 'demo' ? 'the demo performer' : visibleName(s.input)}.`;
  if (name === 'NotAllowedError' || name === 'SecurityError')
    return `The browser did not allow the camera: allow it for this page to use it as the input.${keep}`;
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return `No camera was found.${keep}`;
  if (name === 'NotReadableError') return `The camera is in use by another program.${keep}`;
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia)
    return `This browser offers no camera to the page.${keep}`;
  return `The camera could not be opened (${visible(String(e && e.message || e))}).${keep}`;
}

export async function chooseCamera() {
  camera.choosing = true;
  try {
    await openCamera();
  } finally {
    camera.choosing = false;
    showCameraNote(studio.state);
  }
}

async function openCamera() {
  const s = studio.state;
  const before = s ? s.input : 'demo';
  // A second click while this page already sends its camera opens nothing more.
  if (camera.stream && before === 'camera') return;
  closeCamera();
  try {
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) throw new Error('no getUserMedia');
    const w = s ? s.width : 640, h = s ? s.height : 360;
    camera.stream = await navigator.mediaDevices.getUserMedia({ video: { width: { ideal: w }, height: { ideal: h } }, audio: false });
  } catch (e) {
    closeCamera();
    showError(cameraRefusal(e));
    inputSelect.value = before;
    return;
  }
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.srcObject = camera.stream;
  camera.video = video;
  try {
    await video.play();
    await stateCall('/api/input', { method: 'POST', body: { input: 'camera' } });
    const module = await api('/api/module');
    showHints(module.hints);
  } catch (e) {
    closeCamera();
    showError(e.message);
    inputSelect.value = before;
    return;
  }
  showInfo('Playing the camera.');
  $('stat-camera').hidden = false;
  viewer.dataset.mode = 'camera';
  cameraLoop(camera.stream);
}

export function closeCamera() {
  if (!camera.stream) return;
  for (const track of camera.stream.getTracks()) track.stop();
  camera.stream = null;
  camera.video = null;
  $('stat-camera').hidden = true;
  showStream();
}

// When the frame was taken, on the clock every page and the server share
// (milliseconds since 1970): a render of the camera plays at the speed it was filmed.
const captureTime = () => String(Math.round(performance.timeOrigin + performance.now()));

async function cameraLoop(stream) {
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d');
  let serial = studio.lastSerial;
  let shownUrl = '';
  const live = () => camera.stream === stream && studio.state && studio.state.input === 'camera';
  while (live()) {
    canvas.width = studio.state.width;
    canvas.height = studio.state.height;
    ctx.drawImage(camera.video, 0, 0, canvas.width, canvas.height);
    const captured = captureTime();
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.85));
    const sent = performance.now();
    let number = 0;
    try {
      const res = await fetch('/api/camera', {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'image/jpeg', 'X-Capture-Time': captured },
        body: blob,
      });
      if (res.ok) number = (await res.json()).frame;
    } catch (e) { /* the server's state poll says what is wrong */ }
    if (!number) {
      await sleep(300);
      continue;
    }
    // Each fetch waits for a frame newer than the last; a few at most for this one.
    for (let i = 0; i < 5 && live(); ++i) {
      let res;
      try {
        res = await fetch(`/api/frame.jpg?serial=${serial}`, { credentials: 'same-origin' });
      } catch (e) {
        break;
      }
      if (!res.ok) break;
      serial = Math.max(serial, Number(res.headers.get('X-Frame-Serial')) || 0);
      const from = Number(res.headers.get('X-Camera-Frame')) || 0;
      const url = URL.createObjectURL(await res.blob());
      if (!live()) break;
      picture.src = url;
      if (shownUrl) URL.revokeObjectURL(shownUrl);
      shownUrl = url;
      if (from >= number) {
        const ms = performance.now() - sent;
        $('stat-latency').textContent = ms.toFixed(0);
        viewer.dataset.cameraFrame = String(from);
        break;
      }
    }
  }
}

$('camera-open').addEventListener('click', () => chooseCamera());
