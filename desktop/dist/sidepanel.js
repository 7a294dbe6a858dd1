// The side panel: conversations, the agent picker, the message list and the
// composer, all over the port "sidepanel".
import { el, $, clear, text, connectPort, markdown, showNotice, followTheme, os } from './lib/ui.js';

// UI messages this page receives and deliberately does not show, with why.
const IGNORED = {
  wf_runs: 'workflow-graph runs belong to the workflow workspace, not to the chat',
  wf_teach: 'teach mode has its own recorder page',
  chat_status: 'the live link of cloud chats is shown by the cloud workspace',
  call_status: 'calls are shown by the call window',
  call_ring: 'incoming calls ring in the call window',
  mcp_tools: 'the tool list is managed in the options of the MCP servers',
  screen_share: 'screen sharing shows its own indicator',
  tamsel_state: 'Tamsel has its own workspace page',
  tamsel_run: 'Tamsel run logs belong to the Tamsel workspace',
  decision: 'adviser decisions are logged for the adviser, not the chat',
  decision_outcome: 'adviser decisions are logged for the adviser, not the chat',
  cli_log: 'coding-assistant output is shown in the code workspace',
  check: 'the finish check is an internal step of the turn',
  chat_unread: 'unread counts belong to the cloud chats list',
  turn_step: 'remote turn steps go to the remote device',
  slow: 'the running state already shows that the turn is still working',
  studio_tools: 'the studio draws its own tool surface'
};

const state = {
  port: null, activeId: null, chats: [], agents: [], activeAgent: 'build',
  running: new Set(), stream: null, thinking: null, tools: new Map(), cards: new Map(),
  attachments: [], group: null, stopping: null, runs: []
};

const messagesBox = $('#messages');
const noticesBox = $('#notices');
const statusBox = $('#status');
const input = $('#input');

function post(message) { state.port.postMessage(message); }
function atBottom() { return messagesBox.scrollHeight - messagesBox.scrollTop - messagesBox.clientHeight < 40; }
function append(node) {
  const stick = atBottom();
  (state.group || messagesBox).append(node);
  if (stick) messagesBox.scrollTop = messagesBox.scrollHeight;
  return node;
}
function forActive(m) { return typeof m.conv !== 'string' || !state.activeId || m.conv === state.activeId; }
function isRunning() { return state.activeId != null && state.running.has(state.activeId); }

function setRunning(conv, on) {
  const key = conv || state.activeId;
  if (key == null) return;
  if (on) state.running.add(key); else state.running.delete(key);
  renderRunning();
}
function renderRunning() {
  const on = isRunning();
  $('#send').classList.toggle('hidden', on);
  $('#stop').classList.toggle('hidden', !on);
  clear(statusBox);
  if (on) statusBox.append(el('span', { class: 'spinner', 'aria-hidden': 'true' }), ' Working…');
  // Runs of other conversations and background work, by their labels.
  const others = state.runs.filter((r) => r && r.conv !== state.activeId);
  if (others.length) {
    const labels = others.map((r) => text(r.label) || 'a run').slice(0, 3).join(', ');
    statusBox.append(on ? ' · ' : '', `Also working: ${labels}${others.length > 3 ? ` and ${others.length - 3} more` : ''}`);
  }
}

// ---- messages
function userBubble(m) {
  const node = el('div', { class: 'msg user' }, text(m.text));
  for (const img of Array.isArray(m.images) ? m.images : []) {
    const src = img && img.data ? `data:${text(img.mediaType)};base64,${img.data}` : text(img && img.dataUrl);
    if (src) node.append(el('div', {}, thumb(src)));
  }
  for (const f of Array.isArray(m.files) ? m.files : []) node.append(el('div', { class: 'meta' }, 'File: ', text(f && f.name)));
  return node;
}
function assistantBubble(body, agent) {
  const node = el('div', { class: 'msg assistant' });
  if (agent) node.append(el('div', { class: 'who' }, agent));
  const content = el('div', { class: 'md' });
  content.append(markdown(body));
  node.append(content);
  return node;
}
function thumb(src) {
  return el('img', { class: 'thumb', src, alt: 'Picture', tabindex: '0', onclick: () => enlarge(src),
    onkeydown: (e) => { if (e.key === 'Enter') enlarge(src); } });
}
function enlarge(src) {
  const d = el('dialog', {}, el('img', { src, alt: 'Picture' }), el('form', { method: 'dialog' }, el('button', {}, 'Close')));
  document.body.append(d);
  d.addEventListener('close', () => d.remove());
  d.showModal();
}
function summary(args) {
  if (args == null) return '';
  if (typeof args !== 'object') return String(args);
  const parts = Object.entries(args).slice(0, 3).map(([k, v]) => `${k}: ${typeof v === 'string' ? v : JSON.stringify(v)}`);
  return parts.join(', ').slice(0, 160);
}
function pretty(v) { return typeof v === 'string' ? v : JSON.stringify(v, null, 2); }

