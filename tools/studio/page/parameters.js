// The module's parameters: one control per parameter, changes sent to the
// server in order, and the server's values shown, whoever changed them.
import { api } from './api.js';
import { onReconnect } from './state.js';
import { $, fmt, showError, showInfo, visible } from './ui.js';

const paramsBox = $('params');
export const controls = new Map(); // name -> { param, row, slider, number, select, text }
const pending = new Map(); // name -> value waiting to be sent
let inflight = {}; // values sent and not yet answered
let dragging = null; // name of the slider under the pointer
export const isDragging = () => dragging !== null;

// Where the history hears of gestures; it plugs itself in here, so the
// parameters work without it.
export const gesture = { begin() {}, end() {}, reset() {} };

export async function recorded(action) {
  gesture.begin();
  try {
    return await action();
  } finally {
    gesture.end();
  }
}

// Slider steps fine enough for a smooth drag, on a power of ten so the
// values read cleanly.
function sliderStep(min, max) {
  const span = max - min;
  if (!(span > 0)) return 'any';
  return String(10 ** Math.floor(Math.log10(span / 1000)));
}

function optionLabel(p, value) {
  const o = (p.options || []).find((x) => x.value === value);
  return o ? o.label : String(value);
}

function makeRow(p) {
  const row = document.createElement('div');
  row.className = 'param';
  row.dataset.param = p.name;
  row.dataset.type = p.type;
  const id = `param-${p.index}`;

  const label = document.createElement('label');
  label.className = 'p-label';
  label.textContent = p.displayName || p.name;
  label.title = p.name;
  row.appendChild(label);

  const c = { param: p, row };

  if (p.type === 'range') {
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.className = 'p-slider';
    slider.id = id;
    slider.min = String(p.min);
    slider.max = String(p.max);
    slider.step = sliderStep(p.min, p.max);
    slider.dataset.param = p.name;
    slider.dataset.role = 'slider';
    slider.title = 'Double-click to reset';
    label.htmlFor = id;

    const number = document.createElement('input');
    number.type = 'number';
    number.className = 'p-number';
    number.step = 'any';
    number.min = String(p.min);
    number.max = String(p.max);
    number.dataset.param = p.name;
    number.dataset.role = 'number';
    number.setAttribute('aria-label', `${p.displayName || p.name} value`);

    slider.addEventListener('pointerdown', () => { dragging = p.name; });
    const release = () => {
      if (dragging === p.name) dragging = null;
      gesture.end();
    };
    slider.addEventListener('pointerup', release);
    slider.addEventListener('pointercancel', release);
    const moved = (value) => {
      let v = Number(Number(value).toPrecision(6));
      v = Math.min(p.max, Math.max(p.min, v));
      number.value = fmt(v);
      queueParam(p.name, v);
      // A drag is one step, ended when the pointer lets go.
      if (dragging !== p.name) gesture.end();
    };
    slider.addEventListener('input', () => moved(slider.value));
    // The slider's own step is fine for a drag but would make a key press
    // move a thousandth of the range: keys move 1%, with Shift or by page 10%.
    slider.addEventListener('keydown', (e) => {
      const span = p.max - p.min;
      if (!(span > 0) || e.altKey || e.ctrlKey || e.metaKey) return;
      const unit = e.shiftKey ? span / 10 : span / 100;
      const from = Number(slider.value);
      let to;
      switch (e.key) {
        case 'ArrowRight': case 'ArrowUp': to = from + unit; break;
        case 'ArrowLeft': case 'ArrowDown': to = from - unit; break;
        case 'PageUp': to = from + span / 10; break;
        case 'PageDown': to = from - span / 10; break;
        case 'Home': to = p.min; break;
        case 'End': to = p.max; break;
        default: return;
      }
      e.preventDefault();
      // The slider puts the value on its own grid; that value is the one sent.
      slider.value = String(Math.min(p.max, Math.max(p.min, to)));
      if (Number(slider.value) !== from) moved(slider.value);
    });
    slider.addEventListener('dblclick', () => resetParams([p.name]));

    const commit = () => {
      const text = number.value.trim();
      const v = Number(text);
      if (text === '' || !Number.isFinite(v)) {
        showError(`${p.displayName || p.name} needs a number between ${fmt(p.min)} and ${fmt(p.max)}.`);
        setControl(c, c.param.value);
        return;
      }
      // Enter and the change that follows it are one edit, sent once.
      if (number.dataset.sent === number.value) return;
      if (v === c.param.value && !pending.has(p.name)) return;
      number.dataset.sent = number.value;
      queueParam(p.name, v);
      gesture.end();
    };
    number.addEventListener('input', () => { delete number.dataset.sent; });
    number.addEventListener('change', commit);
    number.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') commit();
      if (e.key === 'Escape') setControl(c, c.param.value);
    });

    row.appendChild(number);
    row.appendChild(slider);
    c.slider = slider;
    c.number = number;
  } else if (p.type === 'option') {
    const select = document.createElement('select');
    select.className = 'p-select';
    select.id = id;
    select.dataset.param = p.name;
    select.dataset.role = 'select';
    for (const o of p.options || []) {
      const opt = document.createElement('option');
      opt.value = String(o.value);
      opt.textContent = o.label;
      select.appendChild(opt);
    }
    label.htmlFor = id;
    select.addEventListener('change', () => {
      const o = (p.options || []).find((x) => String(x.value) === select.value);
      if (o) {
        queueParam(p.name, o.label);
        gesture.end();
      }
    });
    row.appendChild(select);
    c.select = select;
  } else {
    // Text and file parameters are shown, not edited: the server takes numbers and labels only.
    const text = document.createElement('output');
    text.className = 'p-text';
    text.id = id;
    text.dataset.param = p.name;
    text.dataset.role = 'text';
    text.setAttribute('aria-label', `${p.displayName || p.name} (read-only)`);
    row.appendChild(text);
    c.text = text;
  }

  if (p.type === 'range' || p.type === 'option') {
    const reset = document.createElement('button');
    reset.type = 'button';
    reset.className = 'icon-button p-reset';
    reset.textContent = '↺';
    reset.title = `Reset to ${p.type === 'option' ? optionLabel(p, p.default) : fmt(p.default)}`;
    reset.setAttribute('aria-label', `Reset ${p.displayName || p.name}`);
    reset.dataset.param = p.name;
    reset.dataset.role = 'reset';
    reset.addEventListener('click', () => resetParams([p.name]));
    row.appendChild(reset);
  }
  return c;
}

