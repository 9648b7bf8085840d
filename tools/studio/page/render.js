// Renders through qorfx-render on the server: which frames, into which
// file, its progress, and a download when it is done.
import { api } from './api.js';
import { onReconnect, onState, studio } from './state.js';
import { currentFrame } from './transport.js';
import { $, showError, showInfo, sleep, visibleName } from './ui.js';
const renderStart = $('render-start');
const renderStop = $('render-stop');
const renderProgress = $('render-progress');
const renderStatus = $('render-status');
const renderDownload = $('render-download');
const renderOutput = $('render-output');
const renderSpan = $('render-span');
const renderRange = $('render-range');
const renderFirst = $('render-first');
const renderFrames = $('render-frames');
const renderSpanHint = $('render-span-hint');
const renderConfirm = $('render-confirm');
let renderPolling = false;
let renderStarted = false;
let replaceAsked = null; // the request waiting for a yes to replacing its output

// What qorfx-render takes from an input with no end when no count is given.
const ENDLESS_FRAMES = 150;

const clipLength = () => {
  const s = studio.state;
  return s && Number.isInteger(s.frameCount) && s.frameCount > 0 ? s.frameCount : null;
};
const endlessInput = () => !!studio.state && studio.state.input === 'demo' && !clipLength();
const cameraInput = () => !!studio.state && studio.state.input === 'camera';

// Says which frames a render takes, in the input's own terms; called on
// every state so the numbers follow the input and the player.
export function showSpan() {
  const n = clipLength();
  const endless = endlessInput();
  const name = studio.state ? visibleName(studio.state.input) : 'the input';
  const mode = renderSpan.value;
  renderRange.hidden = mode !== 'range';
  let text;
  if (cameraInput()) {
    const count = mode === 'range' ? Number(renderFrames.value) : ENDLESS_FRAMES;
    text = Number.isInteger(count) && count > 0
      ? `The camera's next ${count} frames, collected first and then rendered with these settings${mode === 'range' ? ' (First does not apply to the camera)' : ''}.`
      : 'Count is a whole number of frames from 1 up.';
  } else if (mode === 'all') {
    if (n) text = `Frames 0 to ${n - 1} of ${name}.`;
    else if (endless) text = `The demo never ends: the whole clip is the renderer's default of ${ENDLESS_FRAMES} frames, 0 to ${ENDLESS_FRAMES - 1}.`;
    else text = `Every frame of ${name}, to its end.`;
  } else if (mode === 'from') {
    const f = currentFrame();
    if (n) text = f < n ? `Frames ${f} to ${n - 1} (${n - f}), from the frame shown when you press Render.`
      : `The player is past the clip's last frame (${n - 1}).`;
    else if (endless) text = `${ENDLESS_FRAMES} frames from the frame shown when you press Render (now ${f}): the demo never ends.`;
    else text = `From the frame shown when you press Render (now ${f}) to the end of ${name}.`;
  } else {
    const first = Number(renderFirst.value);
    const count = Number(renderFrames.value);
    if (!Number.isInteger(first) || first < 0 || !Number.isInteger(count) || count < 1) {
      text = 'First is a frame number from 0 up; Count a whole number of frames from 1 up.';
    } else if (n && first >= n) {
      text = `${name} has ${n} frames, 0 to ${n - 1}.`;
    } else if (n && first + count > n) {
      text = `Frames ${first} to ${first + count - 1}, but ${name} ends at frame ${n - 1}.`;
    } else {
      text = `Frames ${first} to ${first + count - 1}.`;
    }
  }
  if (renderSpanHint.textContent !== text) renderSpanHint.textContent = text;
}

function showRender(r) {
  if (!r) return;
  const total = Number(r.total) || 0;
  const done = Number(r.done) || 0;
  renderProgress.max = Math.max(1, total);
  renderProgress.value = Math.min(done, Math.max(1, total));
  renderStart.disabled = r.state === 'running';
  renderStop.hidden = r.state !== 'running';
  if (r.state !== 'running') renderStop.disabled = false;
  renderStatus.dataset.state = r.state;
  const from = Number(r.start) > 0 ? ` from frame ${r.start}` : '';
  // A render of the camera says how its frames were timed to play as filmed.
  const timed = r.summary ? `; ${r.summary}` : '';
  switch (r.state) {
    case 'running':
      if (r.collecting) {
        // The camera's frames come first; the renderer starts once all are in.
        const got = Number(r.collected) || 0;
        renderProgress.value = Math.min(got, Math.max(1, total));
        renderStatus.textContent = `collecting camera frames for ${r.file || ''}: ${got} / ${total} (keep the camera on)`;
      } else {
        renderStatus.textContent = r.finishing ? `completing ${r.file || ''}: a stop now comes too late`
          : `rendering ${r.file || ''}: ${done} / ${total > 0 ? total : '…'} frames${from}${timed}`;
      }
      renderDownload.hidden = true;
      break;
    case 'done':
      renderStatus.textContent = `done: ${r.file} (${done} frames${from})${timed}`;
      if (r.download) {
        renderDownload.href = r.download;
        renderDownload.download = (r.file || 'render').split('/').pop();
        renderDownload.textContent = `Download ${r.file}`;
        renderDownload.hidden = false;
      }
      break;
    case 'failed':
      renderStatus.textContent = 'failed';
      renderDownload.hidden = true;
      break;
    case 'stopped':
      renderStatus.textContent = `stopped: ${r.file || ''} after ${done} of ${total} frames; nothing was kept`;
      renderDownload.hidden = true;
      break;
    default:
      renderStatus.textContent = 'idle';
      renderDownload.hidden = true;
  }
}