function toolRow(id, name, args, label) {
  const stateText = el('span', { class: 'state' }, el('span', { class: 'spinner', 'aria-hidden': 'true' }));
  const body = el('div', {}, el('div', { class: 'meta' }, 'Arguments'), el('pre', {}, pretty(args ?? {})));
  const row = el('details', { class: 'tool', 'data-id': id },
    el('summary', {}, el('span', { 'aria-hidden': 'true' }, '⚙'), el('span', { class: 'name' }, label || name),
      el('span', { class: 'args' }, summary(args)), stateText), body);
  if (id) state.tools.set(id, { row, stateText, body });
  return row;
}
function finishTool(entry, result, failed, image) {
  clear(entry.stateText).append(failed ? 'refused' : 'done');
  entry.stateText.className = 'state ' + (failed ? 'failed' : 'done');
  entry.body.append(el('div', { class: 'meta' }, 'Result'), el('pre', { class: 'result' }, pretty(result ?? '')));
  if (image) entry.body.append(thumb(image));
  entry.row.classList.add('finished');
}

function endStream() { state.stream = null; state.thinking = null; }

function renderHistory(list) {
  clear(messagesBox);
  state.tools.clear();
  state.cards.clear();
  state.group = null;
  endStream();
  for (const m of list) {
    if (!m || typeof m !== 'object') continue;
    if (m.role === 'user' && !m.check) messagesBox.append(userBubble(m));
    else if (m.role === 'assistant') {
      if (text(m.text)) messagesBox.append(assistantBubble(m.text, text(m.agent)));
      for (const call of Array.isArray(m.toolCalls) ? m.toolCalls : []) messagesBox.append(toolRow(call.id, call.name, call.args));
    } else if (m.role === 'tool') {
      for (const r of Array.isArray(m.results) ? m.results : []) {
        const entry = r && state.tools.get(r.id);
        const image = r && r.image && r.image.data ? `data:${text(r.image.mediaType)};base64,${r.image.data}` : null;
        if (entry) finishTool(entry, r.content ?? r.text, !!r.rejected, image);
      }
    }
  }
  messagesBox.scrollTop = messagesBox.scrollHeight;
}

function confirmCard(m) {
  const id = text(m.id);
  const action = m.action && typeof m.action === 'object' ? m.action : { label: text(m.action) };
  const what = text(action.label) || text(action.name) || 'an action';
  const question = el('div', { class: 'q' }, `Allow ${what}?`);
  const detail = action.args !== undefined ? el('pre', { class: 'meta' }, pretty(action.args)) : null;
  const where = text(m.host) ? el('div', { class: 'meta' }, `On ${m.host}`) : null;
  const timer = el('span', { class: 'meta' });
  const answer = (approved, extra) => { post({ type: 'confirm_response', id, approved, ...extra }); settle(id, approved ? 'Allowed' : 'Denied'); };
  const minutes = el('select', { 'aria-label': 'Allow for minutes' },
    [5, 15, 60].map((n) => el('option', { value: String(n) }, `${n} minutes`)));
  const card = el('div', { class: 'card', role: 'group', 'aria-label': 'Approval needed', 'data-id': id },
    question, where, detail,
    el('div', { class: 'buttons' },
      el('button', { class: 'primary', type: 'button', onclick: () => answer(true, {}) }, 'Allow once'),
      el('button', { type: 'button', onclick: () => answer(true, { always: true }) }, 'Always'),
      el('button', { type: 'button', onclick: () => answer(true, { minutes: Number(minutes.value) }) }, 'Allow for'),
      minutes,
      el('button', { class: 'danger', type: 'button', onclick: () => answer(false, {}) }, 'Deny'),
      timer));
  const ttl = Number.isFinite(m.ttlMs) ? m.ttlMs : null;
  let tick = null;
  if (ttl != null) {
    const end = Date.now() + ttl;
    const show = () => {
      const left = Math.max(0, Math.round((end - Date.now()) / 1000));
      timer.textContent = `${left} s left`;
      if (left === 0) clearInterval(tick);
    };
    show();
    tick = setInterval(show, 1000);
  }
  state.cards.set(id, { card, stop: () => tick && clearInterval(tick), what });
  return card;
}
function settle(id, how) {
  const entry = state.cards.get(id);
  if (!entry) return;
  entry.stop();
  entry.card.className = 'card answered';
  clear(entry.card).append(`${how}: ${entry.what}`);
  state.cards.delete(id);
}

