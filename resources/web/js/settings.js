// The settings: every field of the settings record, each change sent as a patch and drawn
// from the settings the native side answers with.
import { on, send, request } from './bridge.js';
import { choiceGroup } from './choices.js';
import { h, fill, setLiveText } from './dom.js';
import { holdFocus } from './focus.js';
import { holdKeySection } from './holdkey.js';
import { store, saveSettings, subscribe, update } from './store.js';
import { currentLang, t } from './texts.js';
import { toast } from './toast.js';

const maxLanguages = 5;

// Codes that are well formed but stand for no language of their own: undetermined, several,
// missing, and no linguistic content.
const notLanguages = new Set(['und', 'mul', 'mis', 'zxx']);

// The language's name in the pages' language; undefined for a code that names none.
function displayName(tag) {
  try {
    return new Intl.DisplayNames([currentLang()], { type: 'language', fallback: 'none' }).of(tag);
  } catch {
    return undefined;
  }
}

// Dictation is offered in the languages that have a name: the text engine's list of languages
// knows "de" and "uk", while "zz" and "xx" are only letters and would reach the dictation
// service as a language it cannot have.
function namesALanguage(tag) {
  return !notLanguages.has(tag) && displayName(tag) !== undefined;
}

// How a language chip is spoken: by its name, or by its code where it has none.
function languageName(tag) {
  return displayName(tag) || tag;
}

// Texts compare as the native side compares them: under canonical equivalence.
function same(a, b) {
  return a.normalize('NFC') === b.normalize('NFC');
}

function save(patch) {
  return saveSettings(patch).catch(() => undefined);
}

function section(id, title, hint, ...body) {
  return h('section', { class: 'section', id: 'section-' + id },
    h('h2', { class: 'section-title' }, title),
    hint ? h('p', { class: 'muted small' }, hint) : null,
    ...body);
}

function segmented(name, options, label, groupLabel) {
  const group = h('div', { class: 'segmented', role: 'radiogroup', 'aria-label': groupLabel, dataset: { setting: name } });
  const choices = choiceGroup(group, options.map((option) => ({
    value: option, label: label(option), props: { class: 'segment', dataset: { value: option } },
  })), { choose: (option) => save({ [name]: option }) });
  return { element: group, render: choices.show };
}

function toggle(name, title, hint) {
  // The switch is named by its title alone; the hint describes it.
  const titleId = 'switch-' + name;
  const hintId = hint ? titleId + '-hint' : null;
  const input = h('input', { type: 'checkbox', role: 'switch', dataset: { setting: name },
    'aria-labelledby': titleId, 'aria-describedby': hintId,
    onchange: () => save({ [name]: input.checked }).then(render) });
  // A click anywhere on the row switches it, and focuses the switch where it is: a label's
  // own focusing would scroll the whole box into view, which moved a row clicked at the
  // visible edge away from under the pointer. The row is no label, which would add its
  // words to the switch's name.
  const element = h('div', { class: 'toggle-row', onclick: (event) => {
    if (event.target === input) return;
    input.focus({ preventScroll: true });
    input.click();
  } },
    h('div', { class: 'toggle-text' }, h('div', { id: titleId }, title),
      hint ? h('div', { class: 'muted small', id: hintId }, hint) : null),
    input, h('span', { class: 'switch', 'aria-hidden': 'true' }));
  function render() {
    if (store.settings) input.checked = !!store.settings[name];
  }
  return { element, render };
}

// A list of removable chips with a field that adds one more. `spoken(item)` is how a screen
// reader names the item on its remove button. The words of a chip, a rule and a switch's row
// are blocks: the view leaves a span laid out in a flex box out of what a screen reader reads.
function chipList({ name, label, placeholder, empty, accept, limit, spoken = (item) => item }) {
  const chips = h('div', { class: 'chips', dataset: { list: name } });
  const field = h('input', { type: 'text', class: 'field', placeholder, 'aria-label': label, dataset: { add: name } });
  const form = h('form', { class: 'add-row', onsubmit: (event) => { event.preventDefault(); add(); } },
    field, h('button', { class: 'button', type: 'submit' }, t('add')));
  async function add() {
    const value = accept(field.value);
    if (value === null) return;
    const list = store.settings[name];
    if (list.length >= limit) return;
    const settings = await save({ [name]: [...list, value] });
    if (!settings) return;
    // The native side drops what breaks a limit, so only what it kept counts as added.
    if (settings[name].some((kept) => same(kept, value))) field.value = '';
    else toast(t('notKept', { value }), 'error');
  }
  function render() {
    const list = store.settings ? store.settings[name] : [];
    const restore = holdFocus(chips);
    fill(chips, list.length === 0 ? h('span', { class: 'muted small' }, empty) : list.map((item, index) =>
      h('div', { class: 'chip' }, h('div', { class: 'chip-text' }, item),
        removeButton(spoken(item), () => save({ [name]: list.filter((_, i) => i !== index) })))));
    form.hidden = list.length >= limit;
    restore();
  }
  return { element: h('div', {}, chips, form), render };
}

