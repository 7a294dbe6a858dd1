#include "shell/page_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include <boost/json.hpp>

#include "brain/browser/page_scripts.hpp"
#include "common/ids.hpp"
#include "common/log.hpp"
#include "rt/channel.hpp"
#include "rt/time.hpp"
#include "shell/tabs.hpp"

namespace cvn::shell {
namespace json = boost::json;

namespace {

// Hands a message to the content script's listeners and keeps the page's own
// scripts out: everything here lives in the isolated world, and the command
// invoker is taken before any page script runs.
constexpr std::string_view kContentShim = R"JS((function () {
  var W = window;
  if (W.__qovContentDeliver) return;
  var invoke = W.__cvnInvoke;
  if (typeof invoke !== 'function') return;
  function bridge(kind, payload) {
    try { invoke('page_bridge', { kind: kind, payload: payload }).catch(function () {}); } catch (e) {}
  }
  var listeners = [];
  var onMessage = {
    addListener: function (f) { if (typeof f === 'function' && listeners.indexOf(f) < 0) listeners.push(f); },
    removeListener: function (f) { var i = listeners.indexOf(f); if (i >= 0) listeners.splice(i, 1); },
    hasListener: function (f) { return listeners.indexOf(f) >= 0; }
  };
  if (!W.chrome) W.chrome = {};
  if (!W.chrome.runtime) W.chrome.runtime = { id: 'corvane-os-desktop', onMessage: onMessage };
  function deliver(rid, msg) {
    var sent = false, keep = false;
    function sendResponse(v) {
      if (sent) return;
      sent = true;
      bridge('response', { reqId: rid, resp: v === undefined ? null : v });
    }
    var sender = { id: 'corvane-os-desktop' };
    listeners.slice().forEach(function (f) {
      try {
        if (f(msg, sender, sendResponse) === true) keep = true;
      } catch (e) {
        if (!sent) sendResponse({ ok: false, error: String(e && e.message !== undefined ? e.message : e) });
      }
    });
    if (!keep && !sent) sendResponse({ ok: false, error: 'No content handler for ' + (msg && msg.action) });
  }
  Object.defineProperty(W, '__qovContentDeliver',
    { value: deliver, writable: false, configurable: false, enumerable: false });
})();)JS";

