// What every part of the page shares: elements by id, the message over the
// picture, names shown safely, and numbers shown short.

export const $ = (id) => document.getElementById(id);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Names come from files and from the server: a bidi override or a control
// character in one would scramble the sentence around it, so they show as codes.
const unsafeChars = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
export const visible = (text) => String(text).replace(unsafeChars,
  (ch) => `<U+${ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}>`);
export function visibleName(name) {
  const v = visible(name).replace(/[\r\n\t]/g, ' ');
  return v.length > 80 ? `${v.slice(0, 60)}…${v.slice(-12)}` : v;
}

export function fmt(v, digits = 3) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return String(v);
  if (Number.isInteger(v)) return String(v);
  return String(Number(v.toFixed(digits)));
}

// Fields where keys type text keep their keys; sliders and buttons do not.
export function typingIn(el) {
  if (!el || !(el instanceof Element)) return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
  return el.tagName === 'INPUT' && !['range', 'checkbox', 'radio', 'button', 'file', 'submit', 'reset', 'color'].includes(el.type);
}

// --------------------------------------------------------------- messages

const messageBox = $('message');
const messageText = $('message-text');
let messageTimer = 0;

function showMessage(text, kind, ms = 4000) {
  clearTimeout(messageTimer);
  messageBox.classList.toggle('info', kind === 'info');
  messageBox.dataset.kind = kind;
  messageText.textContent = visible(text);
  messageBox.hidden = false;
  // Errors stay until read and dismissed (or replaced); confirmations fade by themselves.
  if (kind === 'info') messageTimer = setTimeout(clearMessage, ms);
}
export const showError = (text) => showMessage(text, 'error');
export const showInfo = (text, ms) => showMessage(text, 'info', ms);
export function clearMessage() {
  clearTimeout(messageTimer);
  messageBox.hidden = true;
  messageText.textContent = '';
  delete messageBox.dataset.kind;
}
$('message-close').addEventListener('click', clearMessage);
