(function (name) {
  'use strict';
  var W = window;
  if (Object.prototype.hasOwnProperty.call(W, name)) return;
  var GRACE_MS = 3000, CAP_MS = 60000, KINDS = ['alert', 'confirm', 'prompt'];
  var saved = null, arm = null, unanswered = 0, timer = null, notes = [];
  function clean(s) { return String(s == null ? '' : s).replace(/\s+/g, ' ').trim().slice(0, 300); }
  function giveBack() {
    clearTimeout(timer); timer = null;
    unanswered = 0; arm = null;
    if (!saved) return;
    for (var i = 0; i < KINDS.length; i++) {
      var k = KINDS[i];
      try { if (W[k] === saved.subs[k]) W[k] = saved.orig[k]; } catch (e) {}
    }
    saved = null;
  }
  function note(type, message, defaultText) {
    var a = arm;
    var accepted = type === 'alert' ? true : !!(a && a.accept);
    var n = { type: type, message: clean(message), accepted: accepted, by: a ? String(a.by) : '' };
    if (a && a.asked) n.asked = true;
    if (unanswered === 0) n.after = true;
    var answer;
    if (type === 'prompt') {
      var def = defaultText == null ? '' : String(defaultText);
      if (clean(def)) n.defaultText = clean(def);
      if (accepted) {
        answer = a && typeof a.text === 'string' ? a.text : def;
        n.text = clean(answer);
      } else answer = null;
    } else if (type === 'confirm') answer = accepted;
    if (notes.length < 20) notes.push(n);
    return answer;
  }
  function personActs(e) { if (e.isTrusted && saved) giveBack(); }
  W.addEventListener('pointerdown', personActs, true);
  W.addEventListener('keydown', personActs, true);
  var api = Object.freeze({
    arm: function (a) {
      unanswered++;
      arm = a && typeof a === 'object' ? a : null;
      if (!saved) {
        var s = { orig: {}, subs: {
          alert: function (m) { note('alert', m); },
          confirm: function (m) { return note('confirm', m); },
          prompt: function (m, d) { return note('prompt', m, d); }
        } };
        for (var i = 0; i < KINDS.length; i++) {
          var k = KINDS[i];
          s.orig[k] = W[k];
          try { W[k] = s.subs[k]; } catch (e) {}
        }
        saved = s;
      }
      clearTimeout(timer);
      timer = setTimeout(giveBack, CAP_MS);
    },
    answered: function () {
      unanswered = Math.max(0, unanswered - 1);
      if (unanswered === 0 && saved) {
        clearTimeout(timer);
        timer = setTimeout(giveBack, GRACE_MS);
      }
    },
    take: function () { var out = notes; notes = []; return out; }
  });
  Object.defineProperty(W, name, { value: api, writable: false, configurable: false, enumerable: false });
})
