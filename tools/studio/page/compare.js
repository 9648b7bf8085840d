// Before and after: the input and output of one frame, the output fetched
// first, then the input the server kept for that very frame, shown together
// side by side or split by a divider.
import { viewer } from './stream.js';
import { $, sleep } from './ui.js';

const compareBox = $('compare');
const compareToggle = $('compare-toggle');
const compareLayout = $('compare-layout');
const compareInput = $('compare-input');
const compareOutput = $('compare-output');
const compareDivider = $('compare-divider');
let comparing = false;
let compareRun = 0;
let splitAt = 50;

async function showCompared(outBlob, inBlob, serialShown) {
  const urls = [URL.createObjectURL(inBlob), URL.createObjectURL(outBlob)];
  const imgs = [compareInput, compareOutput];
  const old = imgs.map((img) => img.src);
  imgs.forEach((img, i) => { img.src = urls[i]; });
  await Promise.all(imgs.map((img) => img.decode().catch(() => {})));
  compareBox.dataset.serial = String(serialShown);
  for (const u of old) if (u.startsWith('blob:')) URL.revokeObjectURL(u);
}

async function compareFrames(run) {
  let after = 0;
  while (comparing && run === compareRun) {
    try {
      const out = await fetch(`/api/frame.jpg?serial=${after}`, { credentials: 'same-origin' });
      if (!out.ok) throw new Error(String(out.status));
      const s = Number(out.headers.get('X-Frame-Serial'));
      const outBlob = await out.blob();
      if (!Number.isFinite(s) || String(s) === compareBox.dataset.serial) {
        after = Number.isFinite(s) ? s : after;
        continue;
      }
      const inp = await fetch(`/api/input.jpg?serial=${s}`, { credentials: 'same-origin' });
      // Gone already (drawing ran far ahead): the next frame instead.
      if (inp.status === 404) { after = s; continue; }
      if (!inp.ok) throw new Error(String(inp.status));
      const inBlob = await inp.blob();
      if (!comparing || run !== compareRun) return;
      await showCompared(outBlob, inBlob, s);
      after = s;
      await sleep(30);
    } catch (e) {
      await sleep(1000);
    }
  }
}

function setCompare(on) {
  comparing = on;
  compareBox.hidden = !on;
  compareLayout.hidden = !on;
  viewer.classList.toggle('comparing', on);
  compareToggle.setAttribute('aria-pressed', on ? 'true' : 'false');
  compareToggle.classList.toggle('primary', on);
  if (on) compareFrames(++compareRun);
  else delete compareBox.dataset.serial;
}
export const toggleCompare = () => setCompare(!comparing);

function setSplit(percent) {
  splitAt = Math.min(100, Math.max(0, Math.round(percent * 10) / 10));
  compareBox.style.setProperty('--split', `${splitAt}%`);
  compareDivider.setAttribute('aria-valuenow', String(splitAt));
  compareDivider.setAttribute('aria-valuetext', `input left of ${splitAt}%`);
}
setSplit(50);

compareToggle.addEventListener('click', toggleCompare);
compareLayout.addEventListener('change', () => { compareBox.dataset.layout = compareLayout.value; });

// The divider follows the pointer from a press anywhere on the split picture.
let splitDrag = false;
const splitFrom = (e) => {
  const r = compareBox.getBoundingClientRect();
  if (r.width > 0) setSplit(((e.clientX - r.left) / r.width) * 100);
};
compareBox.addEventListener('pointerdown', (e) => {
  if (compareBox.dataset.layout !== 'split') return;
  splitDrag = true;
  compareBox.setPointerCapture(e.pointerId);
  splitFrom(e);
  compareDivider.focus({ preventScroll: true });
  e.preventDefault();
});
compareBox.addEventListener('pointermove', (e) => { if (splitDrag) splitFrom(e); });
const endSplit = () => { splitDrag = false; };
compareBox.addEventListener('pointerup', endSplit);
compareBox.addEventListener('pointercancel', endSplit);
compareDivider.addEventListener('keydown', (e) => {
  const unit = e.shiftKey ? 10 : 1;
  let to;
  switch (e.key) {
    case 'ArrowLeft': case 'ArrowDown': to = splitAt - unit; break;
    case 'ArrowRight': case 'ArrowUp': to = splitAt + unit; break;
    case 'PageDown': to = splitAt - 10; break;
    case 'PageUp': to = splitAt + 10; break;
    case 'Home': to = 0; break;
    case 'End': to = 100; break;
    default: return;
  }
  e.preventDefault();
  setSplit(to);
});
