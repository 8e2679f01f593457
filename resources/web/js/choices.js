// A group of choices drawn as buttons, as radio buttons or tabs behave: the group is one Tab
// stop, on the chosen choice (the first that can be chosen while none is); the arrow keys move
// to the previous or next choice and choose it, Home and End to the first and the last. The
// buttons are made once and changed in place, so the focus stays on the one chosen.
import { h } from './dom.js';

// `group` is the element that holds the buttons, `items` one entry per place in it: null for
// an empty place, or { value, label, props } with the button's other properties. `role` is
// "radio" or "tab"; `choose(value)` is called for a choice the user made. With `columns` the
// places are a grid of that many columns, row after row, and the arrow keys move across it:
// Up and Down along a column, Left and Right along a row, past empty places, stopping at the
// grid's edge.
export function choiceGroup(group, items, { role = 'radio', choose, columns = 0 }) {
  const state = role === 'tab' ? 'aria-selected' : 'aria-checked';
  const buttons = [];
  const places = []; // the button at each place, null where there is none
  for (const item of items) {
    if (item === null) {
      group.append(h('span', { class: 'choice-none', 'aria-hidden': 'true' }));
      places.push(null);
      continue;
    }
    const button = h('button', { type: 'button', role, ...item.props, onclick: () => choose(item.value) },
      item.label);
    button.dataset.choice = item.value;
    buttons.push(button);
    places.push(button);
    group.append(button);
  }

  function open() {
    return buttons.filter((button) => !button.disabled);
  }

  // The choice beside `button` in the grid, `rows` rows and `steps` places along; none past
  // the edge.
  function inGrid(button, rows, steps) {
    const at = places.indexOf(button);
    let row = Math.floor(at / columns);
    let column = at % columns;
    for (;;) {
      row += rows;
      column += steps;
      if (column < 0 || column >= columns || row < 0 || row * columns + column >= places.length) return null;
      const next = places[row * columns + column];
      if (next && !next.disabled) return next;
    }
  }

  // The choice the key moves to from `button`; none for another key.
  function target(key, button, current) {
    const at = current.indexOf(button);
    if (key === 'Home') return current[0];
    if (key === 'End') return current[current.length - 1];
    if (columns > 0) {
      const moves = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
      return key in moves ? inGrid(button, ...moves[key]) || button : null;
    }
    if (key === 'ArrowLeft' || key === 'ArrowUp') return current[(at + current.length - 1) % current.length];
    if (key === 'ArrowRight' || key === 'ArrowDown') return current[(at + 1) % current.length];
    return null;
  }

  group.addEventListener('keydown', (event) => {
    const current = open();
    const button = document.activeElement;
    if (!current.includes(button) || event.altKey || event.ctrlKey || event.metaKey) return;
    const next = target(event.key, button, current);
    if (!next) return;
    event.preventDefault();
    next.focus();
    if (next !== button) choose(next.dataset.choice);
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
