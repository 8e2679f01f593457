// The keyboard's focus on the pages: Tab goes round the page's own controls and never leaves
// them for a stop that shows nothing, the focused control is brought wholly into view, and a
// control drawn anew hands its focus on instead of dropping it.

const candidates = 'a[href], button, input, select, textarea, [tabindex]';

// The controls Tab stops at, in their order on the page.
export function tabStops() {
  return [...document.querySelectorAll(candidates)].filter((element) =>
    element.tabIndex >= 0 && !element.disabled && element.type !== 'hidden' &&
    element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden');
}

// Before `part` of the page is drawn anew: answers a function to call afterwards, which puts
// the focus back when the drawing took it away with the control that held it. It goes to the
// control that took the old one's place (the same data-focus), else to the one now at the old
// one's place within the part, else to the first control after the part that takes a focus
// handed on (not one marked data-focus-pass, such as Back, which would turn the Enter meant
// for the next control into a step back). `fresh` is the element that replaced the part, when
// the part itself was replaced.
export function holdFocus(part) {
  const active = document.activeElement;
  if (!active || active === document.body || !part.contains(active)) return () => {};
  const key = active.dataset.focus;
  const at = tabStops().filter((element) => part.contains(element)).indexOf(active);
  return (fresh = part) => {
    const now = document.activeElement;
    if (now && now !== document.body && now.isConnected) return;
    const stops = tabStops();
    const inside = stops.filter((element) => fresh.contains(element));
    const target = (key && inside.find((element) => element.dataset.focus === key)) ||
      inside[Math.min(at, inside.length - 1)] ||
      stops.find((element) => !fresh.contains(element) && !('focusPass' in element.dataset) &&
        fresh.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING) ||
      stops[0];
    // Put back where it was, the control is not scrolled to: a toast that rose meanwhile may
    // hide it, and the view's own scroll would move the list under a pointer that just clicked
    // it. Focus that came by the keyboard is still brought into view (keepInView below).
    if (target) target.focus({ preventScroll: true });
  };
}

// Where sequential moves start when no control has the focus: the place last pressed with the
// pointer, as a browser starts from there.
let startingPoint = null;

// GTK sends Shift+Tab as ISO_Left_Tab, which reaches the page with the key "Unidentified":
// the key's place says it is Tab.
function isTab(event) {
  return event.key === 'Tab' || event.code === 'Tab';
}

// The stop `backward` or forward of the focus, round the page's ends.
function nextStop(stops, backward) {
  const active = document.activeElement;
  const from = active && active !== document.body && active.isConnected ? active
    : startingPoint && startingPoint.isConnected ? startingPoint : null;
  const at = from ? stops.indexOf(from) : -1;
  if (at >= 0) return stops[(at + (backward ? stops.length - 1 : 1)) % stops.length];
  if (!from) return backward ? stops[stops.length - 1] : stops[0];
  // From a place that is no stop itself (a choice not chosen, a text, an item given the focus
  // after a Delete): the nearest stop on that side of it in the page's order, its own first
  // control forward, else round the end.
  const beside = (element, side) => !element.contains(from) &&
    (from.compareDocumentPosition(element) & side) !== 0;
  if (backward) return stops.filter((element) => beside(element, Node.DOCUMENT_POSITION_PRECEDING)).pop() || stops[stops.length - 1];
  return stops.find((element) => beside(element, Node.DOCUMENT_POSITION_FOLLOWING)) || stops[0];
}

// Tab and Shift+Tab go round the page's own controls, both ways alike, whatever was pressed
// before: the page is the whole window, so past its last control Tab comes back to its first
// (and Shift+Tab the other way), where the toolkit would otherwise take the focus out of the
// page for one press, to a stop where nothing shows it.
document.addEventListener('keydown', (event) => {
  if (!isTab(event) || event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return;
  const stops = tabStops();
  if (stops.length === 0) return;
  const target = nextStop(stops, event.shiftKey);
  event.preventDefault();
  startingPoint = null;
  target.focus();
});

// Whether the keyboard was used since the pointer last pressed: the focus ring shows then,
// on every control, however it got its focus. The view's own rule leaves the ring off a
// button that was clicked before and then left by a key.
document.addEventListener('keydown', (event) => {
  if (!['Shift', 'Control', 'Alt', 'Meta'].includes(event.key)) document.documentElement.dataset.keys = '';
}, true);
document.addEventListener('mousedown', (event) => {
  delete document.documentElement.dataset.keys;
  startingPoint = event.target instanceof Element ? event.target : null;
}, true);

// How far around the focused control its ring reaches, and a little room.
const ringRoom = 6;

// The focus ring of a switch is drawn on its row; other controls draw their own.
function shownBox(element) {
  return element.closest('.toggle-row') || element;
}

// Scrolls the control's scrolling area until the control and its ring are wholly inside. The
// view scrolls a focused control only until some of it shows, and for a switch that is only
// its hidden box.
function keepInView(element) {
  if (document.activeElement !== element) return;
  const shown = shownBox(element);
  const area = shown.parentElement && shown.parentElement.closest('.content, .ob-body');
  if (!area) return;
  const box = shown.getBoundingClientRect();
  const view = area.getBoundingClientRect();
  const top = view.top + area.clientTop;
  const bottom = top + area.clientHeight;
  if (box.bottom + ringRoom > bottom) area.scrollTop += Math.min(box.bottom + ringRoom - bottom, box.top - ringRoom - top);
  else if (box.top - ringRoom < top) area.scrollTop -= top - (box.top - ringRoom);
}

// Brings a control the page has just put up and focused wholly into view, however the user
// asked for it: it is new, so no pointer is aimed at it yet. Again in the next frame, once the
// view has laid out what came with it.
export function bringIntoView(element) {
  keepInView(element);
  requestAnimationFrame(() => keepInView(element));
}

// A key that only changes what the next key or click does: pressed alone it moves no focus and
// says nothing of where the user aims.
export function isModifier(event) {
  return ['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'Super', 'Hyper', 'CapsLock', 'NumLock']
    .includes(event.key);
}

// Only focus that comes by the keyboard is scrolled to: a control pressed with the pointer
// stays under it, or the press would end on whatever moved there instead.
let byPointer = false;
// Whether the focused control got its focus by the keyboard. A key pressed after a click
// leaves a clicked control as it was: the list is never scrolled under a still pointer
// because a toast came, whatever key let it come.
let focusByKeys = false;

// Keeps the focused control in view after the page's end changed under it, when the keyboard
// took the focus there.
export function keepFocusInView() {
  const active = document.activeElement;
  if (focusByKeys && active && active !== document.body) keepInView(active);
}
document.addEventListener('mousedown', () => {
  byPointer = true;
  focusByKeys = false;
}, true);
document.addEventListener('keydown', (event) => {
  if (!isModifier(event)) byPointer = false;
}, true);
document.addEventListener('focusin', (event) => {
  focusByKeys = !byPointer;
  if (byPointer) return;
  const element = event.target;
  keepInView(element);
  // The view's own scroll to the focus may come after this event.
  requestAnimationFrame(() => keepInView(element));
});