// The × of a chip or a rule, named for what it removes.
function removeButton(what, remove) {
  const name = t('removeItem', { value: what });
  return h('button', { class: 'chip-remove', 'aria-label': name, title: name, onclick: remove }, '×');
}

function replacementsEditor() {
  const rows = h('div', { class: 'rules', dataset: { list: 'replacements' } });
  const from = h('input', { type: 'text', class: 'field', placeholder: t('fromPlaceholder'), 'aria-label': t('fromLabel'), dataset: { add: 'from' } });
  const to = h('input', { type: 'text', class: 'field', placeholder: t('toPlaceholder'), 'aria-label': t('toLabel'), dataset: { add: 'to' } });
  const form = h('form', { class: 'add-row rule-add', onsubmit: async (event) => {
    event.preventDefault();
    if (!from.value.trim()) return;
    const rule = { from: from.value, to: to.value };
    const settings = await save({ replacements: [...store.settings.replacements, rule] });
    if (!settings) return;
    if (settings.replacements.some((kept) => same(kept.from, rule.from) && same(kept.to, rule.to))) {
      from.value = '';
      to.value = '';
    } else {
      toast(t('notKept', { value: rule.from }), 'error');
    }
  } }, from, h('span', { class: 'arrow' }, '→'), to, h('button', { class: 'button', type: 'submit' }, t('add')));
  function render() {
    const list = store.settings ? store.settings.replacements : [];
    const restore = holdFocus(rows);
    fill(rows, list.length === 0 ? h('span', { class: 'muted small' }, t('noReplacements')) : list.map((rule, index) =>
      h('div', { class: 'rule' },
        h('div', { class: 'rule-from' }, rule.from), h('div', { class: 'arrow' }, '→'),
        h('div', { class: 'rule-to' }, rule.to || '∅'),
        removeButton(rule.from, () => save({ replacements: list.filter((_, i) => i !== index) })))));
    restore();
  }
  return { element: h('div', {}, rows, form), render };
}

function microphoneSection() {
  const select = h('select', { class: 'field', id: 'microphone', 'aria-label': t('sectionMicrophone'), onchange: () =>
    save({ microphoneID: select.value === '' ? null : select.value }).then(render) });
  const meter = h('div', { class: 'meter', hidden: true }, h('div', { class: 'meter-fill' }));
  const reason = h('div', { class: 'small muted', id: 'mic-reason', 'aria-live': 'polite' });
  let testing = false;
  const button = h('button', { class: 'button', id: 'mic-test', onclick: () => setTest(!testing) });

  async function setTest(wanted) {
    try {
      await send('micTest', { on: wanted });
    } catch {
      return;
    }
    testing = wanted;
    if (!wanted) setLiveText(reason, '');
    render();
  }
  on('micLevel', (event) => {
    if (!testing) return;
    const level = Math.max(0, Math.min(1, Number(event.level) || 0));
    meter.firstChild.style.width = Math.round(level * 100) + '%';
    setLiveText(reason, event.reason ? t('mic_' + event.reason) : t('micHearing'));
    reason.classList.toggle('warn-text', !!event.reason);
  });
  on('hidden', () => { if (testing) setTest(false); });

  function render() {
    const current = store.settings ? store.settings.microphoneID : null;
    const options = [h('option', { value: '' }, t('micAutomatic'))];
    let known = current === null;
    for (const mic of store.microphones) {
      options.push(h('option', { value: mic.id }, mic.name));
      if (mic.id === current) known = true;
    }
    // A chosen device that is not connected now stays chosen and shown.
    if (!known) options.push(h('option', { value: current }, current));
    fill(select, options);
    select.value = current ?? '';
    button.textContent = testing ? t('micTestStop') : t('micTest');
    button.classList.toggle('live', testing);
    meter.hidden = !testing;
  }
  return { element: h('div', {}, h('div', { class: 'add-row' }, select, button), meter, reason), render };
}

