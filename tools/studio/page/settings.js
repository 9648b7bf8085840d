// The preview's settings on the server: size and how pictures fit it, tempo,
// per-pass times, and the matte that keys opaque footage.
import { api } from './api.js';
import { showHints } from './parameters.js';
import { onState, stateCall, studio } from './state.js';
import { $, fmt, showError } from './ui.js';

const fields = {
  width: $('set-width'),
  height: $('set-height'),
  bpm: $('set-bpm'),
};
const passTimes = $('pass-times');
let passWanted = null;
const passTable = $('pass-table');
const passBody = $('pass-body');
const stretch = $('set-stretch');
const matteSelect = $('matte-select');
const showMatte = $('show-matte');

function showPassTimes(times) {
  if (!times || typeof times !== 'object') {
    passTable.hidden = true;
    passBody.textContent = '';
    return;
  }
  passTable.hidden = false;
  const rows = [];
  for (const [name, ms] of Object.entries(times)) {
    const tr = document.createElement('tr');
    tr.dataset.pass = name;
    const a = document.createElement('td');
    a.textContent = name;
    const b = document.createElement('td');
    b.textContent = Number.isFinite(ms) ? `${ms.toFixed(2)} ms` : String(ms);
    tr.append(a, b);
    rows.push(tr);
  }
  passBody.replaceChildren(...rows);
}

onState((s) => {
  for (const key of ['width', 'height', 'bpm']) {
    if (document.activeElement !== fields[key] && s[key] !== undefined) fields[key].value = fmt(s[key], 2);
  }
  // The checkbox keeps the user's choice: times can be absent for a moment
  // after they are turned on, until a frame has been measured.
  passTimes.checked = passWanted === null ? !!s.passTimes : passWanted;
  showPassTimes(s.passTimes);

  stretch.checked = s.fit === 'stretch';

  if (document.activeElement !== matteSelect && (s.matte === 'none' || s.matte === 'person')) {
    matteSelect.value = s.matte;
  }
  showMatte.disabled = s.matte !== 'person';
  showMatte.checked = s.matte === 'person' && s.view === 'matte';
});

async function settings(body, revert) {
  try {
    await stateCall('/api/settings', { method: 'POST', body });
  } catch (e) {
    showError(e.message);
    if (studio.state) revert(studio.state);
  }
}

function sizeChanged() {
  const width = Number(fields.width.value);
  const height = Number(fields.height.value);
  if (!Number.isInteger(width) || !Number.isInteger(height)) {
    showError('The render size is a whole number of pixels, 16 to 4096 each way.');
    fields.width.value = String(studio.state ? studio.state.width : 640);
    fields.height.value = String(studio.state ? studio.state.height : 360);
    return;
  }
  settings({ width, height }, (s) => {
    fields.width.value = String(s.width);
    fields.height.value = String(s.height);
  });
}
fields.width.addEventListener('change', sizeChanged);
fields.height.addEventListener('change', sizeChanged);
fields.bpm.addEventListener('change', () => {
  const bpm = Number(fields.bpm.value);
  if (fields.bpm.value.trim() === '' || !Number.isFinite(bpm)) {
    showError('BPM is a number of beats per minute.');
    if (studio.state) fields.bpm.value = fmt(studio.state.bpm, 2);
    return;
  }
  settings({ bpm }, (s) => { fields.bpm.value = fmt(s.bpm, 2); });
});
passTimes.addEventListener('change', () => {
  const wanted = passTimes.checked;
  passWanted = wanted;
  settings({ passTimes: wanted }, (s) => {
    passWanted = null;
    passTimes.checked = !!s.passTimes;
  });
});

// A matte changes which hints hold (a keyed camera has an alpha).
export async function chooseMatte(matte) {
  await settings({ matte }, (s) => { matteSelect.value = s.matte; });
  try {
    showHints((await api('/api/module')).hints);
  } catch (e) {
    showError(e.message);
  }
}
matteSelect.addEventListener('change', () => chooseMatte(matteSelect.value));
// Pictures keep their shape unless the user asks for them stretched; renders follow.
stretch.addEventListener('change', () => {
  settings({ fit: stretch.checked ? 'stretch' : 'contain' }, (s) => { stretch.checked = s.fit === 'stretch'; });
});
showMatte.addEventListener('change', () => {
  settings({ view: showMatte.checked ? 'matte' : 'effect' }, (s) => {
    showMatte.checked = s.view === 'matte';
  });
});
