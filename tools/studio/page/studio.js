// Qor Studio's page: plays the effect from the local qorfx-studio server and
// edits it through the server's HTTP interface only. No framework: the page is
// embedded in the server binary and the CSP allows nothing but 'self'.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);

  // The token came in the address once; the HttpOnly cookie carries it from
  // here on, so it should not linger in the address bar or the history. The
  // server redirects it away itself; this covers a server that does not.
  (() => {
    const url = new URL(window.location.href);
    if (url.searchParams.has('token')) {
      url.searchParams.delete('token');
      window.history.replaceState(null, '', url.pathname + url.search + url.hash);
    }
  })();

  // ---------------------------------------------------------------- server

  class ApiError extends Error {
    constructor(status, message, data = null) {
      super(message);
      this.status = status;
      this.data = data;
    }
  }

  function explain(status, words) {
    switch (status) {
      case 401:
        return 'Not signed in to the studio: open the address that qorfx-studio printed (the one with ?token=).';
      case 403:
        return words ? `Refused: ${words}` : 'Refused by the studio server.';
      case 409:
        return words || 'The studio is busy with another request.';
      case 413:
        return words ? `Too large: ${words}` : 'The file is larger than the studio server accepts (see its --max-body).';
      default:
        return words || `The studio server answered ${status}.`;
    }
  }

  async function api(path, { method = 'GET', body, raw = false } = {}) {
    const init = { method, credentials: 'same-origin', headers: {} };
    if (body !== undefined) {
      if (raw) {
        init.body = body;
        init.headers['Content-Type'] = 'application/octet-stream';
      } else {
        init.body = typeof body === 'string' ? body : JSON.stringify(body);
        init.headers['Content-Type'] = 'application/json';
      }
    }
    let res;
    try {
      res = await fetch(path, init);
    } catch (e) {
      throw new ApiError(0, 'The studio server does not answer. Is qorfx-studio still running?');
    }
    const text = await res.text();
    let data = null;
    if (text) {
      try {
        data = JSON.parse(text);
      } catch (e) {
        data = null;
      }
    }
    if (!res.ok) {
      const words = data && typeof data.error === 'string' ? data.error : text.trim();
      throw new ApiError(res.status, explain(res.status, words), data);
    }
    return data;
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // --------------------------------------------------------------- messages

  const messageBox = $('message');
  const messageText = $('message-text');
  let messageTimer = 0;

  // Names come from files and from the server: a bidi override or a control
  // character in one would scramble the sentence around it, so they show as codes.
  const unsafeChars = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
  const visible = (text) => String(text).replace(unsafeChars,
    (ch) => `<U+${ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}>`);
  function visibleName(name) {
    const v = visible(name).replace(/[\r\n\t]/g, ' ');
    return v.length > 80 ? `${v.slice(0, 60)}…${v.slice(-12)}` : v;
  }

  function showMessage(text, kind, ms = 4000) {
    clearTimeout(messageTimer);
    messageBox.classList.toggle('info', kind === 'info');
    messageBox.dataset.kind = kind;
    messageText.textContent = visible(text);
    messageBox.hidden = false;
    // Errors stay until read and dismissed (or replaced); confirmations fade by themselves.
    if (kind === 'info') messageTimer = setTimeout(clearMessage, ms);
  }
  const showError = (text) => showMessage(text, 'error');
  const showInfo = (text, ms) => showMessage(text, 'info', ms);
  function clearMessage() {
    clearTimeout(messageTimer);
    messageBox.hidden = true;
    messageText.textContent = '';
    delete messageBox.dataset.kind;
  }
  $('message-close').addEventListener('click', clearMessage);

  // ---------------------------------------------------------------- numbers

  function fmt(v, digits = 3) {
    if (typeof v !== 'number' || !Number.isFinite(v)) return String(v);
    if (Number.isInteger(v)) return String(v);
    return String(Number(v.toFixed(digits)));
  }

  // Slider steps fine enough for a smooth drag, on a power of ten so the
  // values read cleanly.
  function sliderStep(min, max) {
    const span = max - min;
    if (!(span > 0)) return 'any';
    return String(10 ** Math.floor(Math.log10(span / 1000)));
  }

  // ------------------------------------------------------------- parameters

  const paramsBox = $('params');
  const controls = new Map(); // name -> { param, row, slider, number, select, text }
  const pending = new Map(); // name -> value waiting to be sent
  let dragging = null; // name of the slider under the pointer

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
        endStep();
      };
      slider.addEventListener('pointerup', release);
      slider.addEventListener('pointercancel', release);
      const moved = (value) => {
        let v = Number(Number(value).toPrecision(6));
        v = Math.min(p.max, Math.max(p.min, v));
        number.value = fmt(v);
        queueParam(p.name, v);
        // A drag is one step, ended when the pointer lets go.
        if (dragging !== p.name) endStep();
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
        endStep();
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
          endStep();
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

  function optionLabel(p, value) {
    const o = (p.options || []).find((x) => x.value === value);
    return o ? o.label : String(value);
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
  function showHints(hints) {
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
  // except values the user has moved since and that are still to be sent.
  function applyModule(module) {
    if (!module || !Array.isArray(module.params)) return;
    $('module-name').textContent = `${module.name} ${module.version ? `v${module.version}` : ''}`.trim();
    showHints(module.hints);
    const same = module.params.length === controls.size && module.params.every((p) => controls.has(p.name));
    if (!same) {
      buildParams(module);
      clearHistory();
      return;
    }
    for (const p of module.params) {
      const c = controls.get(p.name);
      c.param = p;
      c.row.classList.remove('refused');
      if (!pending.has(p.name)) setControl(c, p.value);
    }
  }

  // Changes to parameters go to the server one request at a time, in the
  // order they were made (a reset after a drag must land after it). Slider
  // values moved while a request is out gather into the next one, so a drag
  // has at most one request in flight plus the latest value waiting.
  let chain = Promise.resolve();
  let scheduled = false;
  function serial(task) {
    const run = chain.then(task);
    chain = run.catch(() => {});
    return run;
  }

  function queueParam(name, value) {
    beginStep();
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

  // Resets, presets and looks replace values wholesale: they queue behind
  // the changes already made.
  function replaceParams(path, body, done, what = '') {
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

  const resetParams = (names) => recorded(() => replaceParams('/api/params/reset', { names }));
  $('reset-all').addEventListener('click', () => resetParams([]));


  // ------------------------------------------------------------------- undo

  // The history lives in the page: it knows what one gesture is (a whole drag,
  // a look), while the server sees only the requests. Each step holds every
  // value before and after it; undo and redo post one side whole through
  // /api/params, so a look undone brings back every tweak it replaced.
  const HISTORY_LIMIT = 200;
  const undoStack = [];
  const redoStack = [];
  const undoButton = $('undo');
  const redoButton = $('redo');
  let inflight = {}; // values sent and not yet answered
  let openStep = null; // the values before the gesture under way
  let replaying = false;

  // The values the server holds by name, numbers for options too.
  function serverValues() {
    const v = {};
    for (const [name, c] of controls) {
      if ((c.param.type === 'range' || c.param.type === 'option') && typeof c.param.value === 'number') v[name] = c.param.value;
    }
    return v;
  }

  // What the values will be once the changes already made have landed.
  function intendedValues() {
    const v = serverValues();
    for (const [name, value] of [...Object.entries(inflight), ...pending]) {
      const c = controls.get(name);
      if (!c || !(name in v)) continue;
      const o = typeof value === 'string' ? (c.param.options || []).find((x) => x.label === value) : null;
      v[name] = o ? o.value : value;
    }
    return v;
  }

  const sameValues = (a, b) => Object.keys(a).length === Object.keys(b).length
    && Object.keys(a).every((k) => a[k] === b[k]);

  function showHistory() {
    undoButton.disabled = undoStack.length === 0;
    redoButton.disabled = redoStack.length === 0;
    undoButton.dataset.steps = String(undoStack.length);
    redoButton.dataset.steps = String(redoStack.length);
  }

  function clearHistory() {
    undoStack.length = 0;
    redoStack.length = 0;
    openStep = null;
    showHistory();
  }

  function beginStep() {
    if (!replaying && !openStep) openStep = { before: intendedValues() };
  }

  // Closes the gesture once its requests have been answered: what the server
  // then holds is the step's after.
  function endStep() {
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
  }

  async function recorded(action) {
    beginStep();
    try {
      return await action();
    } finally {
      endStep();
    }
  }

  // A step back or forward: the values of one side, all or nothing.
  async function travel(from, to, side) {
    if (openStep || dragging) return;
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
  const undo = () => travel(undoStack, redoStack, 'before');
  const redo = () => travel(redoStack, undoStack, 'after');
  undoButton.addEventListener('click', undo);
  redoButton.addEventListener('click', redo);

  // Fields where keys type text keep their own Ctrl+Z; sliders and buttons do not.
  function typingIn(el) {
    if (!el || !(el instanceof Element)) return false;
    if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
    return el.tagName === 'INPUT' && !['range', 'checkbox', 'radio', 'button', 'file', 'submit', 'reset', 'color'].includes(el.type);
  }

  document.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || typingIn(e.target)) return;
    const key = e.key.toLowerCase();
    if (key === 'z' && !e.shiftKey) undo();
    else if ((key === 'z' && e.shiftKey) || (key === 'y' && !e.shiftKey)) redo();
    else return;
    e.preventDefault();
  });
  showHistory();

  // ---------------------------------------------------------------- picture

  const picture = $('picture');
  const viewer = $('viewer');
  let lastSerial = -1;
  let polling = false;

  // The stream is the cheap path; when it fails (a proxy, a dropped
  // connection), fetch single frames, each waiting for a newer one.
  async function pollFrames() {
    polling = true;
    viewer.dataset.mode = 'poll';
    let shownUrl = '';
    let serial = lastSerial;
    for (;;) {
      try {
        const res = await fetch(`/api/frame.jpg?serial=${serial}`, { credentials: 'same-origin' });
        if (!res.ok) throw new Error(String(res.status));
        const header = res.headers.get('X-Frame-Serial');
        const blob = await res.blob();
        const url = URL.createObjectURL(blob);
        picture.src = url;
        if (shownUrl) URL.revokeObjectURL(shownUrl);
        shownUrl = url;
        const next = header !== null && header !== '' ? Number(header) : lastSerial;
        serial = Number.isFinite(next) ? Math.max(serial, next) : serial;
        await sleep(30);
      } catch (e) {
        await sleep(1000);
      }
    }
  }

  picture.addEventListener('error', () => {
    if (!polling) pollFrames();
  });
  picture.addEventListener('load', () => { viewer.dataset.live = '1'; }, { once: true });
  viewer.dataset.mode = 'stream';
  picture.src = '/api/stream.mjpg';


  // ---------------------------------------------------------------- compare

  // The input and output of one frame: the output fetched first, then the
  // input the server kept for that very frame, both shown together.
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

  function setSplit(percent) {
    splitAt = Math.min(100, Math.max(0, Math.round(percent * 10) / 10));
    compareBox.style.setProperty('--split', `${splitAt}%`);
    compareDivider.setAttribute('aria-valuenow', String(splitAt));
    compareDivider.setAttribute('aria-valuetext', `input left of ${splitAt}%`);
  }
  setSplit(50);

  compareToggle.addEventListener('click', () => setCompare(!comparing));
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

  // C compares unless a field has the keyboard.
  document.addEventListener('keydown', (e) => {
    if ((e.key !== 'c' && e.key !== 'C') || e.ctrlKey || e.metaKey || e.altKey || typingIn(e.target)) return;
    e.preventDefault();
    setCompare(!comparing);
  });

  // -------------------------------------------------------------- transport

  const playToggle = $('play-toggle');
  const frameNumber = $('frame-number');
  const scrub = $('scrub');
  const loop = $('loop');
  let state = null;
  let scrubbing = false;
  let seekPending = null;
  let seeking = false;
  let loopBusy = false;
  let seekTarget = null;
  let shownLastError = '';

  // Answers that left before a newer one are stale: a poll sent before a
  // click must not put the old loop setting or frame back on the controls.
  let stateSent = 0;
  let stateShown = 0;
  async function stateCall(path, init) {
    const seq = ++stateSent;
    const s = await api(path, init);
    if (seq > stateShown) {
      stateShown = seq;
      applyState(s);
    }
    return s;
  }

  async function transport(body) {
    // A seek's frame is drawn after the answer: show where the player goes
    // until the state gets there (or a moment has passed).
    if (body.action === 'seek') {
      seekTarget = { frame: body.frame, until: Date.now() + (state && state.playing ? 500 : 2000) };
    }
    try {
      await stateCall('/api/transport', { method: 'POST', body });
    } catch (e) {
      seekTarget = null;
      showError(e.message);
    }
  }

  playToggle.addEventListener('click', () => {
    transport({ action: state && state.playing ? 'pause' : 'play' });
  });
  $('step').addEventListener('click', () => transport({ action: 'step' }));

  frameNumber.addEventListener('change', () => {
    const n = Number(frameNumber.value);
    if (!Number.isInteger(n) || n < 0) {
      showError('The frame number is a whole number from 0 up.');
      if (state) frameNumber.value = String(state.frame);
      return;
    }
    transport({ action: 'seek', frame: n });
  });

  async function seekPump() {
    if (seeking || seekPending === null) return;
    const frame = seekPending;
    seekPending = null;
    seeking = true;
    await transport({ action: 'seek', frame });
    seeking = false;
    seekPump();
  }
  scrub.addEventListener('pointerdown', () => { scrubbing = true; });
  const endScrub = () => { scrubbing = false; };
  scrub.addEventListener('pointerup', endScrub);
  scrub.addEventListener('pointercancel', endScrub);
  scrub.addEventListener('input', () => {
    frameNumber.value = scrub.value;
    seekPending = Number(scrub.value);
    seekPump();
  });

  loop.addEventListener('change', async () => {
    loopBusy = true;
    // The current action goes along so the request means "keep playing (or
    // paused), with this loop setting".
    await transport({ action: state && state.playing ? 'play' : 'pause', loop: loop.checked });
    loopBusy = false;
  });

  // A drag that ends outside its slider still ends.
  window.addEventListener('pointerup', () => {
    if (dragging) endStep();
    dragging = null;
    scrubbing = false;
  }, true);

  // Space plays and pauses unless a field has the keyboard.
  document.addEventListener('keydown', (e) => {
    if (e.key !== ' ' || e.target !== document.body) return;
    e.preventDefault();
    playToggle.click();
  });

  // ------------------------------------------------------------------ state

  const fields = {
    width: $('set-width'),
    height: $('set-height'),
    bpm: $('set-bpm'),
  };
  const passTimes = $('pass-times');
  let passWanted = null;
  const passTable = $('pass-table');
  const passBody = $('pass-body');
  const inputSelect = $('input-select');
  const matteSelect = $('matte-select');
  const showMatte = $('show-matte');

  function applyState(s) {
    if (!s || typeof s !== 'object') return;
    state = s;
    playToggle.textContent = s.playing ? 'Pause' : 'Play';
    playToggle.setAttribute('aria-label', s.playing ? 'Pause' : 'Play');
    playToggle.dataset.playing = s.playing ? '1' : '0';
    if (!loopBusy) loop.checked = !!s.loop;

    if (seekTarget && (s.frame === seekTarget.frame || Date.now() > seekTarget.until)) seekTarget = null;
    const frame = seekTarget ? seekTarget.frame : s.frame;
    if (document.activeElement !== frameNumber) frameNumber.value = String(frame);
    const known = Number.isInteger(s.frameCount) && s.frameCount > 0;
    scrub.disabled = !known;
    scrub.hidden = !known;
    if (known) {
      scrub.max = String(s.frameCount - 1);
      frameNumber.max = String(s.frameCount - 1);
      if (!scrubbing && seekPending === null) scrub.value = String(frame);
      $('frame-count').textContent = `of ${s.frameCount}`;
    } else {
      frameNumber.removeAttribute('max');
      $('frame-count').textContent = s.input === 'demo' ? 'endless demo' : '';
    }
    // What the server learnt about the input since it opened it (a clip
    // shorter than its header said, say).
    const note = typeof s.note === 'string' ? s.note : '';
    const frameNote = $('frame-note');
    frameNote.textContent = visible(note);
    frameNote.hidden = note === '';
    showSpan();

    $('stat-fps').textContent = Number.isFinite(s.fps) ? s.fps.toFixed(1) : '–';
    $('stat-ms').textContent = Number.isFinite(s.msPerFrame) ? s.msPerFrame.toFixed(2) : '–';
    $('stat-size').textContent = `${s.width}×${s.height}`;
    if (s.width > 0 && s.height > 0) viewer.style.setProperty('--ar', String(s.width / s.height));

    for (const key of ['width', 'height', 'bpm']) {
      if (document.activeElement !== fields[key] && s[key] !== undefined) fields[key].value = fmt(s[key], 2);
    }
    // The checkbox keeps the user's choice: times can be absent for a moment
    // after they are turned on, until a frame has been measured.
    passTimes.checked = passWanted === null ? !!s.passTimes : passWanted;
    showPassTimes(s.passTimes);

    if (document.activeElement !== inputSelect && typeof s.input === 'string') {
      if (![...inputSelect.options].some((o) => o.value === s.input)) addInputOption(s.input);
      inputSelect.value = s.input;
    }

    followCamera(s);

    if (document.activeElement !== matteSelect && [...matteSelect.options].some((o) => o.value === s.matte)) {
      matteSelect.value = s.matte;
    }
    showMatte.disabled = s.matte === 'none';
    showMatte.checked = s.matte !== 'none' && s.view === 'matte';

    if (s.lastError && s.lastError !== shownLastError) showError(s.lastError);
    shownLastError = s.lastError || '';
    if (Number.isFinite(s.frameSerial)) lastSerial = s.frameSerial;
  }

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

  let disconnected = false;
  async function pollState() {
    try {
      await stateCall('/api/state');
      if (disconnected) {
        disconnected = false;
        showInfo('Connected to the studio again.');
      }
    } catch (e) {
      if (!disconnected) showError(e.message);
      disconnected = true;
    }
    // Twice a second is enough for fps and progress and costs the server little.
    setTimeout(pollState, 500);
  }

  // --------------------------------------------------------------- settings

  async function settings(body, revert) {
    try {
      await stateCall('/api/settings', { method: 'POST', body });
    } catch (e) {
      showError(e.message);
      if (state) revert();
    }
  }

  function sizeChanged() {
    const width = Number(fields.width.value);
    const height = Number(fields.height.value);
    if (!Number.isInteger(width) || !Number.isInteger(height)) {
      showError('The render size is a whole number of pixels, 16 to 4096 each way.');
      fields.width.value = String(state ? state.width : 640);
      fields.height.value = String(state ? state.height : 360);
      return;
    }
    settings({ width, height }, () => {
      fields.width.value = String(state.width);
      fields.height.value = String(state.height);
    });
  }
  fields.width.addEventListener('change', sizeChanged);
  fields.height.addEventListener('change', sizeChanged);
  fields.bpm.addEventListener('change', () => {
    const bpm = Number(fields.bpm.value);
    if (fields.bpm.value.trim() === '' || !Number.isFinite(bpm)) {
      showError('BPM is a number of beats per minute.');
      if (state) fields.bpm.value = fmt(state.bpm, 2);
      return;
    }
    settings({ bpm }, () => { fields.bpm.value = fmt(state.bpm, 2); });
  });
  passTimes.addEventListener('change', () => {
    const wanted = passTimes.checked;
    passWanted = wanted;
    settings({ passTimes: wanted }, () => {
      passWanted = null;
      passTimes.checked = !!state.passTimes;
    });
  });

  // A matte changes which hints hold (a keyed camera has an alpha).
  matteSelect.addEventListener('change', async () => {
    await settings({ matte: matteSelect.value }, () => { matteSelect.value = state.matte; });
    try {
      showHints((await api('/api/module')).hints);
    } catch (e) {
      showError(e.message);
    }
  });
  showMatte.addEventListener('change', () => {
    settings({ view: showMatte.checked ? 'matte' : 'effect' }, () => {
      showMatte.checked = state.view === 'matte';
    });
  });

  // ------------------------------------------------------------------ input

  function addInputOption(value, label) {
    const opt = document.createElement('option');
    opt.value = value;
    opt.textContent = label || value;
    inputSelect.appendChild(opt);
  }

  async function loadMedia() {
    const media = await api('/api/media');
    const current = state ? state.input : inputSelect.value;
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
      if (state) inputSelect.value = state.input;
    }
  }

  // ---------------------------------------------------------------- camera

  // The browser's camera: one frame up at a time at the preview size, then the
  // processed frame back, so neither way ever holds more than one frame.
  const camera = { stream: null, video: null, loop: null, choosing: false };
  const cameraNote = $('camera-note');

  // The server's input is a camera this page is not sending (after a reload,
  // or another tab's): said on the picture, with the click that opens this one.
  function showCameraNote(s) {
    const needed = !!s && s.input === 'camera' && !camera.stream && !camera.choosing;
    if (cameraNote.hidden === !needed) return;
    cameraNote.hidden = !needed;
    viewer.dataset.cameraNeeded = needed ? '1' : '0';
  }

  // What applyState does for the camera: this page's stops once the input is
  // no longer the camera, whoever changed it.
  function followCamera(s) {
    if (camera.stream && !camera.choosing && s.input !== 'camera') {
      closeCamera();
      showInfo(`The input was changed to ${s.input === 'demo' ? 'the demo performer' : visibleName(s.input)} elsewhere; this page's camera is closed.`, 8000);
    }
    showCameraNote(s);
  }

  function cameraRefusal(e) {
    const name = e && e.name;
    const keep = !state ? '' : state.input === 'camera' ? ' The picture stands still until a page sends the camera.'
      : ` The input stays ${state.input === 'demo' ? 'the demo performer' : visibleName(state.input)}.`;
    if (name === 'NotAllowedError' || name === 'SecurityError')
      return `The browser did not allow the camera: allow it for this page to use it as the input.${keep}`;
    if (name === 'NotFoundError' || name === 'OverconstrainedError') return `No camera was found.${keep}`;
    if (name === 'NotReadableError') return `The camera is in use by another program.${keep}`;
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia)
      return `This browser offers no camera to the page.${keep}`;
    return `The camera could not be opened (${visible(String(e && e.message || e))}).${keep}`;
  }

  async function chooseCamera() {
    camera.choosing = true;
    try {
      await openCamera();
    } finally {
      camera.choosing = false;
      showCameraNote(state);
    }
  }

  async function openCamera() {
    const before = state ? state.input : 'demo';
    // A second click while this page already sends its camera opens nothing more.
    if (camera.stream && before === 'camera') return;
    closeCamera();
    try {
      if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) throw new Error('no getUserMedia');
      const w = state ? state.width : 640, h = state ? state.height : 360;
      camera.stream = await navigator.mediaDevices.getUserMedia({ video: { width: { ideal: w }, height: { ideal: h } }, audio: false });
    } catch (e) {
      closeCamera();
      showError(cameraRefusal(e));
      inputSelect.value = before;
      return;
    }
    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.srcObject = camera.stream;
    camera.video = video;
    try {
      await video.play();
      await stateCall('/api/input', { method: 'POST', body: { input: 'camera' } });
      const module = await api('/api/module');
      showHints(module.hints);
    } catch (e) {
      closeCamera();
      showError(e.message);
      inputSelect.value = before;
      return;
    }
    showInfo('Playing the camera.');
    $('stat-camera').hidden = false;
    camera.loop = cameraLoop(camera.stream);
  }

  function closeCamera() {
    if (!camera.stream) return;
    for (const track of camera.stream.getTracks()) track.stop();
    camera.stream = null;
    camera.video = null;
    $('stat-camera').hidden = true;
    picture.src = '/api/stream.mjpg';
  }

  async function cameraLoop(stream) {
    const canvas = document.createElement('canvas');
    const ctx = canvas.getContext('2d');
    let serial = lastSerial;
    let shownUrl = '';
    const live = () => camera.stream === stream && state && state.input === 'camera';
    while (live()) {
      canvas.width = state.width;
      canvas.height = state.height;
      ctx.drawImage(camera.video, 0, 0, canvas.width, canvas.height);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.85));
      const sent = performance.now();
      let number = 0;
      try {
        const res = await fetch('/api/camera', { method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'image/jpeg' }, body: blob });
        if (res.ok) number = (await res.json()).frame;
      } catch (e) { /* the server's state poll says what is wrong */ }
      if (!number) {
        await sleep(300);
        continue;
      }
      // Each fetch waits for a frame newer than the last; a few at most for this one.
      for (let i = 0; i < 5 && live(); ++i) {
        let res;
        try {
          res = await fetch(`/api/frame.jpg?serial=${serial}`, { credentials: 'same-origin' });
        } catch (e) {
          break;
        }
        if (!res.ok) break;
        serial = Math.max(serial, Number(res.headers.get('X-Frame-Serial')) || 0);
        const from = Number(res.headers.get('X-Camera-Frame')) || 0;
        const url = URL.createObjectURL(await res.blob());
        if (!live()) break;
        picture.src = url;
        if (shownUrl) URL.revokeObjectURL(shownUrl);
        shownUrl = url;
        if (from >= number) {
          const ms = performance.now() - sent;
          $('stat-latency').textContent = ms.toFixed(0);
          viewer.dataset.cameraFrame = String(from);
          break;
        }
      }
    }
  }

  inputSelect.addEventListener('change', () => chooseInput(inputSelect.value));
  $('camera-open').addEventListener('click', () => chooseCamera());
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

  // ---------------------------------------------------------------- presets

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
  async function loadLooks() {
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
  $('look-apply').addEventListener('click', async () => {
    const name = lookSelect.value;
    if (!name) return;
    await recorded(() => replaceParams(`/api/looks/${encodeURIComponent(name)}`, undefined, `Applied the look "${name}".`));
  });

  // ----------------------------------------------------------------- render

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

  const clipLength = () => (state && Number.isInteger(state.frameCount) && state.frameCount > 0 ? state.frameCount : null);
  const endlessInput = () => !!state && state.input === 'demo' && !clipLength();
  const cameraInput = () => !!state && state.input === 'camera';
  const currentFrame = () => {
    if (seekTarget) return seekTarget.frame;
    return state && Number.isInteger(state.frame) ? state.frame : 0;
  };

  // Says which frames a render takes, in the input's own terms; called on
  // every state so the numbers follow the input and the player.
  function showSpan() {
    const n = clipLength();
    const endless = endlessInput();
    const name = state ? visibleName(state.input) : 'the input';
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
    switch (r.state) {
      case 'running':
        if (r.collecting) {
          // The camera's frames come first; the renderer starts once all are in.
          const got = Number(r.collected) || 0;
          renderProgress.value = Math.min(got, Math.max(1, total));
          renderStatus.textContent = `collecting camera frames for ${r.file || ''}: ${got} / ${total} (keep the camera on)`;
        } else {
          renderStatus.textContent = r.finishing ? `completing ${r.file || ''}: a stop now comes too late`
            : `rendering ${r.file || ''}: ${done} / ${total > 0 ? total : '…'} frames${from}`;
        }
        renderDownload.hidden = true;
        break;
      case 'done':
        renderStatus.textContent = `done: ${r.file} (${done} frames${from})`;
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
    const name = state ? visibleName(state.input) : 'the input';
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

  // ------------------------------------------------------------------ start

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
      api('/api/render').then((r) => {
        showRender(r);
        if (r && r.state === 'running') pollRender();
      }).catch((e) => showError(e.message)),
    ]);
    document.body.dataset.ready = '1';
    setTimeout(pollState, 500);
    // Reloaded while the camera was the input: open it again (the browser asks
    // again if it must, so nothing waits for it); a refusal is said, and the
    // note on the picture stays.
    if (state && state.input === 'camera') chooseCamera();
  }
  start();
})();
