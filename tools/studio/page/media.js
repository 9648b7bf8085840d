// The input: the demo, this browser's camera, or a file of the media folder,
// uploads included.
import { api } from './api.js';
import { chooseCamera, closeCamera } from './camera.js';
import { onReconnect, onState, stateCall, studio } from './state.js';
import { $, showError, showInfo, visible, visibleName } from './ui.js';

const inputSelect = $('input-select');

function addInputOption(value, label) {
  const opt = document.createElement('option');
  opt.value = value;
  opt.textContent = label || value;
  inputSelect.appendChild(opt);
}

onState((s) => {
  if (document.activeElement !== inputSelect && typeof s.input === 'string') {
    if (![...inputSelect.options].some((o) => o.value === s.input)) addInputOption(s.input);
    inputSelect.value = s.input;
  }
});

export async function loadMedia() {
  const media = await api('/api/media');
  const current = studio.state ? studio.state.input : inputSelect.value;
  inputSelect.textContent = '';
  addInputOption('demo', 'Demo (built in)');
  addInputOption('camera', 'Camera (this browser)');
  for (const f of media.files || []) addInputOption(f);
  if (current && ![...inputSelect.options].some((o) => o.value === current)) addInputOption(current);
  if (current) inputSelect.value = current;
  $('media-folder').textContent = media.folder ? `Media folder: ${visible(media.folder)}` : '';
  // A folder too big to list whole: the server says what it left out and how to narrow it.
  const cut = media && typeof media.cut === 'string' ? media.cut : '';
  $('media-cut').textContent = visible(cut);
  $('media-cut').hidden = cut === '';
}
onReconnect(() => loadMedia().catch(() => {}));

async function chooseInput(input, before = '') {
  if (input === 'camera') return chooseCamera();
  closeCamera();
  try {
    await stateCall('/api/input', { method: 'POST', body: { input } });
    const playing = input === 'demo' ? 'Playing the demo performer.' : `Playing ${visibleName(input)}.`;
    // Something worth reading first (a renamed upload) stays up longer.
    if (before) showInfo(`${before} ${playing}`, 10000);
    else showInfo(playing);
  } catch (e) {
    showError(e.message);
    if (studio.state) inputSelect.value = studio.state.input;
  }
}

inputSelect.addEventListener('change', () => chooseInput(inputSelect.value));
$('input-refresh').addEventListener('click', () => loadMedia().catch((e) => showError(e.message)));

const uploadNote = $('upload-note');
$('upload-file').addEventListener('change', async (e) => {
  const input = e.target;
  const file = input.files && input.files[0];
  if (!file) return;
  const shown = visibleName(file.name);
  uploadNote.hidden = true;
  showInfo(`Uploading ${shown}…`, 60000);
  let r;
  try {
    r = await api(`/api/upload?name=${encodeURIComponent(file.name)}`, { method: 'POST', body: file, raw: true });
  } catch (err) {
    showError(err.status === 400 ? `The studio did not take "${shown}": ${err.message}` : err.message);
    input.value = '';
    return;
  }
  input.value = '';
  const saved = r && typeof r.input === 'string' && r.input ? r.input : file.name;
  let renamed = '';
  if (r && r.renamed) {
    // The file kept its content under another name: say which, and keep saying it.
    renamed = typeof r.message === 'string' && r.message
      ? visible(r.message) : `${shown} exists already; saved as ${visibleName(saved)}`;
    if (!/[.!?]$/.test(renamed)) renamed += '.';
    uploadNote.textContent = renamed;
    uploadNote.hidden = false;
  }
  try {
    await loadMedia();
  } catch (err) {
    showError(err.message);
  }
  await chooseInput(saved, renamed);
});
