// Presets saved to and loaded from files, and the studio's looks.
import { api } from './api.js';
import { recorded, replaceParams } from './parameters.js';
import { onReconnect } from './state.js';
import { $, showError, showInfo } from './ui.js';

const presetLink = $('preset-link');

function presetName() {
  const stamp = new Date().toISOString().replace(/[:T]/g, '-').replace(/\..*$/, '');
  return `qor-preset-${stamp}.json`;
}

$('preset-save').addEventListener('click', async () => {
  try {
    const preset = await api('/api/preset');
    const blob = new Blob([`${JSON.stringify(preset, null, 2)}\n`], { type: 'application/json' });
    // The previous file's URL goes once a new one replaces it; the link
    // stays so the saved file can be fetched again.
    if (presetLink.href) URL.revokeObjectURL(presetLink.href);
    presetLink.href = URL.createObjectURL(blob);
    presetLink.download = presetName();
    presetLink.click();
    showInfo(`Saved ${presetLink.download}.`);
  } catch (e) {
    showError(e.message);
  }
});

$('preset-file').addEventListener('change', async (e) => {
  const input = e.target;
  const file = input.files && input.files[0];
  if (!file) return;
  try {
    const text = await file.text();
    let preset;
    try {
      preset = JSON.parse(text);
    } catch (err) {
      throw new Error(`${file.name} is not JSON: ${err.message}`);
    }
    if (!preset || typeof preset !== 'object' || Array.isArray(preset)) {
      throw new Error(`${file.name} is not a preset: it must be an object of parameter names to values.`);
    }
    await recorded(() => replaceParams('/api/preset', preset, `Loaded preset ${file.name}.`, file.name));
  } catch (err) {
    showError(err.message);
  } finally {
    input.value = '';
  }
});

const lookSelect = $('look-select');
export async function loadLooks() {
  const r = await api('/api/looks');
  lookSelect.textContent = '';
  for (const name of r.looks || []) {
    const opt = document.createElement('option');
    opt.value = name;
    opt.textContent = name;
    lookSelect.appendChild(opt);
  }
  $('look-apply').disabled = lookSelect.options.length === 0;
}
onReconnect(() => loadLooks().catch(() => {}));

function applyLook(name) {
  return recorded(() => replaceParams(`/api/looks/${encodeURIComponent(name)}`, undefined, `Applied the look "${name}".`));
}
$('look-apply').addEventListener('click', () => {
  if (lookSelect.value) applyLook(lookSelect.value);
});

// The next or previous look in the list (by -1 or 1), chosen and applied:
// a show is prepared by going through them.
export function stepLook(by) {
  const n = lookSelect.options.length;
  if (n === 0) return Promise.resolve();
  const at = lookSelect.selectedIndex;
  lookSelect.selectedIndex = at < 0 ? (by > 0 ? 0 : n - 1) : (((at + by) % n) + n) % n;
  return applyLook(lookSelect.value);
}
