// The onboarding window: welcome, permissions, the hold key with its test, a first dictation,
// cloud consent, done. The step reached is kept in the settings, so the window opens where the
// user left it.
import { on, send } from './bridge.js';
import { announce, h, fill, setLiveText } from './dom.js';
import { holdFocus, tabStops } from './focus.js';
import { holdKeySection, keyName, stopKeyCapture } from './holdkey.js';
import { permissionList, refreshPermissions } from './permissions.js';
import { adoptSettings, loadState, settingsMark, store, saveSettings, subscribe } from './store.js';
import { t } from './texts.js';
import { placeToasts } from './toast.js';

export const firstStep = 1;
export const lastStep = 6;
const cloudStep = 5;
// The side bar's step dots, in pixels across.
const dotSize = 22;

export function showOnboarding(root, routeStep) {
  let step = firstStep;
  if (routeStep >= firstStep && routeStep <= lastStep) step = routeStep;
  else if (store.settings.onboardingStep >= firstStep) step = store.settings.onboardingStep;
  let moving = false;
  let keyDown = false;
  let keySeen = false;
  // The key the test is about: another key has not been held yet.
  let testedKey = store.settings.holdKey;
  let tryResult = null;
  let finished = false;

  // The side bar says to a screen reader what its dots show: each step is one line of words,
  // its number, its name and whether it is done or the current one, which a reader speaks
  // whole wherever it stops; the dot and the name drawn are left out of what it reads. The
  // current step is marked as the platform's readers know it, too. It is a list outright, since
  // the view takes a list drawn without its markers for a mere group.
  const nav = h('ol', { class: 'ob-nav', role: 'list' });
  const body = h('section', { class: 'ob-body', id: 'ob-body' });
  const footer = h('footer', { class: 'ob-footer' });
  const holdKey = holdKeySection();
  const permissions = permissionList();
  // The key test's result is a live region changed in place, so a screen reader announces it.
  const keyCap = h('span', { class: 'keycap big', 'aria-hidden': 'true' });
  const keyResult = h('span', { class: 'key-result', role: 'status', 'aria-atomic': 'true' });
  const keyTest = h('div', { class: 'key-test', id: 'key-test' }, keyCap, keyResult);
  const tryArea = h('div', { class: 'try', id: 'try-result', 'aria-live': 'polite' });
  const consentArea = h('div', { class: 'consent' });

  async function go(target) {
    if (moving) return;
    moving = true;
    stopKeyCapture();
    const from = step;
    try {
      await saveSettings({ onboardingStep: target });
      step = target;
      if (step === 2) refreshPermissions();
      // Whether a tray is there may have changed since the page loaded.
      if (step === lastStep) loadState().catch(() => {});
    } catch {
      /* the failure toast shows why; the step stays */
    } finally {
      moving = false;
      render();
      if (step !== from) focusStep();
    }
  }

  // A new step starts at its own first control, or at the button that goes on where it has
  // none: the keyboard does not have to pass the footer first.
  function focusStep() {
    const content = body.querySelector('.ob-step-content');
    const own = tabStops().find((element) => content && content.contains(element));
    const target = own || footer.querySelector('.button.primary');
    if (target) target.focus();
  }

  async function finish() {
    if (moving) return;
    moving = true;
    try {
      const mark = settingsMark();
      const settings = await send('finishOnboarding');
      adoptSettings(settings, mark);
      finished = true;
    } catch {
      /* shown by the failure toast */
    } finally {
      moving = false;
      render();
    }
  }

  function renderKeyTest() {
    keyCap.textContent = store.settings ? keyName(store.settings.holdKey) : '';
    keyCap.classList.toggle('down', keyDown);
    keyResult.className = 'key-result ' + (keySeen ? 'ok-text' : 'muted');
    const text = keyDown ? t('keyTestDown') : keySeen ? t('keyTestSeen') : t('keyTestIdle');
    setLiveText(keyResult, text);
  }

  function renderTry() {
    if (!tryResult) {
      fill(tryArea, h('p', { class: 'muted waiting' }, t('tryWaiting')));
      return;
    }
    const facts = [t('tryTime', { ms: tryResult.ms })];
    if (tryResult.wordsPerMinute !== undefined && tryResult.wordsPerMinute !== null)
      facts.push(t('tryRate', { n: tryResult.wordsPerMinute }));
    if (tryResult.offline) facts.push(t('tryOffline'));
    fill(tryArea, h('blockquote', { class: 'try-text' }, tryResult.text),
      tryResult.raw && tryResult.raw !== tryResult.text
        ? h('p', { class: 'small muted' }, t('tryRaw') + ': ' + tryResult.raw) : null,
      h('ul', { class: 'facts' }, facts.map((fact) => h('li', {}, fact))));
  }

  // Finishing the onboarding with a cloud service configured turns the cloud on: the step says
  // so before the user finishes, and the settings turn it off again.
  // Without one, the step says only that everything stays on this computer.
  function renderConsent() {
    fill(consentArea, store.cloudConfigured ? h('p', { class: 'note', id: 'consent-notice' }, t('consentNotice')) : null);
  }

  function stepContent() {
    switch (step) {
      case 2: return permissions;
      case 3: return [holdKey, keyTest];
      case 4: return tryArea;
      case 5: return consentArea;
      default: return null;
    }
  }

  // The last step says where Talverin lives: in the tray, or, where no tray shows its icon,
  // in its pill and in the window that starting it again opens.
  function bodyText() {
    if (step === lastStep && !store.trayHost) return t('obBody' + step + 'NoTray');
    return t('obBody' + step + local(step));
  }

  // The cloud step of a build without a cloud service has words of its own.
  function local(n) {
    return n === cloudStep && !store.cloudConfigured ? 'Local' : '';
  }

  // The side bar's steps are made once and changed in place: a screen reader that was running
  // holds on to the objects it met, and a step made anew would leave it holding dead ones.
  const navSteps = Array.from({ length: lastStep }, (_, i) => {
    const unseen = () => h('span', { class: 'unseen-words' });
    const parts = { before: unseen(), dot: h('span', { class: 'ob-nav-dot' }, String(i + 1)),
      between: unseen(), name: document.createTextNode(''), after: unseen() };
    const item = h('li', { class: 'ob-nav-item' }, parts.before, parts.dot, parts.between, parts.name, parts.after);
    nav.append(item);
    return { item, parts };
  });
  const setText = (node, text) => { if (node.textContent !== text) node.textContent = text; };

  function renderNav() {
    navSteps.forEach(({ item, parts }, i) => {
      const n = i + 1;
      const said = n === step ? 'obNavCurrent' : n < step ? 'obNavDone' : 'obNavAhead';
      // The line's words around the number and the name, in the order the language says them;
      // the number is drawn in its dot, the name as it is, the rest is heard only.
      const [before, between, after] = t(said, { n: '\u0000', name: '\u0000' }).split('\u0000');
      setText(parts.before, before);
      setText(parts.between, between);
      setText(parts.name, t('obNav' + n + local(n)));
      setText(parts.after, after);
      const look = 'ob-nav-item' + (n === step ? ' current' : n < step ? ' done' : '');
      if (item.className !== look) item.className = look;
      if (n === step) item.setAttribute('aria-current', 'step');
      else item.removeAttribute('aria-current');
    });
  }

  // Each dot is a disc as wide as it is high whatever its digit: the font's digits differ in
  // width ("1" is half as wide as "4"), and a dot as wide as its digit would be an oval, and
  // would start each step's name at an x of its own. The dot is a part of its step's line of
  // text, not a box of its own (a reader stopping at the step would read it alone), so its
  // size comes from its padding round the digit as laid out.
  function roundDots() {
    for (const { parts } of navSteps) {
      parts.dot.style.padding = '0';
      const box = parts.dot.getBoundingClientRect();
      const side = Math.max(0, (dotSize - box.width) / 2);
      const above = Math.max(0, (dotSize - box.height) / 2);
      parts.dot.style.padding = `${above}px ${side}px`;
    }
  }

  function render() {
    renderNav();
    renderKeyTest();
    renderTry();
    renderConsent();
    fill(body, h('p', { class: 'ob-count muted small', id: 'ob-step', dataset: { step: String(step) } },
      t('obStep', { n: step, total: lastStep })),
    h('h1', { class: 'ob-title' }, t('obTitle' + step + local(step))),
    h('p', { class: 'ob-text', id: 'ob-text' }, bodyText()),
    h('div', { class: 'ob-step-content' }, stepContent()),
    finished ? h('p', { class: 'ok-text', id: 'ob-finished' }, t('finished')) : null);
    const restore = holdFocus(footer);
    const back = step > firstStep
      ? h('button', { class: 'button', id: 'ob-back', dataset: { focusPass: '' }, disabled: moving, onclick: () => go(step - 1) }, t('back')) : h('span');
    const next = step < lastStep
      ? h('button', { class: 'button primary', id: 'ob-next', disabled: moving, onclick: () => go(step + 1) }, t('next'))
      : h('button', { class: 'button primary', id: 'ob-finish', disabled: moving || finished, onclick: finish }, t('finish'));
    fill(footer, back, next);
    restore();
  }

  on('holdKey', (event) => {
    keyDown = !!event.down;
    if (keyDown) keySeen = true;
    renderKeyTest();
  });
  on('tryDictation', (event) => {
    tryResult = event.result;
    renderTry();
    if (tryResult && tryResult.text) announce(tryResult.text);
  });
  subscribe((changes) => {
    // The test says what it heard of the key chosen now, not of the one before.
    if (changes.settings && changes.settings.holdKey !== testedKey) {
      testedKey = changes.settings.holdKey;
      keyDown = false;
      keySeen = false;
    }
    if (changes.settings) {
      renderKeyTest();
      renderConsent();
    }
    if (changes.cloudConfigured !== undefined) {
      const restore = holdFocus(root);
      render();
      restore();
    }
    if (changes.trayHost !== undefined) {
      const text = document.getElementById('ob-text');
      if (text) text.textContent = bodyText();
    }
  });

  const main = h('div', { class: 'ob-main' }, body, footer);
  fill(root, h('div', { class: 'onboarding' },
    h('aside', { class: 'ob-side' }, h('div', { class: 'brand' }, h('span', { class: 'logo', 'aria-hidden': 'true' }), t('appName')), nav),
    main));
  placeToasts(main, body, footer);
  render();
  roundDots();
  document.fonts.ready.then(roundDots);
  document.fonts.addEventListener('loadingdone', roundDots);
  if (step === 2) refreshPermissions();
  // The step shown is the step kept, so the try-it results reach this page at step 4.
  if (store.settings.onboardingStep !== step) go(step);
}
