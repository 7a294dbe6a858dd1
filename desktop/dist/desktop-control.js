// The desktop-control bar: polls its status (the poll is also the heartbeat
// that keeps desktop control allowed) and offers Stop and Pause.
const bridge = window.__cvn;
const $ = (s) => document.querySelector(s);
let current = null;

function call(command, args) { return Promise.resolve(bridge.invoke(command, args || {})); }
function act(action, task) {
  const args = { action };
  if (task) args.task = task;
  call('desktop_control_action', args).then(poll, (err) => { $('#extra').textContent = String(err); });
}

function render(status) {
  const active = status && status.active;
  current = active || null;
  const paused = Array.isArray(status && status.paused) ? status.paused : [];
  $('#bar').classList.toggle('active', !!active);
  $('#stop').classList.toggle('hidden', !active);
  $('#pause').classList.toggle('hidden', !active);
  if (active) {
    $('#state').textContent = `${active.label || 'An agent'} is using your mouse and keyboard`;
    $('#extra').textContent = `${active.seconds || 0} s`;
  } else {
    $('#state').textContent = paused.length ? 'Desktop control is paused.' : 'No agent is using the desktop.';
    $('#extra').textContent = '';
  }
  document.documentElement.lang = (status && status.locale) || 'en';
}

function poll() {
  return call('desktop_control_status', {}).then(render, (err) => { $('#extra').textContent = String(err); });
}

$('#stop').addEventListener('click', () => act('stop', current && current.task));
$('#pause').addEventListener('click', () => act('pause'));
document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && current) act('stop', current.task); });

if (window.matchMedia('(prefers-color-scheme: dark)').matches) document.documentElement.dataset.theme = 'dark';
poll();
// Under the watchdog's 4 s limit with room to spare.
setInterval(poll, 1000);
