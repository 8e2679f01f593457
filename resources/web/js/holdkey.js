// Choosing the hold key: the three offered keys, capturing any other, and the caveat of the
// chosen key. Used by the settings and by the onboarding's key step.
import { on, request, send } from './bridge.js';
import { choiceGroup } from './choices.js';
import { h, fill, setLiveText } from './dom.js';
import { holdFocus } from './focus.js';
import { store, saveSettings, subscribe } from './store.js';
import { t } from './texts.js';

const presets = ['fn', 'rightOption', 'rightCommand'];
// Keys offered but not choosable here: X11 reports no event for fn, so a hold of it is never
// heard. A stored fn stays stored, and its caveat says why it does nothing.
const unavailable = new Set(['fn']);

// The caveat each key carries; keys without one are absent. F13 and F16 to F20 carry none
// here: the key tap hears raw key events, which X11 delivers whatever window has the focus or
// holds a keyboard grab, a password field's too.
const warnings = {
  fn: 'fnUnheard',
  leftOption: 'shortcuts', leftCommand: 'shortcuts', leftControl: 'shortcuts',
  leftShift: 'shortcuts', rightShift: 'shortcuts',
  f14: 'brightness', f15: 'brightness',
};

// How each hold-key section built on this page ends its capture.
const stops = new Set();

// Ends every running capture and what its section says about it: the user has left the
// section for another tab or step, or the page was hidden. A capture left running out of sight
// would take the next lone modifier tapped anywhere for the new hold key.
export function stopKeyCapture() {
  for (const stop of stops) stop();
}

// The key a hold key is, as the page's own key events name it, side aside: a layout may give
// a modifier the other side's name, and only the order of events matters where it is used.
function keyKind(holdKey) {
  const kinds = { Shift: 'shift', Control: 'control', Option: 'alt', Command: 'super' };
  const side = /^(?:left|right)(Shift|Control|Option|Command)$/.exec(holdKey);
  return side ? kinds[side[1]] : holdKey;
}

function eventKind(event) {
  const kinds = { Shift: 'shift', Control: 'control', Alt: 'alt', AltGraph: 'alt', Meta: 'super', OS: 'super', Super: 'super', Hyper: 'super' };
  if (kinds[event.key]) return kinds[event.key];
  if (/^F\d+$/.test(event.key)) return event.key.toLowerCase();
  // A key with no symbol in the layout (F13 to F20 on many) is named by its place alone.
  const place = /^(Shift|Control|Alt|Meta|OS)(?:Left|Right)$|^(F\d+)$/.exec(event.code);
  if (!place) return null;
  return place[2] ? place[2].toLowerCase() : kinds[place[1]];
}

export function keyName(key) {
  if (/^f\d+$/.test(key)) return key.toUpperCase();
  return t('key_' + key);
}

