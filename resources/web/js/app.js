// The entry of both pages: reads the route after "#", loads the state, draws the page.
import { ready } from './bridge.js';
import { h, fill } from './dom.js';
import { loadState, applyTheme } from './store.js';
import { t } from './texts.js';
import './focus.js';
import './toast.js';
import { showOnboarding } from './onboarding.js';
import { showPopover } from './popover.js';

function route() {
  const hash = decodeURIComponent(location.hash.replace(/^#/, ''));
  const [name, query] = hash.split('?');
  const params = new URLSearchParams(query || '');
  const step = params.has('step') ? Number.parseInt(params.get('step'), 10) : NaN;
  return { name: name || 'popover', step };
}

async function start() {
  applyTheme();
  const root = document.getElementById('app');
  const { name, step } = route();
  document.body.dataset.page = name;
  try {
    await loadState();
  } catch (error) {
    fill(root, h('div', { class: 'fatal' }, h('p', {}, t('errorPrefix') + error.message),
      h('button', { class: 'button', onclick: () => location.reload() }, t('refresh'))));
    ready();
    return;
  }
  // The popover opened for its settings draws the history tab first and then, with the events
  // that waited for it, the settings: without this the first frame would show the history tab
  // chosen and fading out, which a slow machine holds on the screen.
  document.documentElement.classList.add('first-draw');
  if (name === 'onboarding') showOnboarding(root, step);
  else showPopover(root);
  ready();
  document.body.dataset.ready = 'true';
  requestAnimationFrame(() => requestAnimationFrame(() =>
    document.documentElement.classList.remove('first-draw')));
}

start();