function setControl(c, value) {
  const p = c.param;
  if (c.slider) {
    if (dragging !== p.name) c.slider.value = String(value);
    if (document.activeElement !== c.number || c.number.value === '' || Number(c.number.value) !== value) {
      c.number.value = fmt(value);
    }
    c.number.title = String(value);
  } else if (c.select) {
    c.select.value = String(value);
  } else if (c.text) {
    c.text.textContent = value === '' ? '(empty)' : String(value);
  }
  c.row.classList.toggle('changed', p.default !== undefined && value !== p.default);
}

// Settings that cannot show anything as they stand (the server says which).
const hintList = $('param-hints');
export function showHints(hints) {
  const list = Array.isArray(hints) ? hints.filter((h) => typeof h === 'string' && h).map(visible) : [];
  // Unchanged hints are left alone: a screen reader would read them out again.
  const shown = [...hintList.children].map((li) => li.textContent);
  if (shown.length === list.length && shown.every((h, i) => h === list[i])) return;
  hintList.replaceChildren(...list.map((h) => {
    const li = document.createElement('li');
    li.textContent = h;
    return li;
  }));
  hintList.hidden = list.length === 0;
}

function buildParams(module) {
  paramsBox.textContent = '';
  controls.clear();
  for (const p of module.params || []) {
    const c = makeRow(p);
    controls.set(p.name, c);
    paramsBox.appendChild(c.row);
    setControl(c, p.value);
  }
}