export function holdKeySection() {
  const root = h('div', { class: 'holdkey' });
  const choices = h('div', { class: 'segmented', role: 'radiogroup', 'aria-label': t('sectionKey') });
  const current = h('div', { class: 'key-current' });
  // In the tree even while empty: a live region that appears with its words is not announced.
  const status = h('div', { class: 'key-status', role: 'status', 'aria-atomic': 'true' });
  const warning = h('div', { class: 'note note-warn', hidden: true });
  const fnHint = h('div', { class: 'note', hidden: true });
  const fnReason = h('p', { class: 'muted small key-reason', id: 'fn-reason' }, t('fnUnavailable'));
  let capturing = false;
  let message = null; // { text, kind }
  // How often the section or the capture's button was left: a capture whose start is answered
  // after that ends too.
  let left = 0;
  // The last key pressed at the button since a capture was asked for, and whether it was
  // released there.
  let lastKey = null; // { kind, released }
  // A key the key tap took whose release the page has not seen yet at the button.
  let pending = null;

  // The button is made anew whenever its words change, and the new one takes the focus of the
  // old: a screen reader keeps the name it once read of a control in a web view, so the words
  // of the same button changed in place would never be heard ("Stop" would still be read as
  // "Choose another key…"); a control that takes the focus is read afresh.
  let captureButton = makeCaptureButton('');
  // While the new button takes the old one's place: the focus leaving the old is no leaving.
  let replacing = false;

  function makeCaptureButton(words) {
    const button = h('button', { class: 'button', id: 'capture-key', onclick: toggleCapture }, words);
    // The key tap hears the whole keyboard, whatever has the focus, so a capture lives only
    // while its button has it: leaving the button (Tab, a click elsewhere) or the window ends
    // it as Esc does, and a key meant for another control or program never becomes the hold
    // key. The view tells the focused button when the window is left, too.
    button.addEventListener('blur', () => {
      if (replacing) return;
      endCapture({ text: t('keyCancelled'), kind: 'info' });
    });
    // The key tap names a key once it is released, and may do so before the page has had the
    // keys pressed before it: a Tab that took the focus away, then a modifier pressed at the
    // control it went to. While the button has the keyboard, a key is taken only once the page
    // has seen it pressed alone and released there.
    button.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        escapePressed(event);
        return;
      }
      lastKey = { kind: eventKind(event), released: false };
    });
    button.addEventListener('keyup', (event) => {
      if (!lastKey || lastKey.kind !== eventKind(event)) return;
      lastKey.released = true;
      if (capturing && pending && keyKind(pending) === lastKey.kind) choose(pending);
    });
    return button;
  }

  // Puts the button's words up, on a new button when they change.
  function labelCaptureButton(words) {
    if (captureButton.textContent === words) return;
    const old = captureButton;
    const focused = document.activeElement === old;
    captureButton = makeCaptureButton(words);
    if (!old.parentNode) return;
    replacing = true;
    try {
      old.replaceWith(captureButton);
      if (focused) captureButton.focus({ preventScroll: true });
    } finally {
      replacing = false;
    }
  }
  window.addEventListener('blur', () => endCapture({ text: t('keyCancelled'), kind: 'info' }));

  // Esc at the button ends its capture and does nothing else: the window it is in (the
  // popover) does not close on it. The key tap hears the same Esc and may say the capture was
  // cancelled before the page has the key: the page then leaves the key, and the window knows
  // it for the capture's. A held Esc repeating closes nothing either; a fresh press, with no
  // capture, is the window's.
  function escapePressed(event) {
    if (!capturing && !event.repeat) return;
    event.preventDefault();
    endCapture({ text: t('keyCancelled'), kind: 'info' });
  }
  function hasKeyboard() {
    return document.hasFocus() && document.activeElement === captureButton;
  }

  // Whether the page has had every key before the key tap's `key`: it saw that key pressed
  // alone and released at the button, or no key reaches the page at all.
  function heardHere(key) {
    return !hasKeyboard() || (lastKey !== null && lastKey.released && lastKey.kind === keyKind(key));
  }

  async function choose(key) {
    capturing = false;
    pending = null;
    message = null;
    render();
    // The key tap may be capturing again for a key that waited for its release.
    request('keyCapture', { on: false });
    try {
      await saveSettings({ holdKey: key });
    } catch {
      /* shown by the failure toast; the view keeps the stored key */
    }
  }

  // Ends a running capture on the page's side, saying `said`, and asks the native side to end
  // it too.
  function endCapture(said) {
    left += 1;
    if (!capturing) return;
    capturing = false;
    pending = null;
    message = said;
    render();
    request('keyCapture', { on: false });
  }

  async function toggleCapture() {
    const wanted = !capturing;
    const leftBefore = left;
    // A key pressed from now on may be the one the key tap takes, even before it says it is on.
    if (wanted) lastKey = null;
    let answer;
    try {
      answer = await send('keyCapture', { on: wanted });
    } catch {
      return;
    }
    if (left !== leftBefore) {
      if (answer === 'on') request('keyCapture', { on: false });
      return;
    }
    if (answer === 'on') {
      capturing = true;
      pending = null;
      message = { text: t('capturing'), kind: 'live' };
    } else if (answer === 'off') {
      capturing = false;
      message = null;
    } else if (answer === 'busy') {
      capturing = false;
      message = { text: t('captureBusy'), kind: 'error' };
    } else {
      capturing = false;
      message = { text: t('captureNoKeyTap'), kind: 'error' };
    }
    render();
  }

  // Stopped from outside: the popover hidden, the tab or the step left.
  stops.add(() => endCapture(null));

  on('keyCapture', (event) => {
    // What the key tap heard after this page ended its capture was meant for something else.
    if (!capturing) return;
    const capture = event.capture || {};
    if (capture.kind === 'accepted') {
      if (heardHere(capture.key)) {
        choose(capture.key);
      } else {
        // Not released at the button yet, as far as the page knows: the capture goes on, at
        // the key tap too, until it is, or the focus leaves. A key the desktop keeps for
        // itself never reaches the page, and the capture ends by its timeout.
        pending = capture.key;
        request('keyCapture', { on: true });
      }
    } else if (capture.kind === 'rejected') {
      message = { text: t('reject_' + capture.reason), kind: 'error' };
      render();
    } else {
      capturing = false;
      message = { text: t('keyCancelled'), kind: 'info' };
      render();
    }
  });

  const keys = choiceGroup(choices, presets.map((preset) => ({
    value: preset,
    label: keyName(preset),
    props: {
      class: 'segment',
      dataset: { key: preset },
      disabled: unavailable.has(preset),
      'aria-disabled': unavailable.has(preset) ? 'true' : null,
      'aria-describedby': unavailable.has(preset) ? fnReason.id : null,
      title: unavailable.has(preset) ? t('fnUnavailable') : null,
    },
  })), { choose: (key) => saveSettings({ holdKey: key }).catch(() => {}) });

  function render() {
    const settings = store.settings;
    if (!settings) return;
    const key = settings.holdKey;
    keys.show(key);
    fnReason.hidden = unavailable.has(key);
    fill(current, h('span', { class: 'keycap', id: 'hold-key' }, keyName(key)), ' ',
      h('span', { class: 'muted' }, t('keyHint')));
    labelCaptureButton(capturing ? t('stopCapture') : t('captureKey'));
    captureButton.classList.toggle('live', capturing);
    status.className = 'key-status' + (message ? ' status-' + message.kind : ' quiet');
    setLiveText(status, message ? message.text : '');
    const caveat = warnings[key];
    warning.hidden = !caveat;
    warning.textContent = caveat ? t('warn_' + caveat) : '';
    const fnAction = store.fnAction;
    const showFn = key === 'fn' && ['inputSource', 'emoji', 'dictation'].includes(fnAction);
    const restore = holdFocus(fnHint);
    fill(fnHint, showFn ? [t('fnHint_' + fnAction), ' ',
      h('button', { class: 'link', onclick: () => request('openKeyboardSettings') }, t('openKeyboardSettings'))] : []);
    fnHint.hidden = !showFn;
    restore();
  }

  subscribe((changes) => {
    if ('settings' in changes || 'fnAction' in changes) render();
  });
  render();
  root.append(choices, fnReason, current, h('div', { class: 'row-actions' }, captureButton), status, warning, fnHint);
  return root;
}
