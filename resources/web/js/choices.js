// A group of choices drawn as buttons, as radio buttons or tabs behave: the group is one Tab
// stop, on the chosen choice (the first that can be chosen while none is); the arrow keys move
// to the previous or next choice and choose it, Home and End to the first and the last. The
// buttons are made once and changed in place, so the focus stays on the one chosen.
import { h } from './dom.js';

// `group` is the element that holds the buttons, `items` one entry per place in it: null for
// an empty place, or { value, label, props } with the button's other properties. `role` is
// "radio" or "tab"; `choose(value)` is called for a choice the user made.
export function choiceGroup(group, items, { role = 'radio', choose }) {
  const state = role === 'tab' ? 'aria-selected' : 'aria-checked';
  const buttons = [];
  for (const item of items) {
    if (item === null) {
      group.append(h('span', { class: 'choice-none', 'aria-hidden': 'true' }));
      continue;
    }
    const button = h('button', { type: 'button', role, ...item.props, onclick: () => choose(item.value) },
      item.label);
    button.dataset.choice = item.value;
    buttons.push(button);
    group.append(button);
  }

  function open() {
    return buttons.filter((button) => !button.disabled);
  }

  group.addEventListener('keydown', (event) => {
    const current = open();
    const at = current.indexOf(document.activeElement);
    if (at < 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    let next = null;
    if (event.key === 'ArrowLeft' || event.key === 'ArrowUp') next = current[(at + current.length - 1) % current.length];
    else if (event.key === 'ArrowRight' || event.key === 'ArrowDown') next = current[(at + 1) % current.length];
    else if (event.key === 'Home') next = current[0];
    else if (event.key === 'End') next = current[current.length - 1];
    if (!next) return;
    event.preventDefault();
    next.focus();
    if (next !== current[at]) choose(next.dataset.choice);
  });

  // Shows `value` as the chosen one.
  function show(value) {
    const chosen = buttons.find((button) => button.dataset.choice === value);
    const stop = chosen && !chosen.disabled ? chosen : open()[0];
    for (const button of buttons) {
      const on = button === chosen;
      button.classList.toggle('selected', on);
      button.setAttribute(state, on ? 'true' : 'false');
      button.tabIndex = button === stop ? 0 : -1;
    }
  }

  return { buttons, show };
}
