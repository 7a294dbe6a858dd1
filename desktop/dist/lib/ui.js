// Helpers shared by the program's own pages: building elements, the port to
// the brain, sanitised Markdown, notices and the theme.
import { marked } from '../vendor/marked.esm.js';
import DOMPurify from '../vendor/purify.es.js';

export const os = window.corvaneOS;
export const chromeApi = window.chrome;

// el('div', {class: 'x', onclick: f}, child, 'text', ...). Text is always set
// as text, never parsed as markup.
export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value == null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2), value);
    else if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child == null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export const $ = (selector, root = document) => root.querySelector(selector);

export function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
  return node;
}

export function text(v) { return typeof v === 'string' ? v : ''; }

// The port "sidepanel" (or another name): messages arrive one by one.
export function connectPort(name, onMessage) {
  const port = chromeApi.runtime.connect({ name });
  port.onMessage.addListener((message) => {
    try { onMessage(message); } catch (err) { console.error('[page] message failed:', err); }
  });
  return port;
}

marked.use({ gfm: true, breaks: true });

// Model text as sanitised HTML in a fragment: links open in the person's
// browser through the program, never in the page itself.
export function markdown(source) {
  const html = marked.parse(text(source), { async: false });
  const fragment = DOMPurify.sanitize(html, { RETURN_DOM_FRAGMENT: true, FORBID_TAGS: ['style', 'form', 'input'] });
  for (const a of fragment.querySelectorAll('a')) {
    const href = a.getAttribute('href') || '';
    a.removeAttribute('target');
    a.addEventListener('click', (e) => {
      e.preventDefault();
      if (/^https?:\/\//i.test(href)) os.openExternal(href);
    });
  }
  for (const pre of fragment.querySelectorAll('pre')) {
    const code = pre.textContent;
    pre.append(el('button', {
      class: 'copy', type: 'button', 'aria-label': 'Copy code',
      onclick: () => navigator.clipboard && navigator.clipboard.writeText(code).catch(() => {})
    }, 'Copy'));
  }
  return fragment;
}

// One line under a header: errors stay until dismissed, others fade.
export function showNotice(host, message, level) {
  const kind = level === 'error' ? 'error' : level === 'warning' ? 'warning' : level === 'success' ? 'success' : 'info';
  const line = el('div', { class: `notice ${kind}`, role: kind === 'error' ? 'alert' : 'status' }, el('span', {}, message));
  const close = () => line.remove();
  line.append(el('button', { class: 'icon', type: 'button', 'aria-label': 'Dismiss', onclick: close }, '×'));
  host.append(line);
  if (kind !== 'error') setTimeout(close, 6000);
  return line;
}

// The page follows the theme the program sets ("light", "dark" or the system's).
export function followTheme() {
  const apply = (theme) => {
    if (theme === 'light' || theme === 'dark') document.documentElement.dataset.theme = theme;
    else delete document.documentElement.dataset.theme;
  };
  if (os && os.onTheme) os.onTheme((t) => apply(typeof t === 'string' ? t : t && t.theme));
  if (chromeApi && chromeApi.storage) {
    chromeApi.storage.local.get('settings').then((items) => {
      const s = items && items.settings;
      apply(s && s.theme);
    }, (err) => console.error('[page] settings read failed:', err));
  }
}

export async function readSettings() {
  const items = await chromeApi.storage.local.get('settings');
  const s = items && items.settings;
  return s && typeof s === 'object' && !Array.isArray(s) ? s : {};
}