// Every module body the server sends is the truth: controls follow it,
// except values the user has moved since and that are still to be sent,
// and (with keepTyping) a number field the user has typed into.
export function applyModule(module, { keepTyping = false } = {}) {
  if (!module || !Array.isArray(module.params)) return;
  $('module-name').textContent = `${module.name} ${module.version ? `v${module.version}` : ''}`.trim();
  showHints(module.hints);
  const same = module.params.length === controls.size && module.params.every((p) => controls.has(p.name));
  if (!same) {
    buildParams(module);
    gesture.reset();
    return;
  }
  for (const p of module.params) {
    const c = controls.get(p.name);
    const typing = keepTyping && c.number && document.activeElement === c.number
      && c.number.value !== fmt(c.param.value);
    c.param = p;
    if (pending.has(p.name) || typing) continue;
    c.row.classList.remove('refused');
    setControl(c, p.value);
  }
}

// Changes to parameters go to the server one request at a time, in the
// order they were made (a reset after a drag must land after it). Slider
// values moved while a request is out gather into the next one, so a drag
// has at most one request in flight plus the latest value waiting.
let chain = Promise.resolve();
let scheduled = false;
export function serial(task) {
  const run = chain.then(task);
  chain = run.catch(() => {});
  return run;
}

function queueParam(name, value) {
  gesture.begin();
  pending.set(name, value);
  if (!scheduled) {
    scheduled = true;
    serial(sendPending);
  }
}

async function sendPending() {
  scheduled = false;
  if (pending.size === 0) return;
  const body = Object.fromEntries(pending);
  const names = Object.keys(body);
  pending.clear();
  inflight = body;
  try {
    applyModule(await api('/api/params', { method: 'POST', body }));
  } catch (e) {
    showError(e.message);
    // A refused change applied nothing: put the controls back to the server's values.
    try {
      applyModule(await api('/api/module'));
    } catch (e2) {
      showError(`${e.message} ${e2.message}`);
    }
    for (const name of names) {
      const c = controls.get(name);
      if (c && !pending.has(name)) c.row.classList.add('refused');
    }
  } finally {
    inflight = {};
  }
}

// The values the server holds by name, numbers for options too.
export function serverValues() {
  const v = {};
  for (const [name, c] of controls) {
    if ((c.param.type === 'range' || c.param.type === 'option') && typeof c.param.value === 'number') v[name] = c.param.value;
  }
  return v;
}

// What the values will be once the changes already made have landed.
export function intendedValues() {
  const v = serverValues();
  for (const [name, value] of [...Object.entries(inflight), ...pending]) {
    const c = controls.get(name);
    if (!c || !(name in v)) continue;
    const o = typeof value === 'string' ? (c.param.options || []).find((x) => x.label === value) : null;
    v[name] = o ? o.value : value;
  }
  return v;
}

// Resets, presets and looks replace values wholesale: they queue behind
// the changes already made.
export function replaceParams(path, body, done, what = '') {
  return serial(async () => {
    try {
      applyModule(await api(path, { method: 'POST', body }));
      if (done) showInfo(done);
      return true;
    } catch (e) {
      showError(what ? `${what}: ${e.message}` : e.message);
      try {
        applyModule(await api('/api/module'));
      } catch (e2) {
        // The first message says what went wrong; the controls stay as they were.
      }
      return false;
    }
  });
}

// A drag that ends outside its slider still ends.
window.addEventListener('pointerup', () => {
  if (!dragging) return;
  dragging = null;
  gesture.end();
}, true);

export const resetParams = (names) => recorded(() => replaceParams('/api/params/reset', { names }));
$('reset-all').addEventListener('click', () => resetParams([]));

// Another tab, a preset loaded elsewhere, a script on the API: the server's
// values change without this page asking. The poll queues behind this page's
// own changes, so its answer already holds them.
const FOLLOW_MS = 1000;
async function follow() {
  try {
    await serial(async () => applyModule(await api('/api/module'), { keepTyping: true }));
  } catch (e) {
    // The state poll says when the server is gone.
  }
  setTimeout(follow, FOLLOW_MS);
}
export const startFollowing = () => setTimeout(follow, FOLLOW_MS);
// A studio started again may have another module, or the defaults.
onReconnect(() => serial(async () => applyModule(await api('/api/module'))).catch(() => {}));