async function pollRender() {
  if (renderPolling) return;
  renderPolling = true;
  try {
    for (;;) {
      let r;
      try {
        r = await api('/api/render');
      } catch (e) {
        showError(e.message);
        await sleep(2000);
        continue;
      }
      showRender(r);
      if (r.state !== 'running') {
        if (renderStarted && r.state === 'failed') showError(`The render failed: ${r.error || 'no reason given'}`);
        if (renderStarted && r.state === 'done') showInfo(`Rendered ${r.file}.`);
        if (renderStarted && r.state === 'stopped') showInfo(`Stopped the render of ${r.file}.`);
        renderStarted = false;
        return;
      }
      await sleep(500);
    }
  } finally {
    renderPolling = false;
  }
}

// The request for the chosen span: no count means "to the end" (for the
// endless demo, the renderer's default), as qorfx-render itself takes it.
function renderRequest() {
  const output = renderOutput.value.trim();
  if (!output) throw new Error('Name the output file, for example studio.mp4, studio.mov or frames/%04d.png.');
  const body = { output };
  const n = clipLength();
  const name = studio.state ? visibleName(studio.state.input) : 'the input';
  // The camera's render is of its next frames: a count, never a start.
  if (cameraInput()) {
    const frames = renderSpan.value === 'range' ? Number(renderFrames.value) : ENDLESS_FRAMES;
    if (!Number.isInteger(frames) || frames < 1) throw new Error('The number of frames to render is a whole number from 1 up.');
    body.frames = frames;
    return body;
  }
  if (renderSpan.value === 'from') {
    body.start = currentFrame();
    if (n && body.start >= n) throw new Error(`The player is past the last frame of ${name} (${n - 1}): nothing is left to render.`);
  } else if (renderSpan.value === 'range') {
    const first = Number(renderFirst.value);
    const frames = Number(renderFrames.value);
    if (renderFirst.value.trim() === '' || !Number.isInteger(first) || first < 0) {
      throw new Error('The first frame to render is a frame number from 0 up.');
    }
    if (!Number.isInteger(frames) || frames < 1) throw new Error('The number of frames to render is a whole number from 1 up.');
    if (n && first >= n) throw new Error(`${name} has ${n} frames, 0 to ${n - 1}: start at one of them.`);
    body.start = first;
    body.frames = frames;
  }
  return body;
}

function hideReplace() {
  replaceAsked = null;
  renderConfirm.hidden = true;
}

// The output is there already: nothing is replaced without a yes.
function askReplace(body) {
  replaceAsked = body;
  const many = body.output.includes('%');
  $('render-confirm-text').textContent = many
    ? `Frames of ${visibleName(body.output)} are in the output folder already. Replace them?`
    : `${visibleName(body.output)} is in the output folder already. Replace it?`;
  renderConfirm.hidden = false;
  $('render-keep').focus();
}

async function sendRender(body) {
  hideReplace();
  renderStart.disabled = true;
  renderDownload.hidden = true;
  try {
    await api('/api/render', { method: 'POST', body });
    renderStarted = true;
    showRender({ state: 'running', done: 0, total: body.frames || 0, file: body.output, start: body.start || 0 });
    pollRender();
  } catch (e) {
    renderStart.disabled = false;
    if (e.status === 409 && e.data && e.data.exists === true && !body.overwrite) askReplace(body);
    else showError(e.message);
  }
}

renderStart.addEventListener('click', () => {
  let body;
  try {
    body = renderRequest();
  } catch (e) {
    showError(e.message);
    return;
  }
  sendRender(body);
});
$('render-replace').addEventListener('click', () => {
  if (replaceAsked) sendRender({ ...replaceAsked, overwrite: true });
});
$('render-keep').addEventListener('click', () => {
  if (!replaceAsked) return;
  showInfo(`Kept ${visibleName(replaceAsked.output)}; nothing was rendered.`);
  hideReplace();
  renderStart.focus();
});
renderConfirm.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') $('render-keep').click();
});
// A changed request is a new question: the old one is dropped.
for (const el of [renderOutput, renderSpan, renderFirst, renderFrames]) {
  el.addEventListener('input', () => {
    if (replaceAsked) hideReplace();
    showSpan();
  });
}
renderSpan.addEventListener('change', showSpan);

renderStop.addEventListener('click', async () => {
  renderStop.disabled = true;
  try {
    showRender(await api('/api/render', { method: 'DELETE' }));
  } catch (e) {
    renderStop.disabled = false;
    // Ended on its own meanwhile: the poll shows how.
    if (e.status !== 409) showError(e.message);
  }
});

onState(showSpan);

// What the server is rendering, shown when the page opens (or the studio is back).
export async function loadRender() {
  const r = await api('/api/render');
  showRender(r);
  if (r && r.state === 'running') pollRender();
}
onReconnect(() => loadRender().catch(() => {}));