function renderPlan(steps) {
  document.querySelectorAll('.plan').forEach((n) => n.remove());
  if (!Array.isArray(steps) || steps.length === 0) return;
  const list = el('ol', {}, steps.map((s) => {
    const o = s && typeof s === 'object' ? s : { text: String(s) };
    const done = o.status === 'done' || o.done === true;
    return el('li', { class: done ? 'done' : '' }, text(o.text) || text(o.step) || text(o.title));
  }));
  append(el('details', { class: 'plan', open: true }, el('summary', { class: 'meta' }, 'Plan'), list));
}

function line(textValue, cls) { return append(el('div', { class: 'line' + (cls ? ' ' + cls : '') }, textValue)); }

const handlers = {
  hello(m) { if (m.running) setRunning(null, true); },
  chats(m) {
    state.chats = Array.isArray(m.list) ? m.list : [];
    state.activeId = typeof m.activeId === 'string' ? m.activeId : null;
    renderChats();
    renderRunning();
  },
  history(m) {
    renderHistory(Array.isArray(m.messages) ? m.messages : []);
    if (state.activeId != null) { if (m.running) state.running.add(state.activeId); else state.running.delete(state.activeId); }
    renderRunning();
  },
  agents(m) {
    state.agents = Array.isArray(m.list) ? m.list : [];
    state.activeAgent = text(m.active) || 'build';
    const select = $('#agent');
    clear(select);
    for (const a of state.agents) {
      if (!a || a.subAgent || a.subagent) continue;
      const id = text(a.id);
      select.append(el('option', { value: id, selected: id === state.activeAgent }, text(a.name) || id));
    }
  },
  plan(m) { if (forActive(m)) renderPlan(m.steps); },
  running(m) {
    if (m.scope === 'run' && m.conv == null) return;
    const conv = typeof m.conv === 'string' ? m.conv : state.activeId;
    setRunning(conv, m.value === true);
    if (m.value !== true) {
      endStream();
      state.group = null;
      if (state.stopping != null && state.stopping === conv) { state.stopping = null; if (conv === state.activeId) line('Stopped.'); }
    }
  },
  assistant_delta(m) {
    if (!forActive(m)) return;
    if (!state.stream) {
      const node = append(assistantBubble('', text(m.agent)));
      state.stream = { node, body: node.querySelector('.md'), text: '' };
    }
    state.stream.text += text(m.text);
    const stick = atBottom();
    clear(state.stream.body).append(markdown(state.stream.text));
    if (stick) messagesBox.scrollTop = messagesBox.scrollHeight;
  },
  assistant_delta_cancel(m) {
    if (!forActive(m)) return;
    if (state.stream) state.stream.node.remove();
    state.stream = null;
  },
  assistant_done(m) {
    if (!forActive(m)) return;
    if (state.stream) {
      clear(state.stream.body).append(markdown(text(m.text) || state.stream.text));
      state.stream.node.classList.add('done');
    } else if (text(m.text)) {
      append(assistantBubble(m.text, text(m.agent))).classList.add('done');
    }
    endStream();
  },
  assistant(m) { if (forActive(m) && text(m.text)) append(assistantBubble(m.text, text(m.agent))); endStream(); },
  thinking_delta(m) {
    if (!forActive(m)) return;
    if (!state.thinking) {
      const body = el('div', {});
      append(el('details', { class: 'thinking' }, el('summary', {}, 'Thinking'), body));
      state.thinking = { body };
    }
    state.thinking.body.append(text(m.text));
  },
  thinking_done() { state.thinking = null; },
  tool(m) {
    if (!forActive(m)) return;
    state.stream = null;
    append(toolRow(text(m.id), text(m.name), m.args, text(m.label)));
  },
  tool_result(m) {
    if (!forActive(m)) return;
    let entry = state.tools.get(text(m.id));
    if (!entry) { append(toolRow(text(m.id), text(m.name), undefined, text(m.label))); entry = state.tools.get(text(m.id)); }
    if (entry) finishTool(entry, m.result, m.rejected === true, text(m.imageDataUrl) || null);
  },
  confirm(m) {
    if (!forActive(m) || state.cards.has(text(m.id))) return;
    state.stream = null;
    append(confirmCard(m));
    if (document.hidden || !document.hasFocus()) post({ type: 'notify_ask', title: 'Approval needed', body: text(m.action && m.action.label), visible: !document.hidden });
  },
  confirm_resolved(m) { settle(text(m.id), m.reason === 'expired' ? 'Expired' : m.approved ? 'Allowed' : 'Denied'); },
  info(m) {
    if (!forActive(m)) return;
    const level = text(m.level);
    if (m.action === 'open-settings') {
      const n = showNotice(noticesBox, text(m.text), level === 'notice' ? 'info' : level || 'info');
      n.insertBefore(el('button', { type: 'button', onclick: () => os.openOptions() }, 'Open settings'), n.lastChild);
    } else if (level === 'error' || level === 'warning') showNotice(noticesBox, text(m.text), level);
    else line(text(m.text));
  },
  error(m) {
    if (!forActive(m)) return;
    const message = text(m.error) || text(m.message) || text(m.text) || 'Something went wrong.';
    const n = showNotice(noticesBox, message, 'error');
    if (m.action === 'open-settings') n.insertBefore(el('button', { type: 'button', onclick: () => os.openOptions() }, 'Open settings'), n.lastChild);
    line(message, 'error');
    endStream();
  },
  done(m) { if (forActive(m)) endStream(); },
  turn_done(m) { if (forActive(m)) { endStream(); state.group = null; } },
  runs(m) {
    state.runs = Array.isArray(m.runs) ? m.runs : [];
    renderRunning();
  },
  model_route(m) { if (forActive(m) && text(m.ref)) line(`Model: ${m.ref}`); },
  model_switch(m) { if (forActive(m)) line(text(m.text) || `Switched from ${text(m.from)} to ${text(m.to)}`); },
  sub_agent_start(m) {
    if (!forActive(m)) return;
    const group = el('div', { class: 'sub' }, el('div', { class: 'meta' }, `Sub-agent ${text(m.agent) || text(m.name)}`));
    append(group);
    state.group = group;
    state.stream = null;
  },
  sub_agent_done(m) { if (forActive(m)) { state.group = null; state.stream = null; } },
  budget(m) {
    if (!forActive(m) || !Number.isFinite(m.spentEuro)) return;
    const of = Number.isFinite(m.budgetEuro) ? ` of €${m.budgetEuro.toFixed(2)}` : '';
    line(`Spent €${m.spentEuro.toFixed(2)}${of}`);
  },
  longtask_offer(m) {
    if (!forActive(m)) return;
    const conv = text(m.conv);
    const card = el('div', { class: 'card' }, el('div', { class: 'q' }, 'Run this as a long task?'),
      el('div', { class: 'buttons' },
        el('button', { class: 'primary', type: 'button', onclick: () => { post({ type: 'longtask_start', conv, goal: text(m.goal) }); card.remove(); } }, 'Start long task'),
        el('button', { type: 'button', onclick: () => { post({ type: 'longtask_dismiss', conv }); card.remove(); } }, 'No thanks')));
    append(card);
  },
  longtask(m) {
    if (!forActive(m)) return;
    const status = text(m.status) || text(m.phase);
    const conv = text(m.conv);
    const node = el('div', { class: 'line' }, `Long task: ${status}`, m.reason ? ` (${m.reason})` : '');
    if (status === 'paused') node.append(' ', el('button', { type: 'button', onclick: () => post({ type: 'longtask_resume', conv }) }, 'Resume'));
    if (status === 'running' || status === 'paused') node.append(' ', el('button', { type: 'button', onclick: () => post({ type: 'stop_work', conv }) }, 'Stop'));
    append(node);
  }
};

