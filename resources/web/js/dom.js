// A small element builder: h('button', {class: 'x', onclick: f}, 'text', child, [more]).

export function h(tag, props, ...children) {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') {
      element.addEventListener(key.slice(2), value);
    } else if (key === 'class') {
      element.className = value;
    } else if (key === 'dataset') {
      Object.assign(element.dataset, value);
    } else if (key === 'value' || key === 'checked' || key === 'disabled') {
      element[key] = value;
    } else {
      element.setAttribute(key, value === true ? '' : String(value));
    }
  }
  append(element, children);
  return element;
}

function append(element, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(element, child);
    else element.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

// Replaces the children of `element` with `children`.
export function fill(element, ...children) {
  element.replaceChildren();
  append(element, children);
  return element;
}

// Says `text` to a screen reader now, through the window's notice: Orca reads a web view with
// a script that drops what changes in the page's live regions, and speaks a notification of
// the window that holds the view. The live regions stay, for the readers that follow them.
export function announce(text) {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!text || !handlers || !handlers.announce) return;
  Promise.resolve(handlers.announce.postMessage(String(text))).catch(() => {});
}

// Changes the words of a live region (role "status", or aria-live) so that a screen reader hears
// them: the words go into a new block child, for a reader that follows live regions (WebKit
// announces a child added to one, but not a change of the text already in it), and are said
// through the window's notice while the region is on the screen.
export function setLiveText(element, text) {
  const current = element.firstElementChild;
  if (current && current.textContent === text) return;
  element.replaceChildren(text ? h('div', { class: 'live-text' }, text) : '');
  if (element.isConnected && element.getClientRects().length > 0) announce(text);
}
