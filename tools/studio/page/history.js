// Undo and redo. The history lives in the page: it knows what one gesture is
// (a whole drag, a look), while the server sees only the requests. Each step
// holds every value before and after it; undo and redo post one side whole
// through /api/params, so a look undone brings back every tweak it replaced.
import { gesture, intendedValues, isDragging, replaceParams, serial, serverValues } from './parameters.js';
import { $ } from './ui.js';

const HISTORY_LIMIT = 200;
const undoStack = [];
const redoStack = [];
const undoButton = $('undo');
const redoButton = $('redo');
let openStep = null; // the values before the gesture under way
let replaying = false;

const sameValues = (a, b) => Object.keys(a).length === Object.keys(b).length
  && Object.keys(a).every((k) => a[k] === b[k]);

function showHistory() {
  undoButton.disabled = undoStack.length === 0;
  redoButton.disabled = redoStack.length === 0;
  undoButton.dataset.steps = String(undoStack.length);
  redoButton.dataset.steps = String(redoStack.length);
}

gesture.reset = () => {
  undoStack.length = 0;
  redoStack.length = 0;
  openStep = null;
  showHistory();
};

gesture.begin = () => {
  if (!replaying && !openStep) openStep = { before: intendedValues() };
};

// Closes the gesture once its requests have been answered: what the server
// then holds is the step's after.
gesture.end = () => {
  const step = openStep;
  if (!step) return;
  openStep = null;
  serial(async () => {
    const afterValues = serverValues();
    if (sameValues(step.before, afterValues)) return;
    undoStack.push({ before: step.before, after: afterValues });
    if (undoStack.length > HISTORY_LIMIT) undoStack.shift();
    redoStack.length = 0;
    showHistory();
  });
};

// A step back or forward: the values of one side, all or nothing.
async function travel(from, to, side) {
  if (openStep || isDragging()) return;
  const step = from.pop();
  if (!step) return;
  showHistory();
  replaying = true;
  let ok = false;
  try {
    ok = await replaceParams('/api/params', step[side]);
  } finally {
    replaying = false;
  }
  (ok ? to : from).push(step);
  showHistory();
}
export const undo = () => travel(undoStack, redoStack, 'before');
export const redo = () => travel(redoStack, undoStack, 'after');
undoButton.addEventListener('click', undo);
redoButton.addEventListener('click', redo);
showHistory();
