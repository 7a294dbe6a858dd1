#include "platform/host/page_ipc.hpp"

#include <boost/json.hpp>

#include "common/log.hpp"

namespace cvn::host::page_ipc {

namespace json = boost::json;

const std::string& page_script() {
  // Kept as one expression with early references, so later page scripts that
  // replace postMessage or addEventListener change nothing here.
  static const std::string script = R"JS((function () {
  if (window.__cvn) return;
  var W = window, TAG = '__cvnIpc';
  var post = W.postMessage.bind(W);
  var listen = W.addEventListener.bind(W);
  var stringify = JSON.stringify;
  var pending = new Map(), listeners = new Map(), nextId = 1;
  listen('message', function (e) {
    if (e.source !== W) return;
    var d = e.data;
    if (!d || typeof d !== 'object' || d[TAG] !== 'down') return;
    if (d.kind === 'reply') {
      var p = pending.get(d.id);
      if (!p) return;
      pending.delete(d.id);
      if (d.ok) p.resolve(d.value); else p.reject(d.error);
    } else if (d.kind === 'event') {
      var set = listeners.get(d.event);
      if (!set) return;
      Array.from(set).forEach(function (cb) {
        try { cb({ event: d.event, payload: d.payload }); }
        catch (err) { console.error('[ipc] listener failed', err); }
      });
    }
  }, true);
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var text;
      try { text = stringify(args === undefined ? {} : args); }
      catch (err) { reject(String(err && err.message || err)); return; }
      if (text === undefined) text = 'null';
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      var m = {}; m[TAG] = 'up'; m.id = id; m.cmd = String(cmd); m.args = text;
      post(m, '*');
    });
  }
  function on(event, cb) {
    var name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(cb);
    return Promise.resolve(function () {
      var set = listeners.get(name);
      if (set) set.delete(cb);
    });
  }
  Object.defineProperty(W, '__cvn', {
    value: Object.freeze({ invoke: invoke, listen: on }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";
  return script;
}

const std::string& relay_script() {
  static const std::string script = std::string(R"JS((function () {
  var W = window, TAG = '__cvnIpc';
  var handler = W.webkit && W.webkit.messageHandlers && W.webkit.messageHandlers.)JS") +
                                    kHandler + R"JS(;
  if (!handler) return;
  function down(m) { m[TAG] = 'down'; W.postMessage(m, '*'); }
  W.addEventListener('message', function (e) {
    if (e.source !== W) return;
    var d = e.data;
    if (!d || typeof d !== 'object' || d[TAG] !== 'up') return;
    var id = d.id;
    var text = JSON.stringify({ cmd: String(d.cmd), url: String(W.location.href), args: String(d.args) });
    handler.postMessage(text).then(function (reply) {
      var value = null;
      try { value = JSON.parse(reply); } catch (err) { value = null; }
      down({ kind: 'reply', id: id, ok: true, value: value });
    }, function (err) {
      down({ kind: 'reply', id: id, ok: false, error: String(err && err.message !== undefined ? err.message : err) });
    });
  }, true);
  W.__cvnInvoke = function (cmd, args) {
    var text = JSON.stringify({ cmd: String(cmd), url: String(W.location.href),
                                args: JSON.stringify(args === undefined ? {} : args) });
    return handler.postMessage(text).then(function (reply) {
      try { return JSON.parse(reply); } catch (err) { return null; }
    });
  };
  W.__cvnRelayEmit = function (event, payload) {
    down({ kind: 'event', event: event, payload: payload });
  };
})();)JS";
  return script;
}

std::string event_script(std::string_view event, const boost::json::value& payload) {
  return "(function(){if(typeof __cvnRelayEmit==='function')__cvnRelayEmit(" +
         json::serialize(json::string(event)) + "," + json::serialize(payload) + ");})();";
}

Result<Invocation> parse_relay_message(std::string_view text, const std::string& webview_label) {
  std::error_code ec;
  json::value outer = json::parse(text, ec);
  if (ec || !outer.is_object()) return fail("The page sent a malformed message.");
  const auto& o = outer.get_object();
  const auto* cmd = o.if_contains("cmd");
  const auto* url = o.if_contains("url");
  const auto* args = o.if_contains("args");
  if (!cmd || !cmd->is_string() || !url || !url->is_string() || !args || !args->is_string()) {
    return fail("The page sent a malformed message.");
  }
  json::parse_options opts;
  opts.max_depth = 128;
  json::value parsed = json::parse(args->get_string(), ec, {}, opts);
  if (ec) return fail("The page sent malformed arguments.");
  Invocation inv;
  inv.command = std::string(cmd->get_string());
  inv.args = std::move(parsed);
  inv.webview_label = webview_label;
  inv.page_url = std::string(url->get_string());
  inv.own_page = is_own_page(inv.page_url);
  return inv;
}

bool is_own_page(std::string_view url) {
  const std::string prefix = std::string(kOwnScheme) + "://" + kOwnHost;
  if (url.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = url.substr(prefix.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string engine_address(std::string_view url) {
  const std::string own = std::string(kOwnScheme) + "://" + kOwnHost;
  for (std::string_view form : {std::string_view("http://pw.localhost"),
                                std::string_view("https://pw.localhost")}) {
    if (url.substr(0, form.size()) != form) continue;
    std::string_view rest = url.substr(form.size());
    // Only the host itself, not pw.localhost.example or a port of its own.
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
      return own + std::string(rest);
    }
  }
  return std::string(url);
}

}  // namespace cvn::host::page_ipc

namespace cvn::host {

void dispatch_invocation(const InvokeGate& gate, const InvokeHandler& handler, Invocation inv,
                         InvokeResponder responder) {
  if (gate) {
    if (auto allowed = gate(inv); !allowed) {
      responder.reject(allowed.error());
      return;
    }
  }
  if (!handler) {
    responder.reject("No command handler is registered.");
    return;
  }
  try {
    handler(std::move(inv), responder);
  } catch (const std::exception& e) {
    log::write("host", "command handler failed: {}", e.what());
    responder.reject("The command failed.");
  }
}

}  // namespace cvn::host