function pillSpotGrid() {
  const grid = h('div', { class: 'spot-grid', role: 'radiogroup', 'aria-label': t('pillSpot') });
  const spots = ['tl', 'tc', 'tr', 'ml', null, 'mr', 'bl', 'bc', 'br'];
  const choices = choiceGroup(grid, spots.map((spot) => spot === null ? null : {
    value: spot, label: h('span', { class: 'spot-dot' }),
    props: { class: 'spot', title: t('spot_' + spot), 'aria-label': t('spot_' + spot), dataset: { spot } },
  }), { choose: (spot) => save({ pillSpot: spot }), columns: 3 });
  function render() {
    choices.show(store.settings ? store.settings.pillSpot : null);
  }
  return { element: grid, render };
}

export function settingsPanel() {
  const languages = chipList({
    name: 'languages', label: t('languageLabel'), placeholder: t('languagePlaceholder'), empty: '', limit: maxLanguages,
    spoken: languageName,
    accept: (text) => {
      const tag = text.trim().toLowerCase();
      if (!/^[a-z]{2,3}$/.test(tag)) { toast(t('badLanguage'), 'error'); return null; }
      if (!namesALanguage(tag)) { toast(t('unknownLanguage', { value: tag }), 'error'); return null; }
      return tag;
    },
  });
  const words = chipList({
    name: 'words', label: t('wordLabel'), placeholder: t('wordPlaceholder'), empty: t('noWords'), limit: 500,
    accept: (text) => (text.trim() ? text.trim() : null),
  });
  const replacements = replacementsEditor();
  const mode = segmented('textMode', ['clean', 'verbatim'], (m) => t('mode_' + m), t('sectionMode'));
  const modeHint = h('p', { class: 'muted small' });
  const microphone = microphoneSection();
  const toggles = [
    toggle('sounds', t('sounds'), t('soundsHint')),
    toggle('duckMusic', t('duckMusic')),
  ];
  // The switches of the cloud service are shown only in a build that has one.
  const cloudToggles = [
    toggle('sendContext', t('sendContext'), t('sendContextHint')),
    toggle('cloudConsent', t('cloudConsent'), t('cloudConsentHint')),
  ];
  const noCloud = h('p', { class: 'muted small' }, t('cloudNotConfigured'));
  const spot = pillSpotGrid();
  const idle = toggle('pillIdle', t('pillIdle'));
  const theme = segmented('theme', ['auto', 'light', 'dark'], (v) => t('theme_' + v), t('sectionTheme'));
  const version = h('p', { class: 'muted small version' });

  const panel = h('div', { class: 'settings' },
    section('key', t('sectionKey'), null, holdKeySection()),
    section('languages', t('sectionLanguages'), t('languagesHint'), languages.element),
    section('mode', t('sectionMode'), null, mode.element, modeHint),
    section('words', t('sectionWords'), t('wordsHint'), words.element),
    section('replacements', t('sectionReplacements'), t('replacementsHint'), replacements.element),
    section('microphone', t('sectionMicrophone'), null, microphone.element),
    section('behaviour', t('sectionBehaviour'), null, [...toggles, ...cloudToggles].map((x) => x.element), noCloud),
    section('pill', t('sectionPill'), null, h('div', { class: 'pill-row' },
      h('div', {}, h('div', { class: 'small' }, t('pillSpot')), spot.element)), idle.element),
    section('theme', t('sectionTheme'), null, theme.element),
    version);

  function render() {
    const settings = store.settings;
    if (!settings) return;
    languages.render();
    words.render();
    replacements.render();
    mode.render(settings.textMode);
    modeHint.textContent = t('modeHint_' + settings.textMode);
    microphone.render();
    for (const item of toggles) item.render();
    for (const item of cloudToggles) {
      item.render();
      item.element.hidden = !store.cloudConfigured;
    }
    noCloud.hidden = store.cloudConfigured;
    spot.render();
    idle.render();
    theme.render(settings.theme);
    version.textContent = t('version', { v: store.version });
  }
  subscribe((changes) => {
    if (['settings', 'microphones', 'cloudConfigured', 'version'].some((key) => key in changes)) render();
  });
  render();
  return panel;
}

// Asks for the fn key's action again; the hold-key hint follows it.
export async function refreshFnAction() {
  const action = await request('fnAction');
  if (action) update({ fnAction: action });
}