// Reports title, icon and load state; while switched on with a token,
// reports the person's own (trusted) clicks, choices, typing and Enter.
constexpr std::string_view kPageReporter = R"JS((function () {
  var W = window, D = document;
  if (W.__qovObserve) return;
  var invoke = W.__cvnInvoke;
  if (typeof invoke !== 'function') return;
  function bridge(kind, payload) {
    try { invoke('page_bridge', { kind: kind, payload: payload }).catch(function () {}); } catch (e) {}
  }
  function favicon() {
    try {
      var links = D.querySelectorAll('link[rel]');
      for (var i = 0; i < links.length; i++) {
        var words = String(links[i].getAttribute('rel') || '').toLowerCase().split(/\s+/);
        if (words.indexOf('icon') >= 0 && links[i].href) return String(links[i].href);
      }
      return String(W.location.origin) + '/favicon.ico';
    } catch (e) { return ''; }
  }
  function report(extra) {
    var p = { url: String(W.location.href), title: String(D.title || '') };
    if (extra) for (var k in extra) p[k] = extra[k];
    bridge('report', p);
  }
  report();
  D.addEventListener('DOMContentLoaded', function () { report({ favicon: favicon() }); });
  W.addEventListener('load', function () { report({ loaded: true, favicon: favicon() }); });
  var lastUrl = String(W.location.href), lastTitle = String(D.title || '');
  setInterval(function () {
    var url = String(W.location.href), title = String(D.title || '');
    if (url !== lastUrl) {
      lastUrl = url; lastTitle = title;
      report({ loaded: true, favicon: favicon() });
    } else if (title !== lastTitle) {
      lastTitle = title;
      report();
    }
  }, 800);

  var on = false, token = '';
  Object.defineProperty(W, '__qovObserve', {
    value: function (v, t) { on = v === true; token = on ? String(t || '') : ''; },
    writable: false, configurable: false, enumerable: false
  });
  function observe(o) {
    if (!on || !token) return;
    o.url = String(W.location.href); o.at = Date.now(); o.token = token;
    bridge('observe', o);
  }
  var NOT_TEXT = ['button', 'submit', 'reset', 'checkbox', 'radio', 'file', 'image', 'hidden', 'range', 'color'];
  var SECRET = ['password', 'passwd', 'cc-', 'card', 'cvc', 'cvv', 'otp', 'one-time', 'secret', 'token'];
  var INTERACTIVE = 'a[href],button,input,textarea,select,summary,label,[role=button],[role=link],' +
    '[role=checkbox],[role=radio],[role=tab],[role=menuitem],[role=option],[role=switch],' +
    '[contenteditable=""],[contenteditable=true],[onclick]';
  function isTextField(el) {
    if (el.tagName === 'TEXTAREA') return true;
    if (el.tagName !== 'INPUT') return false;
    return NOT_TEXT.indexOf(String(el.type || 'text').toLowerCase()) < 0;
  }
  function clean(s) { return String(s || '').replace(/\s+/g, ' ').trim().slice(0, 90); }
  function firstLabel(el) {
    try { if (el.labels && el.labels.length) return el.labels[0].innerText || el.labels[0].textContent || ''; }
    catch (e) {}
    return '';
  }
  function attr(el, name) { return el.getAttribute(name) || ''; }
  function label(el) {
    var t = el.tagName;
    if (t === 'INPUT' || t === 'TEXTAREA' || t === 'SELECT')
      return clean(firstLabel(el) || attr(el, 'aria-label') || attr(el, 'placeholder') || attr(el, 'title') ||
                   attr(el, 'name') || el.id);
    return clean(el.innerText || attr(el, 'aria-label') || attr(el, 'title') || attr(el, 'alt') || attr(el, 'name'));
  }
  function isSecret(el) {
    if (String(el.type || '').toLowerCase() === 'password') return true;
    var s = [attr(el, 'autocomplete'), attr(el, 'name'), el.id, attr(el, 'aria-label'), attr(el, 'placeholder'),
             firstLabel(el)].join(' ').toLowerCase();
    for (var i = 0; i < SECRET.length; i++) if (s.indexOf(SECRET[i]) >= 0) return true;
    return /(^|[^a-z0-9])pin([^a-z0-9]|$)/.test(s);
  }
  function usableId(id) {
    return !!id && id.length < 64 && /^[A-Za-z][A-Za-z0-9_-]*$/.test(id) && !/\d{3}/.test(id);
  }
  function unique(sel) { try { return D.querySelectorAll(sel).length === 1; } catch (e) { return false; } }
  function quoted(v) { return '"' + String(v).replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"'; }
  function selector(el) {
    if (usableId(el.id) && unique('#' + el.id)) return '#' + el.id;
    var tag = el.tagName.toLowerCase();
    var names = ['data-testid', 'data-test', 'data-qa', 'name', 'aria-label'];
    for (var i = 0; i < names.length; i++) {
      var v = el.getAttribute(names[i]);
      if (v && v.length < 80) {
        var s = tag + '[' + names[i] + '=' + quoted(v) + ']';
        if (unique(s)) return s;
      }
    }
    if (tag === 'a') {
      var h = el.getAttribute('href');
      if (h && h.length < 200 && unique('a[href=' + quoted(h) + ']')) return 'a[href=' + quoted(h) + ']';
    }
    var steps = [], cur = el, lead = 'body';
    for (var n = 0; n < 8 && cur && cur.nodeType === 1 && cur !== D.body && cur !== D.documentElement; n++) {
      var idx = 1, sib = cur.previousElementSibling;
      while (sib) { if (sib.tagName === cur.tagName) idx++; sib = sib.previousElementSibling; }
      steps.unshift(cur.tagName.toLowerCase() + ':nth-of-type(' + idx + ')');
      cur = cur.parentElement;
      if (cur && usableId(cur.id) && unique('#' + cur.id)) { lead = '#' + cur.id; break; }
    }
    return [lead].concat(steps).join(' > ');
  }
  function typed(el) {
    var secret = isSecret(el);
    return { kind: 'type', selector: selector(el), label: label(el),
             text: secret ? '' : String(el.value || '').slice(0, 2000), secret: secret };
  }
  D.addEventListener('click', function (e) {
    if (!e.isTrusted || !on) return;
    var target = e.target;
    if (!target || target.nodeType !== 1) return;
    if (isTextField(target) || target.tagName === 'SELECT' || target.isContentEditable) return;
    var el = (target.closest && target.closest(INTERACTIVE)) || target;
    observe({ kind: 'click', selector: selector(el), label: label(el), tag: el.tagName.toLowerCase(),
              href: el.tagName === 'A' ? attr(el, 'href') : '' });
  }, true);
  D.addEventListener('change', function (e) {
    if (!e.isTrusted || !on) return;
    var el = e.target;
    if (!el || el.nodeType !== 1) return;
    if (el.tagName === 'SELECT') {
      var opt = el.options[el.selectedIndex];
      observe({ kind: 'select', selector: selector(el), label: label(el),
                value: opt ? String(opt.text).trim() : String(el.value) });
    } else if (isTextField(el)) {
      observe(typed(el));
    }
  }, true);
  D.addEventListener('keydown', function (e) {
    if (!e.isTrusted || !on || e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
    var el = e.target;
    if (!el || el.tagName !== 'INPUT' || !isTextField(el)) return;
    observe(typed(el));
    observe({ kind: 'key', key: 'Enter', selector: selector(el), label: label(el) });
  }, true);
})();)JS";

