// The main window's page: the tab strip, the toolbar with the address field,
// find in page, bookmarks, history and downloads. It reports where the side
// panel and the tab area sit so the program places them there.
import { el, $, clear, text, followTheme, os } from '../lib/ui.js';

const state = { tabs: [], activeId: null, bookmarks: [], downloads: new Map(), panel: null, chatOnly: false };

function active() { return state.tabs.find((t) => t.id === state.activeId) || null; }
function report(why) { return (err) => console.error(`[shell] ${why} failed:`, err); }

// ---- layout
function rectOf(node) {
  const r = node.getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
}
function reportViewport() {
  const hideTabs = state.panel != null || state.tabs.length === 0 || state.chatOnly;
  const browser = hideTabs ? { x: 0, y: 0, w: 0, h: 0 } : rectOf($('#browser-slot'));
  os.reportViewport({ browser, sidebar: rectOf($('#sidebar-slot')), head: Math.round($('#area').getBoundingClientRect().top) })
    .catch(report('viewport'));
}
new ResizeObserver(reportViewport).observe($('#area'));
window.addEventListener('resize', reportViewport);

// ---- tabs
function initial(t) {
  const name = text(t.title) || text(t.display) || '?';
  return name.trim().charAt(0).toUpperCase() || '?';
}
function renderTabs() {
  const box = clear($('#tabs'));
  for (const t of state.tabs) {
    const selected = t.id === state.activeId;
    const fav = t.favicon ? el('img', { class: 'fav', src: t.favicon, alt: '' }) : el('span', { class: 'fav', 'aria-hidden': 'true' }, initial(t));
    const title = text(t.title) || text(t.display) || 'New tab';
    box.append(el('div', { class: 'tab', role: 'tab', 'aria-selected': String(selected), tabindex: selected ? '0' : '-1', title,
      'data-id': String(t.id), onclick: () => os.switchTab(t.id).catch(report('switch')),
      onkeydown: (e) => tabKeys(e, t) },
    t.loading ? el('span', { class: 'spinner', 'aria-hidden': 'true' }) : fav,
    el('span', { class: 't' }, title),
    el('button', { class: 'x', type: 'button', tabindex: '-1', 'aria-label': `Close ${title}`,
      onclick: (e) => { e.stopPropagation(); os.closeTab(t.id).catch(report('close')); } }, '×')));
  }
  const a = active();
  if (document.activeElement !== $('#address')) $('#address').value = a ? text(a.display) || text(a.url) : '';
  $('#back').disabled = !(a && a.canGoBack);
  $('#forward').disabled = !(a && a.canGoForward);
  const loading = !!(a && a.loading);
  $('#reload').textContent = loading ? '✕' : '⟳';
  $('#reload').setAttribute('aria-label', loading ? 'Stop' : 'Reload');
  $('#empty').classList.toggle('hidden', state.tabs.length > 0);
  renderStar();
  reportViewport();
}
function tabKeys(e, t) {
  const i = state.tabs.indexOf(t);
  if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); os.switchTab(t.id).catch(report('switch')); }
  else if (e.key === 'Delete') os.closeTab(t.id).catch(report('close'));
  else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
    const next = state.tabs[(i + (e.key === 'ArrowRight' ? 1 : state.tabs.length - 1)) % state.tabs.length];
    if (next) { os.switchTab(next.id).catch(report('switch')); }
  }
}
os.onTabState((p) => {
  state.tabs = p && Array.isArray(p.tabs) ? p.tabs : [];
  state.activeId = p && p.activeId != null ? p.activeId : null;
  renderTabs();
});

// ---- toolbar
$('#address-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const url = $('#address').value.trim();
  if (!url) return;
  closePanel();
  const go = state.activeId != null ? os.navigate(state.activeId, url) : os.newTab(url);
  go.catch(report('navigate'));
  $('#address').blur();
});
$('#address').addEventListener('keydown', (e) => { if (e.key === 'Escape') { renderTabs(); $('#address').select(); } });
$('#new-tab').addEventListener('click', () => os.newTab().catch(report('new tab')));
$('#back').addEventListener('click', () => state.activeId != null && os.back(state.activeId).catch(report('back')));
$('#forward').addEventListener('click', () => state.activeId != null && os.forward(state.activeId).catch(report('forward')));
$('#reload').addEventListener('click', () => {
  const a = active();
  if (!a) return;
  (a.loading ? os.stop(a.id) : os.reload(a.id)).catch(report('reload'));
});
$('#options').addEventListener('click', () => os.openOptions().catch(report('options')));
$('#menu').addEventListener('click', () => os.openAppMenu().catch(report('menu')));

// ---- bookmarks
function renderStar() {
  const a = active();
  const on = !!(a && state.bookmarks.some((b) => b && b.url === a.url));
  $('#star').setAttribute('aria-pressed', String(on));
  $('#star').textContent = on ? '★' : '☆';
  $('#star').disabled = !a || !/^https?:/i.test(text(a.url));
}
$('#star').addEventListener('click', () => {
  const a = active();
  if (!a) return;
  const on = $('#star').getAttribute('aria-pressed') === 'true';
  (on ? os.removeBookmark(a.url) : os.addBookmark({ url: a.url, title: a.title })).catch(report('bookmark'));
});
os.onBookmarks((list) => { state.bookmarks = Array.isArray(list) ? list : []; renderStar(); if (state.panel === 'library') openLibrary(); });
os.listBookmarks().then((list) => { state.bookmarks = Array.isArray(list) ? list : []; renderStar(); }, report('bookmarks'));

