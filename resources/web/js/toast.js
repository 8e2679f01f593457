// Short messages at the bottom of the page: outcomes, and every failure of a command.
import { onFailure } from './bridge.js';
import { h } from './dom.js';
import { holdFocus } from './focus.js';
import { t } from './texts.js';

let area = null;
// The page's scrolling area above the toasts.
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

// Puts the toasts into `page` under its scrolling area `scrolling`, before `before` (at the end
// without it). They take their own room there, which the scrolling area gives up: a toast never
// lies over the page, so it neither hides a control nor takes a click aimed at one.
export function placeToasts(page, scrolling, before = null) {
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

// Where the pointer was last seen over the page; none once it has left the window or a key
// was pressed, when it no longer says where the user is about to click.
let pointer = null;

// Whether the toasts held back, shown, would take the place under the pointer: the strip grows
// from the bottom of the scrolling area up, over what was drawn there, and pushes the toasts
// already shown up with it.
function wouldCoverPointer() {
  if (!pointer || !scroller) return false;
  const page = scroller.getBoundingClientRect();
  if (pointer.x < page.left || pointer.x >= page.right) return false;
  // Measured laid out as shown, within this task: nothing of it is drawn.
  area.classList.add('measuring');
  const top = scroller.getBoundingClientRect().bottom;
  area.classList.remove('measuring');
  return pointer.y >= top && pointer.y < area.getBoundingClientRect().bottom;
}

// A toast rises at once unless it would rise under the pointer: a control the user saw there
// would be gone from under the click aimed at it, and the click would land on the toast. Such
// a toast waits, in the live region already, so a screen reader hears it at once, but taking no
// room and catching no click, until the pointer has left that place or a key is pressed.
function riseWhereClear() {
  const held = area.querySelectorAll('.toast.held');
  if (held.length === 0 || wouldCoverPointer()) return;
  for (const item of held) item.classList.remove('held');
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
// acted on, so that Tab never stops at a toast that is not shown.
document.addEventListener('keydown', () => {
  pointer = null;
  riseWhereClear();
}, true);

// Takes a toast away. The scrolling area grows by its room; scrolled to its end, it would
// move its content down by as much, under a pointer aimed at it. Room kept at the end for as
// long keeps the content where it is; it is kept before the toast goes, since the first
// layout without the toast would already move the content.
// A toast dismissed from the keyboard hands the focus on.
function leave(item) {
  if (!item.isConnected) return;
  const restore = holdFocus(item);
  // A toast still held back took no room and gives none back.
  if (scroller && area.contains(item) && !item.classList.contains('held')) {
    const last = area.querySelectorAll('.toast:not(.held)').length === 1;
    // Heights are fractional; room to spare moves nothing, room short by a fraction would.
    const height = (last ? area : item).getBoundingClientRect().height;
    const freed = Math.ceil(height + (last ? 0 : parseFloat(getComputedStyle(area).rowGap) || 0));
    const fromEnd = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
    if (freed > fromEnd) setRoom(kept + freed - Math.max(0, Math.floor(fromEnd)));
  }
  item.remove();
  restore(area);
  riseWhereClear();
}

// At most this many toasts are on screen; a new one makes the oldest leave, so the stack never
// takes much of the page's room.
export const maxToasts = 3;

// Shows `text`; an error stays until dismissed, any other message ("info", "ok", "warn")
// leaves by itself.
export function toast(text, kind = 'info') {
  const item = h('div', { class: `toast toast-${kind} held` },
    h('div', { class: 'toast-text' }, text),
    h('button', { class: 'toast-close', 'aria-label': t('dismiss'), onclick: () => leave(item) }, '×'));
  const area = ensureArea();
  area.append(item);
  while (area.children.length > maxToasts) leave(area.firstElementChild);
  riseWhereClear();
  if (kind !== 'error') setTimeout(() => leave(item), 4000);
  return item;
}

onFailure((cmd, text) => toast(t('errorPrefix') + text, 'error'));

// The area is in the page from the start: a screen reader announces a toast added to a live
// region it already knows, not one that arrives together with its region.
ensureArea();
