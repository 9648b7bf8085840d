// The page's keys, in one table: what handles them and what the help lists.
import { toggleCompare } from './compare.js';
import { redo, undo } from './history.js';
import { stepLook } from './presets.js';
import { toggleFullscreen } from './stream.js';
import { playPause, step } from './transport.js';
import { $, typingIn } from './ui.js';

const help = $('help');

// `keys` are KeyboardEvent.key values; `ctrl` means Ctrl or Cmd, and such keys
// leave fields alone only where text is typed.
const KEYS = [
  { keys: [' '], label: 'Space', does: 'Play or pause', run: playPause, bodyOnly: true },
  { keys: ['.'], label: '.', does: 'Step one frame', run: step },
  { keys: ['n', 'N'], label: 'N', does: 'Next look (applied at once)', run: () => stepLook(1) },
  { keys: ['p', 'P'], label: 'P', does: 'Previous look (applied at once)', run: () => stepLook(-1) },
  { keys: ['f', 'F'], label: 'F', does: 'Full-screen picture (Esc leaves it)', run: toggleFullscreen },
  { keys: ['c', 'C'], label: 'C', does: 'Compare the input and the output', run: toggleCompare },
  { keys: ['z', 'Z'], ctrl: true, shift: false, label: 'Ctrl+Z', does: 'Undo', run: undo },
  { keys: ['z', 'Z'], ctrl: true, shift: true, label: 'Ctrl+Shift+Z', does: 'Redo', run: redo },
  { keys: ['y', 'Y'], ctrl: true, shift: false, label: 'Ctrl+Y', does: 'Redo', run: redo },
  { keys: ['?'], label: '?', does: 'This list of keys', run: () => toggleHelp() },
];

function matches(k, e) {
  if (!k.keys.includes(e.key) || e.altKey) return false;
  const ctrl = e.ctrlKey || e.metaKey;
  if (!!k.ctrl !== ctrl) return false;
  if (k.ctrl && k.shift !== e.shiftKey) return false;
  if (k.bodyOnly && e.target !== document.body) return false;
  return true;
}

document.addEventListener('keydown', (e) => {
  if (e.defaultPrevented || typingIn(e.target)) return;
  const k = KEYS.find((x) => matches(x, e));
  if (!k) return;
  // The list of keys is modal: behind it only its own key and Esc work.
  if (help.open && k.label !== '?') return;
  e.preventDefault();
  k.run();
});

// ------------------------------------------------------------------- help

const helpList = $('help-keys');
for (const k of KEYS) {
  const row = document.createElement('tr');
  const key = document.createElement('th');
  const kbd = document.createElement('kbd');
  kbd.textContent = k.label;
  key.appendChild(kbd);
  const does = document.createElement('td');
  does.textContent = k.does;
  row.append(key, does);
  helpList.appendChild(row);
}

function toggleHelp() {
  if (help.open) help.close();
  else help.showModal();
}
$('help-open').addEventListener('click', toggleHelp);
$('help-close').addEventListener('click', () => help.close());
