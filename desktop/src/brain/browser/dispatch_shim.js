(function () {
  'use strict';
  var W = window;
  if (W.__qovDispatch) return;
  var ID = 'corvane-os-desktop';
  var listeners = [];
  var onMessage = {
    addListener: function (f) { if (typeof f === 'function' && listeners.indexOf(f) < 0) listeners.push(f); },
    removeListener: function (f) { var i = listeners.indexOf(f); if (i >= 0) listeners.splice(i, 1); },
    hasListener: function (f) { return listeners.indexOf(f) >= 0; }
  };
  var c = W.chrome || {};
  try {
    if (!c.runtime) c.runtime = {};
    if (!c.runtime.id) c.runtime.id = ID;
    c.runtime.onMessage = onMessage;
  } catch (e) {}
  // A page may freeze its own chrome object; the channel must not depend on it.
  if (!c.runtime || c.runtime.onMessage !== onMessage) c = { runtime: { id: ID, onMessage: onMessage } };
  try { W.chrome = c; } catch (e) {}
  if (W.chrome !== c) {
    try { Object.defineProperty(W, 'chrome', { value: c, configurable: true, writable: true }); } catch (e) {}
  }
  W.__qovDispatch = function (msg) {
    return new Promise(function (resolve) {
      var sent = false, keep = false;
      function sendResponse(v) {
        if (sent) return;
        sent = true;
        resolve(v === undefined ? null : v);
      }
      var sender = { id: ID };
      listeners.slice().forEach(function (f) {
        try {
          if (f(msg, sender, sendResponse) === true) keep = true;
        } catch (e) {
          if (!sent) sendResponse({ ok: false, error: String(e && e.message !== undefined ? e.message : e) });
        }
      });
      if (!keep && !sent) sendResponse({ ok: false, error: 'No content handler for ' + (msg && msg.action) });
    });
  };
})();