// ---- the library and downloads panel (drawn where the tab area is)
function closePanel() {
  if (state.panel == null) return;
  state.panel = null;
  $('#panel').classList.add('hidden');
  reportViewport();
}
function openIn(url) { closePanel(); os.newTab(url).catch(report('open')); }
function linkRow(item, extra) {
  return el('li', {}, el('button', { class: 'link', type: 'button', title: text(item.url), onclick: () => openIn(item.url) }, text(item.title) || text(item.url)), extra);
}
async function openLibrary(query) {
  state.panel = 'library';
  const panel = clear($('#panel'));
  panel.classList.remove('hidden');
  reportViewport();
  const search = el('input', { type: 'search', placeholder: 'Search history', 'aria-label': 'Search history', value: query || '' });
  search.addEventListener('keydown', (e) => { if (e.key === 'Enter') openLibrary(search.value); if (e.key === 'Escape') closePanel(); });
  panel.append(el('div', {}, search, ' ', el('button', { type: 'button', onclick: closePanel }, 'Close')),
    el('h2', {}, 'Bookmarks'),
    el('ul', {}, state.bookmarks.map((b) => linkRow(b, el('button', { class: 'icon', type: 'button', 'aria-label': `Remove ${text(b.title)}`,
      onclick: () => os.removeBookmark(b.url).catch(report('bookmark')) }, '×')))));
  const history = await os.queryHistory(query || '').catch((err) => { report('history')(err); return []; });
  if (state.panel !== 'library') return;
  panel.append(el('h2', {}, 'History'), el('ul', {}, (Array.isArray(history) ? history : []).slice(0, 200).map((h) => linkRow(h))));
  search.focus();
}
function openDownloads() {
  state.panel = 'downloads';
  const panel = clear($('#panel'));
  panel.classList.remove('hidden');
  reportViewport();
  const rows = [...state.downloads.values()].reverse().map((d) => {
    const done = d.state === 'completed';
    return el('li', {}, el('span', { class: 'link' }, text(d.filename) || 'Download'),
      el('span', { class: 'meta' }, done ? 'Done' : d.state === 'failed' ? 'Failed' : 'Downloading…'),
      done && d.path ? el('button', { type: 'button', onclick: () => os.openDownload(d.path, false).catch(report('open')) }, 'Open') : null,
      done && d.path ? el('button', { type: 'button', onclick: () => os.openDownload(d.path, true).catch(report('reveal')) }, 'Show in folder') : null);
  });
  panel.append(el('div', {}, el('button', { type: 'button', onclick: closePanel }, 'Close')), el('h2', {}, 'Downloads'),
    rows.length ? el('ul', {}, rows) : el('p', { class: 'muted' }, 'No downloads yet.'));
}
$('#library').addEventListener('click', () => (state.panel === 'library' ? closePanel() : openLibrary()));
$('#downloads').addEventListener('click', () => (state.panel === 'downloads' ? closePanel() : openDownloads()));
os.onDownload((d) => {
  if (!d || d.id == null) return;
  state.downloads.set(d.id, { ...(state.downloads.get(d.id) || {}), ...d });
  $('#downloads').textContent = [...state.downloads.values()].some((x) => x.state !== 'completed' && x.state !== 'failed') ? '⏬' : '⬇';
  if (state.panel === 'downloads') openDownloads();
});

// ---- find in page
function openFind() { $('#find').classList.remove('hidden'); $('#find-text').focus(); $('#find-text').select(); reportViewport(); }
function closeFind() {
  $('#find').classList.add('hidden');
  if (state.activeId != null) os.stopFind(state.activeId).catch(report('find'));
  reportViewport();
}
function findNext(backwards) {
  const q = $('#find-text').value;
  if (q && state.activeId != null) os.find(state.activeId, q, { backwards: !!backwards }).catch(report('find'));
}
$('#find-text').addEventListener('keydown', (e) => {
  if (e.key === 'Enter') { e.preventDefault(); findNext(e.shiftKey); }
  if (e.key === 'Escape') closeFind();
});
$('#find-next').addEventListener('click', () => findNext(false));
$('#find-close').addEventListener('click', closeFind);

// ---- commands from the program and keys of the page
function runCommand(cmd) {
  if (cmd === 'chat-only:on' || cmd === 'chat-only:off') {
    state.chatOnly = cmd === 'chat-only:on';
    document.body.classList.toggle('chat-only', state.chatOnly);
    reportViewport();
  } else if (cmd === 'find') openFind();
  else if (cmd === 'focus-address') { $('#address').focus(); $('#address').select(); }
  else if (cmd === 'history' || cmd === 'bookmarks') openLibrary();
  else if (cmd === 'downloads') openDownloads();
}
os.onCommand((cmd) => runCommand(text(cmd)));
document.addEventListener('keydown', (e) => {
  const mod = e.ctrlKey || e.metaKey;
  if (mod && e.key.toLowerCase() === 'f') { e.preventDefault(); openFind(); }
  else if (mod && e.key.toLowerCase() === 'l') { e.preventDefault(); runCommand('focus-address'); }
  else if (mod && e.key.toLowerCase() === 't') { e.preventDefault(); os.newTab().catch(report('new tab')); }
  else if (e.key === 'Escape' && state.panel) closePanel();
});

followTheme();
renderTabs();
os.ready().catch(report('ready'));