function onMessage(m) {
  if (!m || typeof m !== 'object') return;
  const type = text(m.type);
  if (handlers[type]) handlers[type](m);
  else if (!(type in IGNORED) && !type.startsWith('cognitive_') && !type.startsWith('orrin_') && !type.startsWith('tamsel_'))
    console.debug('[sidepanel] not shown:', type);
}

// ---- conversations
function renderChats() {
  const list = $('#chats');
  clear(list);
  const active = state.chats.find((c) => c && c.id === state.activeId);
  $('#title').textContent = active ? text(active.title) || 'New chat' : 'New chat';
  const sorted = state.chats.filter((c) => c && typeof c.id === 'string')
    .sort((a, b) => (Number(b.updatedAt) || 0) - (Number(a.updatedAt) || 0));
  for (const c of sorted) {
    const title = text(c.title) || 'New chat';
    list.append(el('li', { class: c.id === state.activeId ? 'active' : '', 'data-id': c.id },
      el('button', { class: 'open', type: 'button', onclick: () => { post({ type: 'switch_chat', id: c.id }); showList(false); } }, title),
      el('button', { class: 'icon rename', type: 'button', 'aria-label': `Rename ${title}`, title: 'Rename', onclick: () => rename(c) }, '✎'),
      el('button', { class: 'icon delete', type: 'button', 'aria-label': `Delete ${title}`, title: 'Delete', onclick: () => {
        if (confirm(`Delete "${title}"?`)) post({ type: 'delete_chat', id: c.id });
      } }, '×')));
  }
}
function rename(c) {
  const li = document.querySelector(`#chats li[data-id="${CSS.escape(c.id)}"]`);
  if (!li) return;
  const field = el('input', { type: 'text', value: text(c.title), 'aria-label': 'New title', maxlength: '120' });
  const done = (save) => { if (save && field.value.trim()) post({ type: 'rename_chat', id: c.id, title: field.value }); else renderChats(); };
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); done(true); }
    if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); done(false); }
  });
  clear(li).append(field);
  field.focus();
  field.select();
}
function showList(on) {
  $('#chat-list').classList.toggle('hidden', !on);
  $('#toggle-list').setAttribute('aria-expanded', String(on));
  if (on) { const first = $('#chats button'); if (first) first.focus(); }
}