std::string json_text(const json::value& v) {
  try {
    return json::serialize(v);
  } catch (...) {
    return "null";
  }
}

std::int64_t now_ms() { return static_cast<std::int64_t>(common::now_unix_millis()); }

// Raises the highest answered probe number.
void raise_to(std::atomic<std::uint64_t>& answered, std::uint64_t n) {
  std::uint64_t seen = answered.load();
  while (seen < n && !answered.compare_exchange_weak(seen, n)) {
  }
}

}  // namespace

std::string make_page_request_id(Browser& b) {
  std::string uuid = common::new_uuid_v4();
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  return "c" + std::to_string(b.request_counter.fetch_add(1)) + "-" + uuid;
}

std::chrono::milliseconds page_message_timeout(const Browser& b, const json::value& message) {
  if (message.is_object()) {
    const auto& o = message.get_object();
    if (const json::value* h = o.if_contains("human"); h && h->is_bool() && h->get_bool()) return b.bridge.human_timeout;
    if (const json::value* a = o.if_contains("action"); a && a->is_string() &&
                                                       (a->get_string() == "waitFor" || a->get_string() == "settle"))
      return b.bridge.quick_timeout;
  }
  return b.bridge.timeout;
}

std::string build_page_message_script(std::string_view request_id, const json::value& message,
                                      std::int64_t start_by_ms) {
  return "(function(){var rid=" + json::serialize(json::string(request_id)) + ",msg=" + json_text(message) +
         ",startBy=" + std::to_string(start_by_ms) +
         ",n=0;function go(){var late=Date.now()>startBy;if(!late){try{if(window.__qovContentDeliver){"
         "window.__qovContentDeliver(rid,msg);return;}}catch(e){}}if(late||++n>12){try{"
         "window.__cvnInvoke('page_bridge',{kind:'response',payload:{reqId:rid,resp:null}})"
         ".catch(function(){});}catch(e){}return;}setTimeout(go,400);}go();})();";
}

std::string build_observer_script(bool on, std::string_view token) {
  return std::string("(function(){try{if(window.__qovObserve)window.__qovObserve(") + (on ? "true" : "false") + "," +
         json::serialize(json::string(token)) + ");}catch(e){}})();";
}

std::vector<std::string> tab_page_isolated_scripts() {
  // The page script takes its message channel from the content shim, so it
  // comes right after it; the same text the DevTools route injects.
  return {std::string(kContentShim), std::string(browser::page_script_source()), std::string(kPageReporter)};
}

boost::asio::awaitable<json::value> send_to_tab(Browser& b, std::uint64_t tab_id, json::value message) {
  std::size_t slot = 0;
  bool was_silent = false;
  {
    std::lock_guard lock(b.tabs_mutex);
    auto it = std::find_if(b.tabs.tabs.begin(), b.tabs.tabs.end(), [&](const Tab& t) { return t.id == tab_id; });
    if (it == b.tabs.tabs.end()) co_return nullptr;
    slot = it->slot;
    was_silent = b.tabs.not_answering[slot];
  }
  const auto label = webview_for_slot(b, slot);
  if (!label) co_return nullptr;

  const std::string rid = make_page_request_id(b);
  auto channel = rt::make_oneshot<json::value>();
  auto& rx = channel.second;
  {
    std::lock_guard lock(b.requests_mutex);
    b.pending_requests.insert_or_assign(rid, std::move(channel.first));
  }
  auto forget = [&] {
    std::lock_guard lock(b.requests_mutex);
    b.pending_requests.erase(rid);
  };

  const auto timeout = page_message_timeout(b, message);
  const auto window = was_silent ? b.bridge.start_window_after_silence : b.bridge.start_window;
  const std::int64_t start_by = now_ms() + window.count();
  if (auto sent = b.host().eval_isolated(*label, build_page_message_script(rid, message, start_by)); !sent) {
    forget();
    co_return nullptr;
  }

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  auto answered = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t probes_sent = 0;
  clock::time_point probe_sent_at{};
  std::optional<json::value> reply;
  bool stopped = false;
  while (true) {
    const auto now = clock::now();
    if (now >= deadline) break;
    // Liveness probe: a page stuck in a dialog or a busy script answers none.
    if (answered->load() >= probes_sent) {
      const std::uint64_t n = ++probes_sent;
      probe_sent_at = now;
      auto done = b.host().eval_isolated_with_result(
          *label, "0", [answered, n](const Result<json::value>&) { raise_to(*answered, n); });
      if (!done) raise_to(*answered, n);
    } else if (now - probe_sent_at >= window) {
      stopped = true;
      break;
    }
    const auto step = std::min<clock::duration>(b.bridge.probe_interval, deadline - now);
    auto wait = rx.recv();
    auto got = co_await rt::with_timeout(step, std::move(wait));
    if (got) {
      if (*got) reply = std::move(**got);
      break;  // the reply, or the channel closed without one
    }
    if (got.error() == rt::Interrupted::cancelled) break;
  }
  if (!reply) {
    if (auto late = rx.try_recv()) reply = std::move(*late);
  }
  if (!reply) forget();
  {
    std::lock_guard lock(b.tabs_mutex);
    for (const auto& t : b.tabs.tabs)
      if (t.id == tab_id && t.slot == slot) b.tabs.not_answering[slot] = stopped;
  }
  if (reply) co_return std::move(*reply);
  if (stopped) co_return json::object{{"ok", false}, {"error", kNotAnsweringError}};
  co_return nullptr;
}

