// The history: search, paging to older items, copying, inserting again, deleting, clearing,
// adding a word to the vocabulary, and the live changes the native side pushes.
import { on, send, request } from './bridge.js';
import { h, fill } from './dom.js';
import { bringIntoView, holdFocus } from './focus.js';
import { adoptSettings, settingsMark } from './store.js';
import { currentLang, t } from './texts.js';
import { toast } from './toast.js';

export const pageSize = 30;

function matches(item, query) {
  if (!query) return true;
  const needle = query.toLocaleLowerCase();
  return [item.clean, item.raw, item.appName].some((text) => (text || '').toLocaleLowerCase().includes(needle));
}

// One formatter per language and kind of date, made once: each new one builds the locale's
// date patterns in native memory the collector cannot see, and a popover left open through
// thousands of dictations grew by a few KB with every row.
const formatters = new Map(); // "<lang> time" or "<lang> date" → Intl.DateTimeFormat
function formatter(lang, sameDay) {
  const key = lang + (sameDay ? ' time' : ' date');
  if (!formatters.has(key)) {
    const options = sameDay ? { hour: '2-digit', minute: '2-digit' }
      : { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' };
    formatters.set(key, new Intl.DateTimeFormat(lang, options));
  }
  return formatters.get(key);
}

function when(date) {
  const value = new Date(date);
  if (Number.isNaN(value.getTime())) return '';
  const today = new Date();
  const sameDay = value.toDateString() === today.toDateString();
  return formatter(currentLang(), sameDay).format(value);
}

// How long a text may be in a button's name: enough to tell the items apart.
const spokenLength = 40;

// The item as a button's name speaks it: its text, cut at a word near the length.
function spokenItem(item) {
  const text = (item.clean || item.raw || '').replace(/\s+/g, ' ').trim();
  if (text.length <= spokenLength) return text;
  const cut = text.slice(0, spokenLength);
  const space = cut.lastIndexOf(' ');
  return (space > spokenLength / 2 ? cut.slice(0, space) : cut) + '…';
}

export function historyPanel({ refreshWordsToday }) {
  let items = [];
  let query = '';
  let more = false;
  let generation = 0;
  let confirmingClear = false;
  let expanded = null; // the id whose word field is open
  let onScreen = true; // the popover is open; the page is first built for its first showing
  // Whether a list has arrived: until then the list shows nothing, not the words of an empty
  // history, which would be false for a user with dictations.
  let listed = false;
  const outcomes = new Map(); // id → the last outcome shown under that item: { text, kind, clipboard }
  const onClipboard = true; // the note says that the item's text is on the clipboard
  // The drawn row of each listed item. A change draws only the rows it touches, so a long
  // session of dictations adds and drops one row at a time instead of redrawing the list.
  const rows = new Map(); // id → element
  // How many items the list holds at most: a page, and another for each "Show older". A new
  // dictation beyond it pushes the oldest row out, which "Show older" brings back.
  let shown = pageSize;
  const empty = h('p', { class: 'empty muted' });

  // A text field in the role of a search field: the view's own search field takes every Esc,
  // even in an empty field, and the popover would never close from it. Esc clears a query;
  // in an empty field it is left to the popover.
  const search = h('input', { type: 'text', role: 'searchbox', class: 'field search', id: 'history-search',
    placeholder: t('searchPlaceholder'), 'aria-label': t('searchPlaceholder'), oninput: searchChanged,
    onkeydown: (event) => {
      if (event.key !== 'Escape' || search.value === '') return;
      event.preventDefault();
      search.value = '';
      searchChanged();
    } });
  function searchChanged() {
    query = search.value.trim();
    reload();
  }
  const list = h('div', { class: 'history-list', id: 'history-list' });
  const moreButton = h('button', { class: 'button wide', id: 'history-more', onclick: loadMore }, t('loadMore'));
  const clearArea = h('div', { class: 'clear-area' });
  const root = h('div', { class: 'history' }, search, list, moreButton, clearArea);

  // A listing answers for the query it was asked with; an answer to an older request is dropped.
  async function fetch(before) {
    const mine = ++generation;
    const args = { limit: pageSize };
    if (query) args.query = query;
    if (before) args.before = before;
    let page;
    try {
      page = await send('historyList', args);
    } catch {
      return null;
    }
    return mine === generation ? page : null;
  }

  async function reload() {
    const page = await fetch(null);
    if (!page) return;
    listed = true;
    items = page;
    shown = pageSize;
    more = page.length >= pageSize;
    render();
  }

  async function loadMore() {
    if (items.length === 0) return;
    const page = await fetch(items[items.length - 1].date);
    if (!page) return;
    const known = new Set(items.map((item) => item.id));
    items = items.concat(page.filter((item) => !known.has(item.id)));
    shown = Math.max(shown + pageSize, items.length);
    more = page.length >= pageSize;
    render();
  }

  async function insertAgain(item, button) {
    button.disabled = true;
    let reply;
    try {
      reply = await send('historyInsertAgain', { id: item.id, which: 'clean' });
    } catch {
      button.disabled = false;
      return;
    }
    button.disabled = false;
    if (reply.kind === 'inserted') show(item, t('outcome_inserted'), 'ok');
    else if (reply.kind === 'copiedOnly') show(item, t('outcome_copiedOnly'), 'info', onClipboard);
    else show(item, t('outcome_refused', { reason: t('refuse_' + reply.reason) }), 'error');
  }

  // An outcome stays under its item until the next one or until the popover closes. One that
  // arrives while the popover is closed (Insert again closes it) is not kept for the next
  // opening: by then it may no longer hold, as "Copied" for a clipboard changed since. A note
  // that says the item's text is on the clipboard holds for one item at most: the clipboard
  // holds one text.
  function note(item, text, kind, clipboard = false) {
    if (!onScreen) return;
    if (clipboard) forgetOutcomes((outcome) => outcome.clipboard);
    outcomes.set(item.id, { text, kind, clipboard });
    redraw(item.id);
  }

  // A note that goes by as a toast too.
  function show(item, text, kind, clipboard = false) {
    note(item, text, kind, clipboard);
    toast(text, kind === 'error' ? 'warn' : kind);
  }

  // Takes away the notes that `which` picks, every note without it.
  function forgetOutcomes(which = () => true) {
    const ids = [...outcomes].filter(([, outcome]) => which(outcome)).map(([id]) => id);
    for (const id of ids) {
      outcomes.delete(id);
      redraw(id);
    }
  }

  // "Copied" comes with the answer, which the native side gives once the text is on the
  // clipboard; a failure's reason is already a toast.
  async function copy(item, which) {
    try {
      await send('historyCopy', { id: item.id, which });
    } catch {
      note(item, t('notCopied'), 'error');
      return;
    }
    show(item, t('copied'), 'ok', onClipboard);
  }

  async function remove(item) {
    try {
      await send('historyDelete', { id: item.id });
    } catch {
      return;
    }
    // The "historyRemoved" event removes it; an item that was already gone goes too.
    drop(item.id);
    refreshWordsToday();
  }

  async function addWord(item, word) {
    const trimmed = word.trim();
    const mark = settingsMark();
    let settings;
    try {
      settings = await send('historyAddWord', { word });
    } catch {
      return false;
    }
    adoptSettings(settings, mark);
    const added = settings.words.includes(trimmed);
    show(item, t(added ? 'wordAdded' : 'wordNotAdded', { word: trimmed }), added ? 'ok' : 'info');
    return added;
  }

  async function clearAll() {
    try {
      await send('historyClear');
    } catch {
      return;
    }
    confirmingClear = false;
    listed = true;
    items = [];
    more = false;
    render();
    refreshWordsToday();
  }

  // Draws one row again, in place, after its outcome or its word field changed; a button of it
  // that had the focus keeps it.
  function redraw(id) {
    const old = rows.get(id);
    const item = items.find((other) => other.id === id);
    if (!old || !item) return;
    const restore = holdFocus(old);
    const fresh = itemRow(item);
    rows.set(id, fresh);
    old.replaceWith(fresh);
    restore(fresh);
  }

  // Takes one item out of the list and its row off the page.
  function drop(id) {
    const count = items.length;
    items = items.filter((item) => item.id !== id);
    outcomes.delete(id);
    if (expanded === id) expanded = null;
    if (items.length === count) return;
    const row = rows.get(id);
    rows.delete(id);
    if (row) {
      const hadFocus = row.contains(document.activeElement);
      const neighbour = row.nextElementSibling || row.previousElementSibling;
      row.remove();
      if (hadFocus) focusAfterDelete(neighbour);
    }
    if (items.length === 0) render();
    else renderFooter();
  }

  // The focus of a control in a row taken away goes to the item that took the row's place, as
  // a whole, not to one of its buttons: a second Space or Return meant for the Delete just
  // pressed would otherwise delete that item too. Without items left it goes to the search.
  function focusAfterDelete(neighbour) {
    const target = neighbour && neighbour.classList.contains('item') ? neighbour : search;
    target.focus({ preventScroll: true });
  }

  function itemRow(item) {
    // Each button is named with its item, as a screen reader reads it away from the item.
    const named = (key) => ({ 'aria-label': t(key + 'Item', { item: spokenItem(item) }) });
    const actions = h('div', { class: 'item-actions' },
      h('button', { class: 'button small', dataset: { action: 'copy' }, ...named('copy'), onclick: () => copy(item, 'clean') }, t('copy')),
      h('button', { class: 'button small', dataset: { action: 'copyRaw' }, ...named('copyRaw'), onclick: () => copy(item, 'raw') }, t('copyRaw')));
    const again = h('button', { class: 'button small primary', dataset: { action: 'insertAgain' }, ...named('insertAgain') }, t('insertAgain'));
    again.addEventListener('click', () => insertAgain(item, again));
    actions.append(again,
      h('button', { class: 'button small', dataset: { action: 'addWord' }, ...named('addWord'), onclick: () => {
        const before = expanded;
        expanded = expanded === item.id ? null : item.id;
        if (before !== null && before !== item.id) redraw(before);
        redraw(item.id);
      } }, t('addWord')),
      h('button', { class: 'button small danger', dataset: { action: 'delete' }, ...named('delete'), onclick: () => remove(item) }, t('delete')));
    let wordForm = null;
    if (expanded === item.id) {
      const field = h('input', { type: 'text', class: 'field', placeholder: t('addWordPlaceholder'), dataset: { add: 'word' } });
      const selected = String(window.getSelection ? window.getSelection() : '').trim();
      field.value = selected && selected.length <= 64 ? selected : '';
      wordForm = h('form', { class: 'add-row', onsubmit: async (event) => {
        event.preventDefault();
        if (await addWord(item, field.value)) { expanded = null; redraw(item.id); }
      } }, field, h('button', { class: 'button', type: 'submit' }, t('add')));
      // The field is new: it comes wholly into view with its ring, as a control the keyboard
      // reaches does, though the pointer opened it at the list's edge.
      setTimeout(() => {
        field.focus({ preventScroll: true });
        bringIntoView(field);
      }, 0);
    }
    const tags = [];
    if (item.mode === 'edit') tags.push(t('modeEdit'));
    if (item.mode === 'verbatim') tags.push(t('modeVerbatim'));
    if (!item.inserted) tags.push(t('notInserted'));
    // The outcome stands in the item's head, over its time, and takes no room of its own: a
    // line added under the item would push every item below it away from under the pointer.
    // The head's words are blocks: the view leaves a span laid out in a flex box out of what
    // a screen reader reads.
    const outcome = outcomes.get(item.id);
    // The item takes the focus only from the page (after a Delete), never from Tab; a key meant
    // for a button it no longer has does nothing on it, and Space scrolls nothing.
    return h('article', { class: 'item card', tabindex: '-1', dataset: { id: item.id },
      onkeydown: (event) => { if (event.target === event.currentTarget && (event.key === ' ' || event.key === 'Enter')) event.preventDefault(); } },
      h('header', { class: 'item-head' },
        h('div', { class: 'item-app' }, item.appName || '—'),
        tags.map((tag) => h('div', { class: 'tag' }, tag)),
        h('time', { class: 'item-time' + (outcome ? ' covered' : ''), datetime: item.date }, when(item.date)),
        outcome ? h('div', { class: 'item-status status-' + outcome.kind, title: outcome.text }, outcome.text) : null),
      h('p', { class: 'item-text' }, item.clean || item.raw),
      item.raw && item.raw !== item.clean ? h('p', { class: 'item-raw muted small' }, item.raw) : null,
      actions, wordForm);
  }

  // Puts the rows of `items` on the page in order, keeping the rows already drawn.
  function render() {
    const wanted = new Set(items.map((item) => item.id));
    for (const [id, row] of rows) {
      if (!wanted.has(id)) {
        row.remove();
        rows.delete(id);
      }
    }
    for (const id of outcomes.keys()) if (!wanted.has(id)) outcomes.delete(id);
    if (items.length === 0) {
      empty.textContent = !listed ? '' : query ? t('historyNoMatch') : t('historyEmpty');
      fill(list, empty);
    } else {
      empty.remove();
      let next = list.firstChild;
      for (const item of items) {
        let row = rows.get(item.id);
        if (!row) {
          row = itemRow(item);
          rows.set(item.id, row);
        }
        if (row === next) next = next.nextSibling;
        else list.insertBefore(row, next);
      }
    }
    renderFooter();
  }

  function renderFooter() {
    moreButton.hidden = !more;
    const restore = holdFocus(clearArea);
    renderClearArea();
    restore();
  }

  function renderClearArea() {
    if (items.length === 0 && !query) {
      fill(clearArea);
    } else if (confirmingClear) {
      fill(clearArea, h('div', { class: 'small' }, t('clearConfirm')),
        h('button', { class: 'button small danger', id: 'history-clear-yes', onclick: clearAll }, t('clearHistory')),
        h('button', { class: 'button small', dataset: { focus: 'clear' }, onclick: () => { confirmingClear = false; renderFooter(); } }, t('cancel')));
    } else {
      // From the link the focus goes to Cancel, not to the button that clears everything.
      fill(clearArea, h('button', { class: 'link danger-text', id: 'history-clear', dataset: { focus: 'clear' }, onclick: () => { confirmingClear = true; renderFooter(); } }, t('clearHistory')));
    }
  }

  on('historyAdded', (event) => {
    const item = event.item;
    if (!item || items.some((other) => other.id === item.id)) return;
    if (matches(item, query)) {
      items.unshift(item);
      const row = itemRow(item);
      rows.set(item.id, row);
      empty.remove();
      list.prepend(row);
      while (items.length > shown) {
        drop(items[items.length - 1].id);
        more = true;
      }
      renderFooter();
    }
    refreshWordsToday();
  });
  on('historyRemoved', (event) => {
    drop(event.id);
    refreshWordsToday();
  });
  on('hidden', () => {
    onScreen = false;
    forgetOutcomes();
  });
  on('shown', () => {
    onScreen = true;
  });
  // Text the user copies from the page itself takes the clipboard from the item that had it.
  for (const type of ['copy', 'cut']) document.addEventListener(type, () => forgetOutcomes((outcome) => outcome.clipboard));
  on('historyCleared', () => {
    listed = true;
    items = [];
    more = false;
    render();
    refreshWordsToday();
  });

  render();
  return { element: root, reload };
}