// ---- composer
function grow() { input.style.height = 'auto'; input.style.height = `${input.scrollHeight}px`; }
function renderAttachments() {
  const box = clear($('#attachments'));
  state.attachments.forEach((a, i) => box.append(el('span', { class: 'chip' }, a.kind === 'image' ? 'Picture: ' : 'File: ', a.name,
    el('button', { type: 'button', 'aria-label': `Remove ${a.name}`, onclick: () => { state.attachments.splice(i, 1); renderAttachments(); } }, '×'))));
}
function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(file);
  });
}
async function addFile(file) {
  try {
    if (file.type.startsWith('image/')) {
      const url = await readAsDataUrl(file);
      const comma = url.indexOf(',');
      state.attachments.push({ kind: 'image', name: file.name || 'picture', value: { mediaType: file.type, data: url.slice(comma + 1) } });
    } else {
      state.attachments.push({ kind: 'file', name: file.name, value: { name: file.name, text: await file.text() } });
    }
  } catch (err) {
    showNotice(noticesBox, `Could not read ${file.name}.`, 'error');
  }
  renderAttachments();
}
function send() {
  const body = input.value;
  if (!body.trim() && state.attachments.length === 0) return;
  if (isRunning()) return;
  const images = state.attachments.filter((a) => a.kind === 'image').map((a) => a.value);
  const files = state.attachments.filter((a) => a.kind === 'file').map((a) => a.value);
  const message = { type: 'chat', text: body, images, files };
  const agent = $('#agent').value;
  if (agent) message.agent = agent;
  post(message);
  append(userBubble(message));
  messagesBox.scrollTop = messagesBox.scrollHeight;
  input.value = '';
  state.attachments = [];
  renderAttachments();
  grow();
}
function stop() {
  state.stopping = state.activeId;
  if (state.activeId) post({ type: 'stop', conv: state.activeId }); else post({ type: 'stop', active: true });
}

$('#composer').addEventListener('submit', (e) => { e.preventDefault(); send(); });
input.addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) { e.preventDefault(); send(); }
});
input.addEventListener('input', grow);
input.addEventListener('paste', (e) => {
  const files = [...(e.clipboardData ? e.clipboardData.files : [])];
  if (files.length) { e.preventDefault(); files.forEach(addFile); }
});
$('#attach').addEventListener('click', () => $('#files').click());
$('#files').addEventListener('change', (e) => { [...e.target.files].forEach(addFile); e.target.value = ''; });
$('#stop').addEventListener('click', stop);
$('#new-chat').addEventListener('click', () => { post({ type: 'new_chat' }); input.focus(); });
$('#toggle-list').addEventListener('click', () => showList($('#chat-list').classList.contains('hidden')));
$('#agent').addEventListener('change', (e) => post({ type: 'set_agent', name: e.target.value }));
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  if (!$('#chat-list').classList.contains('hidden')) { showList(false); return; }
  if (isRunning()) { e.preventDefault(); stop(); }
});
document.addEventListener('visibilitychange', () => { if (!document.hidden) post({ type: 'replay_confirms', conv: state.activeId }); });

followTheme();
state.port = connectPort('sidepanel', onMessage);
post({ type: 'init' });
input.focus();
