// The studio's state as the server holds it (input, player, size, matte,
// timing), polled and handed to every part of the page that shows some of
// it; and whether the server is there at all.
import { api } from './api.js';
import { $, showError, showInfo } from './ui.js';

// The latest state the server sent, and the latest frame it said it drew.
export const studio = { state: null, lastSerial: -1, connection: 'connected' };

const stateListeners = [];
const backListeners = [];
// fn(state) after every state the server sends, in the order registered.
export const onState = (fn) => stateListeners.push(fn);
// fn() once the server answers again after it was gone.
export const onReconnect = (fn) => backListeners.push(fn);

const fps = $('stat-fps');
const ms = $('stat-ms');
const size = $('stat-size');
let shownLastError = '';

function applyState(s) {
  if (!s || typeof s !== 'object') return;
  studio.state = s;
  for (const fn of stateListeners) fn(s);
  if (studio.connection === 'connected') {
    fps.textContent = Number.isFinite(s.fps) ? s.fps.toFixed(1) : '–';
    ms.textContent = Number.isFinite(s.msPerFrame) ? s.msPerFrame.toFixed(2) : '–';
  }
  size.textContent = `${s.width}×${s.height}`;
  if (s.lastError && s.lastError !== shownLastError) showError(s.lastError);
  shownLastError = s.lastError || '';
  if (Number.isFinite(s.frameSerial)) studio.lastSerial = s.frameSerial;
}

// Answers that left before a newer one are stale: a poll sent before a
// click must not put the old loop setting or frame back on the controls.
let stateSent = 0;
let stateShown = 0;
export async function stateCall(path, init) {
  const seq = ++stateSent;
  const s = await api(path, init);
  if (seq > stateShown) {
    stateShown = seq;
    applyState(s);
  }
  return s;
}

// A figure that stays when the server is gone would say the studio plays:
// the numbers give way to what is wrong until it answers again.
function showConnection(connection) {
  studio.connection = connection;
  document.body.dataset.connection = connection;
  if (connection === 'connected') return;
  fps.textContent = connection === 'signed-out' ? 'signed out' : 'disconnected';
  ms.textContent = '–';
}

async function pollState() {
  try {
    await stateCall('/api/state');
    if (studio.connection !== 'connected') {
      showConnection('connected');
      showInfo('Connected to the studio again.');
      for (const fn of backListeners) fn();
    }
  } catch (e) {
    // A studio started again has a new token: the cookie of the old one is refused.
    const lost = e.status === 401 ? 'signed-out' : 'disconnected';
    if (lost !== studio.connection) {
      showError(lost === 'signed-out'
        ? 'The studio no longer knows this page (was it started again?): open the address it printed, with its token. This page then reconnects by itself.'
        : e.message);
      showConnection(lost);
    }
  }
  // Twice a second is enough for fps and progress and costs the server little.
  setTimeout(pollState, 500);
}

export function startPolling() {
  showConnection('connected');
  setTimeout(pollState, 500);
}
