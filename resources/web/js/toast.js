// Short messages at the bottom of the page: outcomes, and every failure of a command.
import { onFailure } from './bridge.js';
import { announce, h } from './dom.js';
import { holdFocus, isModifier, keepFocusInView } from './focus.js';
import { t } from './texts.js';

let area = null;
// The page that holds the scrolling area and the toasts, and its scrolling area above them.
let page = null;
let scroller = null;
// How much room the scrolling area keeps at its end for toasts that have left (see leave()).
let kept = 0;

function ensureArea() {
  if (!area) {
    area = h('div', { class: 'toasts', role: 'status', 'aria-live': 'polite' });
    document.body.append(area);
  }
  return area;
}

// Puts the toasts into `place` under its scrolling area `scrolling`, before `before` (at the
// end without it). A toast takes its own room there from the moment it shows, which the
// scrolling area gives up: it never lies over the page, so it neither hides a control nor lets
// a click through to one, and a click on it is the toast's. The newest stands on top, so a
// toast that comes moves none already shown.
export function placeToasts(place, scrolling, before = null) {
  page = place;
  page.insertBefore(ensureArea(), before);
  scroller = scrolling;
  scroller.addEventListener('scroll', releaseRoom);
}

function setRoom(room) {
  kept = room;
  scroller.style.setProperty('--toast-room', room + 'px');
}

// The room kept is given back once that moves nothing: when the user has scrolled away from
// the end by at least as much.
function releaseRoom() {
  if (kept === 0) return;
  const fromEnd = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
  if (fromEnd >= kept) setRoom(0);
}

// Makes a change of the toasts that may let the scrolling area grow, keeping its content where
// it is: scrolled to its end, a taller area would move its content down, under a pointer aimed
// at it. Room enough for any change is kept before the change is laid out (a layout that has
// to shorten the scroll moves the content at once), and what the change did not need is given
// back after it.
function keepingContentStill(change) {
  if (!scroller) {
    change();
    return;
  }
  setRoom(kept + Math.ceil(area.getBoundingClientRect().height) + 1);
  change();
  const fromEnd = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
  setRoom(Math.max(0, kept - Math.floor(fromEnd)));
}

// How long a toast that leaves by itself stays on screen, counted from when it is shown.
export const shownFor = 4000;

// Where the pointer was last seen over the page; none once it has left the window or a key
// was pressed, when it no longer says where the user is about to click.
let pointer = null;

// Whether the toasts held back, shown, would lie under the pointer. The strip keeps room for
// one toast of one line whether or not one is shown, so such a toast rises where no control
// is; more toasts, or longer ones, grow the strip upwards over the end of the scrolling area,
// and so does anything else that would come under a still pointer.
function wouldCoverPointer() {
  if (!pointer || !scroller) return false;
  const bounds = scroller.getBoundingClientRect();
  if (pointer.x < bounds.left || pointer.x >= bounds.right) return false;
  // Measured laid out as shown, within this task: nothing of it is drawn.
  area.classList.add('measuring');
  const top = area.getBoundingClientRect().top;
  area.classList.remove('measuring');
  return pointer.y >= top;
}

// Shows a toast held back; one that leaves by itself leaves its time after it was shown, not
// after it was made, so a toast held back is seen for as long as any other.
function rise(item) {
  item.classList.remove('held');
  // Counted from the frame that shows it: a busy machine draws that frame a good while after
  // this task, and until then nobody could see the toast.
  if (item.dataset.kind !== 'error') afterShown(() => setTimeout(() => leave(item), shownFor));
}

// Runs `then` once the next frame has been drawn: a frame's callbacks run before it is drawn, so
// the callback of the frame after it says the first one is on the screen.
function afterShown(then) {
  requestAnimationFrame(() => requestAnimationFrame(then));
}

// A toast rises at once unless it would rise under the pointer: the click aimed at a control
// the user saw there would land on it. Such a toast waits, in the live region already, so a
// screen reader hears it at once, but drawn nowhere and catching no click, until the pointer
// has left that place or the user turns to the keyboard.
function riseWhereClear() {
  const held = area.querySelectorAll('.toast.held');
  if (held.length === 0 || wouldCoverPointer()) return;
  for (const item of held) rise(item);
  // A control the keyboard took the focus to stays in view above the toasts that came.
  keepFocusInView();
}

// Where on the screen the last pointer event was: the view sends a move of its own after the
// page scrolls, with the pointer standing where it was, which is no sign that the user aims.
let lastSeen = null;
function pointerAt(event) {
  const moved = !lastSeen || lastSeen.x !== event.screenX || lastSeen.y !== event.screenY;
  lastSeen = { x: event.screenX, y: event.screenY };
  if (!moved && event.type === 'mousemove') return;
  pointer = { x: event.clientX, y: event.clientY };
  riseWhereClear();
}
document.addEventListener('mousemove', pointerAt, true);
document.addEventListener('mousedown', pointerAt, true);
document.addEventListener('mouseout', (event) => {
  if (event.relatedTarget) return;
  pointer = null;
  riseWhereClear();
}, true);
// A key pressed: the pointer is no longer what the user aims with. Heard before the key is
// acted on, so that Tab never stops at a toast that is not shown. A modifier alone is no such
// sign: it is held for a click (Shift, Ctrl) or on the way to a paste.
document.addEventListener('keydown', (event) => {
  if (isModifier(event)) return;
  pointer = null;
  riseWhereClear();
}, true);

// Takes a toast away, keeping the content of the scrolling area where it is (see
// keepingContentStill). A toast dismissed from the keyboard hands the focus on.
function leave(item) {
  if (!item.isConnected) return;
  const restore = holdFocus(item);
  keepingContentStill(() => item.remove());
  restore(area);
  riseWhereClear();
}

// At most this many toasts are on screen; a new one makes the oldest leave, so the stack never
// takes much of the page's room.
export const maxToasts = 3;

// Shows `text`; an error stays until dismissed, any other message ("info", "ok", "warn")
// leaves by itself.
export function toast(text, kind = 'info') {
  const item = h('div', { class: `toast toast-${kind} held`, dataset: { kind } },
    h('div', { class: 'toast-text' }, text),
    h('button', { class: 'toast-close', 'aria-label': t('dismiss'), onclick: () => leave(item) }, '×'));
  const area = ensureArea();
  area.prepend(item);
  while (area.children.length > maxToasts) leave(area.lastElementChild);
  // Heard at once, even while it is held back from the screen.
  announce(text);
  riseWhereClear();
  return item;
}

onFailure((cmd, text) => toast(t('errorPrefix') + text, 'error'));

// The area is in the page from the start: a screen reader announces a toast added to a live
// region it already knows, not one that arrives together with its region.
ensureArea();
