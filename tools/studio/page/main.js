// Qor Studio's page: plays the effect from the local qorfx-studio server and
// edits it through the server's HTTP interface only. No framework and no
// build: the page is embedded in the server binary as these modules, and the
// CSP allows nothing but 'self'.
import { api } from './api.js';
import { chooseCamera } from './camera.js';
import './history.js';
import './keys.js';
import { loadMedia } from './media.js';
import { applyModule, startFollowing } from './parameters.js';
import { loadLooks } from './presets.js';
import { loadRender } from './render.js';
import './settings.js';
import { startPolling, stateCall, studio } from './state.js';
import { showError } from './ui.js';

// The token came in the address once; the HttpOnly cookie carries it from
// here on, so it should not linger in the address bar or the history. The
// server redirects it away itself; this covers a server that does not.
const url = new URL(window.location.href);
if (url.searchParams.has('token')) {
  url.searchParams.delete('token');
  window.history.replaceState(null, '', url.pathname + url.search + url.hash);
}

async function start() {
  try {
    applyModule(await api('/api/module'));
    await stateCall('/api/state');
  } catch (e) {
    showError(e.message);
  }
  await Promise.all([
    loadMedia().catch((e) => showError(e.message)),
    loadLooks().catch((e) => showError(e.message)),
    loadRender().catch((e) => showError(e.message)),
  ]);
  document.body.dataset.ready = '1';
  startPolling();
  startFollowing();
  // Reloaded while the camera was the input: open it again (the browser asks
  // again if it must, so nothing waits for it); a refusal is said, and the
  // note on the picture stays.
  if (studio.state && studio.state.input === 'camera') chooseCamera();
}
start();
