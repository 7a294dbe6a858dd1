// The settings page: provider and model, API keys (write-only), safety,
// language and theme, and the settings health report.
import { el, $, clear, text, showNotice, followTheme, readSettings, chromeApi, os } from './lib/ui.js';

const PAGES = ['providers', 'permissions', 'appearance'];
// Report pages that live in a section of this page under another name.
const PAGE_ALIASES = { models: 'providers', behavior: 'permissions' };
const notices = $('#notices');

function getPath(o, path) {
  return path.split('.').reduce((v, k) => (v && typeof v === 'object' ? v[k] : undefined), o);
}
function setPath(o, path, value) {
  const keys = path.split('.');
  let at = o;
  for (const k of keys.slice(0, -1)) {
    if (!at[k] || typeof at[k] !== 'object' || Array.isArray(at[k])) at[k] = {};
    at = at[k];
  }
  at[keys[keys.length - 1]] = value;
}

// Each save reads the stored document fresh, so a change made elsewhere is
// kept; saves run one after another, so two quick changes never overwrite
// each other.
let saving = Promise.resolve();
function save(path, value) {
  const run = saving.then(async () => {
    try {
      const settings = await readSettings();
      setPath(settings, path, value);
      await chromeApi.storage.local.set({ settings });
      return true;
    } catch (err) {
      showNotice(notices, `The setting was not saved: ${err}`, 'error');
      return false;
    }
  });
  saving = run;
  run.then(refreshHealth);
  return run;
}

function showPage(name) {
  const page = PAGES.includes(PAGE_ALIASES[name] || name) ? PAGE_ALIASES[name] || name : PAGES[0];
  for (const p of PAGES) {
    $(`#page-${p}`).classList.toggle('current', p === page);
    const link = $(`#sections a[data-page="${p}"]`);
    if (p === page) link.setAttribute('aria-current', 'page'); else link.removeAttribute('aria-current');
  }
}
function pageFromHash() { showPage(decodeURIComponent(location.hash.replace(/^#/, ''))); }
window.addEventListener('hashchange', pageFromHash);
os.onCommand((cmd) => {
  const c = text(cmd);
  if (c.startsWith('page:')) location.hash = c.slice(5);
});

function providerShown(provider) {
  for (const f of document.querySelectorAll('[data-for]')) f.classList.toggle('hidden', !f.dataset.for.split(' ').includes(provider));
}

function secretField(box, settings) {
  const path = box.dataset.key;
  const id = `key-${path.split('.').pop() === 'apiKey' ? 'custom' : path.split('.').pop()}`;
  const saved = text(getPath(settings, path)) !== '';
  const row = el('div', { class: 'row' });
  const editor = () => {
    const field = el('input', { id, type: 'password', autocomplete: 'off', spellcheck: 'false', placeholder: 'Paste the key' });
    const store = async () => {
      const value = field.value.trim();
      if (!value) return;
      field.value = '';
      if (await save(path, value)) { showNotice(notices, 'Key saved.', 'success'); render(true); }
    };
    field.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); store(); } });
    clear(row).append(field, el('button', { type: 'button', onclick: store }, 'Save key'));
    return field;
  };
  const render = (isSaved) => {
    clear(row);
    if (!isSaved) { editor(); return; }
    row.append(el('span', { class: 'saved', id }, '✓ Saved'),
      el('button', { type: 'button', onclick: () => editor().focus() }, 'Replace'),
      el('button', { type: 'button', onclick: async () => { if (await save(path, '')) render(false); } }, 'Remove'));
  };
  box.querySelectorAll('.row').forEach((n) => n.remove());
  box.append(row);
  render(saved);
}

async function load() {
  const settings = await readSettings();
  const provider = text(settings.provider) || 'cloud';
  for (const control of document.querySelectorAll('select[data-key], input[data-key]')) {
    const value = getPath(settings, control.dataset.key);
    if (control.dataset.key === 'osAutomation') control.value = value === true ? 'auto' : text(value) || 'ask';
    else if (control.dataset.key === 'locale') control.value = text(value) || 'en';
    else if (control.dataset.key === 'theme') control.value = text(value) || 'system';
    else if (control.dataset.key === 'permissionMode') control.value = text(value) || 'ask';
    else control.value = text(value);
  }
  $('#provider').value = provider;
  $('#model').value = text(getPath(settings, `models.${provider}`));
  providerShown(provider);
  document.querySelectorAll('.secret').forEach((box) => secretField(box, settings));
}

for (const control of document.querySelectorAll('select[data-key], input[data-key]')) {
  control.addEventListener('change', async () => {
    const edits = modelEdits;
    const value = control.dataset.key === 'custom.baseUrl' ? control.value.trim() : control.value;
    await save(control.dataset.key, value);
    if (control.id === 'provider') {
      providerShown(value);
      // The stored model of the new provider, unless the person typed one meanwhile.
      const settings = await readSettings();
      if (edits === modelEdits) $('#model').value = text(getPath(settings, `models.${value}`));
    }
  });
}
let modelEdits = 0;
$('#model').addEventListener('change', () => {
  modelEdits += 1;
  save(`models.${$('#provider').value}`, $('#model').value.trim());
});

async function refreshHealth() {
  const box = $('#health');
  let report;
  try { report = await os.settingsHealth(); } catch (err) { console.error('[options] health failed:', err); return; }
  const checks = Array.isArray(report && report.checks) ? report.checks : [];
  const problems = checks.filter((c) => c && c.state === 'warn');
  clear(box);
  box.classList.toggle('hidden', problems.length === 0);
  if (problems.length === 0) return;
  box.append(el('div', { class: 'title' }, text(report.title) || 'Settings'), el('div', { class: 'meta' }, text(report.summary)),
    el('ul', {}, problems.map((c) => {
      const target = PAGE_ALIASES[c.page] || c.page;
      return el('li', {}, el('span', { class: 'warn' }, `${text(c.label)}: ${text(c.detail)}`),
        PAGES.includes(target) ? el('button', { type: 'button', onclick: () => { location.hash = target; } }, text(c.action) || 'Open') : null);
    })));
}

followTheme();
pageFromHash();
load().then(refreshHealth, (err) => showNotice(notices, `Settings could not be read: ${err}`, 'error'));