boost::asio::awaitable<Result<json::value>> eval_in_tab_main(Browser& b, std::uint64_t tab_id, std::string script,
                                                             std::chrono::milliseconds limit) {
  std::optional<std::size_t> slot;
  {
    std::lock_guard lock(b.tabs_mutex);
    for (const auto& t : b.tabs.tabs)
      if (t.id == tab_id) slot = t.slot;
  }
  if (!slot) co_return fail("no such tab");
  const auto label = webview_for_slot(b, *slot);
  if (!label) co_return fail("the tab has no web view");
  auto channel = rt::make_oneshot<Result<json::value>>();
  auto tx = std::make_shared<rt::OneshotSender<Result<json::value>>>(std::move(channel.first));
  auto& rx = channel.second;
  if (auto sent = b.host().eval_with_result(*label, script, [tx](Result<json::value> r) { tx->send(std::move(r)); });
      !sent)
    co_return fail(std::move(sent).error());
  auto waiting = rx.recv();
  auto got = co_await rt::with_timeout(limit, std::move(waiting));
  if (!got) co_return fail("the page gave no value in time");
  if (!*got) co_return fail("the page gave no value");
  co_return std::move(**got);
}

void deliver_page_reply(Browser& b, const std::string& request_id, json::value reply) {
  std::optional<rt::OneshotSender<json::value>> tx;
  {
    std::lock_guard lock(b.requests_mutex);
    auto it = b.pending_requests.find(request_id);
    if (it == b.pending_requests.end()) return;
    tx.emplace(std::move(it->second));
    b.pending_requests.erase(it);
  }
  tx->send(std::move(reply));
}

void set_tabs_observer(Browser& b, bool on, std::optional<std::string> token) {
  std::string stored;
  {
    std::lock_guard lock(b.observer_mutex);
    b.observer_on.store(on);
    if (on)
      b.observer_token = token.value_or(std::string());
    else
      b.observer_token.reset();
    stored = b.observer_token.value_or(std::string());
  }
  std::vector<std::size_t> slots;
  {
    std::lock_guard lock(b.tabs_mutex);
    for (const auto& t : b.tabs.tabs) slots.push_back(t.slot);
  }
  const std::string script = build_observer_script(on, stored);
  for (std::size_t slot : slots)
    if (auto label = webview_for_slot(b, slot)) (void)b.host().eval_isolated(*label, script);
}

void reobserve_slot(Browser& b, std::size_t slot) {
  if (!b.observer_on.load()) return;
  std::string token;
  {
    std::lock_guard lock(b.observer_mutex);
    if (!b.observer_on.load()) return;
    token = b.observer_token.value_or(std::string());
  }
  if (auto label = webview_for_slot(b, slot)) (void)b.host().eval_isolated(*label, build_observer_script(true, token));
}

Status page_bridge(Browser& b, std::string_view caller, std::string_view kind, const json::value& payload) {
  if (!caller.starts_with("tab-")) return fail(std::string(kPageBridgeOnlyTabs));
  auto teach = [&](bool report) {
    std::function<void(const json::value&)> f;
    {
      std::lock_guard lock(b.teach_mutex);
      f = report ? b.teach.report : b.teach.observation;
    }
    if (f) f(payload);
  };
  if (kind == "response") {
    if (payload.is_object()) {
      const auto& o = payload.get_object();
      if (const json::value* rid = o.if_contains("reqId"); rid && rid->is_string()) {
        const json::value* resp = o.if_contains("resp");
        deliver_page_reply(b, std::string(rid->get_string()), resp ? *resp : json::value(nullptr));
      }
    }
  } else if (kind == "report") {
    on_tab_report(b, caller, payload);
    teach(true);
  } else if (kind == "observe") {
    teach(false);
  }
  return ok();
}

}  // namespace cvn::shell
