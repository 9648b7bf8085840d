// Play, pause, step, seek and loop: the player on the server, driven from
// the transport bar.
import { onState, stateCall, studio } from './state.js';
import { $, showError, visible } from './ui.js';

const playToggle = $('play-toggle');
const frameNumber = $('frame-number');
const scrub = $('scrub');
const loop = $('loop');
let scrubbing = false;
let seekPending = null;
let seeking = false;
let loopBusy = false;
let seekTarget = null;

// The frame on show: where a seek goes until the player gets there.
export function currentFrame() {
  if (seekTarget) return seekTarget.frame;
  const s = studio.state;
  return s && Number.isInteger(s.frame) ? s.frame : 0;
}

async function transport(body) {
  // A seek's frame is drawn after the answer: show where the player goes
  // until the state gets there (or a moment has passed).
  const s = studio.state;
  if (body.action === 'seek') {
    seekTarget = { frame: body.frame, until: Date.now() + (s && s.playing ? 500 : 2000) };
  }
  try {
    await stateCall('/api/transport', { method: 'POST', body });
  } catch (e) {
    seekTarget = null;
    showError(e.message);
  }
}

export const playPause = () => transport({ action: studio.state && studio.state.playing ? 'pause' : 'play' });
export const step = () => transport({ action: 'step' });

playToggle.addEventListener('click', playPause);
$('step').addEventListener('click', step);

frameNumber.addEventListener('change', () => {
  const n = Number(frameNumber.value);
  if (!Number.isInteger(n) || n < 0) {
    showError('The frame number is a whole number from 0 up.');
    if (studio.state) frameNumber.value = String(studio.state.frame);
    return;
  }
  transport({ action: 'seek', frame: n });
});

async function seekPump() {
  if (seeking || seekPending === null) return;
  const frame = seekPending;
  seekPending = null;
  seeking = true;
  await transport({ action: 'seek', frame });
  seeking = false;
  seekPump();
}
scrub.addEventListener('pointerdown', () => { scrubbing = true; });
const endScrub = () => { scrubbing = false; };
scrub.addEventListener('pointerup', endScrub);
scrub.addEventListener('pointercancel', endScrub);
window.addEventListener('pointerup', endScrub, true);
scrub.addEventListener('input', () => {
  frameNumber.value = scrub.value;
  seekPending = Number(scrub.value);
  seekPump();
});

loop.addEventListener('change', async () => {
  loopBusy = true;
  // The current action goes along so the request means "keep playing (or
  // paused), with this loop setting".
  await transport({ action: studio.state && studio.state.playing ? 'play' : 'pause', loop: loop.checked });
  loopBusy = false;
});

onState((s) => {
  playToggle.textContent = s.playing ? 'Pause' : 'Play';
  playToggle.setAttribute('aria-label', s.playing ? 'Pause' : 'Play');
  playToggle.dataset.playing = s.playing ? '1' : '0';
  if (!loopBusy) loop.checked = !!s.loop;

  if (seekTarget && (s.frame === seekTarget.frame || Date.now() > seekTarget.until)) seekTarget = null;
  const frame = seekTarget ? seekTarget.frame : s.frame;
  if (document.activeElement !== frameNumber) frameNumber.value = String(frame);
  const known = Number.isInteger(s.frameCount) && s.frameCount > 0;
  scrub.disabled = !known;
  scrub.hidden = !known;
  if (known) {
    scrub.max = String(s.frameCount - 1);
    frameNumber.max = String(s.frameCount - 1);
    if (!scrubbing && seekPending === null) scrub.value = String(frame);
    $('frame-count').textContent = `of ${s.frameCount}`;
  } else {
    frameNumber.removeAttribute('max');
    $('frame-count').textContent = s.input === 'demo' ? 'endless demo' : '';
  }
  // What the server learnt about the input since it opened it (a clip
  // shorter than its header said, say).
  const note = typeof s.note === 'string' ? s.note : '';
  const frameNote = $('frame-note');
  frameNote.textContent = visible(note);
  frameNote.hidden = note === '';
});
