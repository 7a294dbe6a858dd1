(function () {
  'use strict';
  var W = window, D = document;
  if (W.__agentTasksLoaded) return;
  W.__agentTasksLoaded = true;

  var INTERACTIVE_SELECTOR = 'a[href],button,input,textarea,select,[role=button],[role=link],[role=checkbox],' +
    '[role=tab],[role=menuitem],[contenteditable=true],[onclick]';
  var DIALOG_SELECTOR = 'dialog[open],[aria-modal=true],[role=dialog]';
  var TEXT_INPUTS = ['', 'text', 'email', 'search', 'tel', 'url', 'number', 'password', 'date', 'time',
    'datetime-local', 'month', 'week'];
  var SECRET_AUTOCOMPLETE = ['one-time-code', 'current-password', 'new-password', 'cc-number', 'cc-csc', 'cc-exp',
    'cc-exp-month', 'cc-exp-year'];
  var SECRET_NAME = /(^|[^a-zA-Z])(pin|tan|cvc|cvv|csc|otp|passcode|password|passwort|kennwort)(?![a-zA-Z])/i;
  var LOOKS = ['read_page', 'observe', 'settle', 'waitFor', 'find_text', 'read_selection', 'page_metrics',
    'element_boxes'];
  var SETTLE_QUIET_MS = 300, SETTLE_CAP_MS = 1500;
  var DIALOG_GRACE_MS = 3000, DIALOG_CAP_MS = 60000, DIALOG_KINDS = ['alert', 'confirm', 'prompt'];
  var HUMAN_CAP = 200;
  var CURSOR_ID = '__agentTasksCursor', ACCENT = '#d97757';
  var KEY_DEFS = {
    Enter: { code: 'Enter', keyCode: 13 }, Tab: { code: 'Tab', keyCode: 9 },
    Escape: { code: 'Escape', keyCode: 27 }, ArrowDown: { code: 'ArrowDown', keyCode: 40 },
    ArrowUp: { code: 'ArrowUp', keyCode: 38 }, Backspace: { code: 'Backspace', keyCode: 8 }
  };
  var getAttr = Element.prototype.getAttribute, hasAttr = Element.prototype.hasAttribute;

  var elementMap = [];
  var DOC_ID = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var leaving = false;

  W.addEventListener('beforeunload', function () { leaving = true; });
  W.addEventListener('pagehide', function () { leaving = true; });
  W.addEventListener('pageshow', function (e) { if (e.persisted) leaving = false; });

  function collapse(s) { return String(s == null ? '' : s).replace(/\s+/g, ' ').trim(); }
  function attr(el, name) { try { var v = getAttr.call(el, name); return v == null ? '' : String(v); } catch (e) { return ''; } }
  function has(el, name) { try { return hasAttr.call(el, name); } catch (e) { return false; } }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  function rand(a, b) { return a + Math.random() * (b - a); }
  function errText(e) { return String(e && e.message !== undefined ? e.message : e); }

  function isVisible(el) {
    try {
      var r = el.getBoundingClientRect();
      if (!(r.width > 0 && r.height > 0)) return false;
      var cs = W.getComputedStyle(el);
      return cs.visibility !== 'hidden' && cs.display !== 'none' && parseFloat(cs.opacity) !== 0;
    } catch (e) { return false; }
  }
  function labelWords(el) {
    try {
      if (el.labels && el.labels.length) return String(el.labels[0].innerText || el.labels[0].textContent || '');
    } catch (e) {}
    return '';
  }
  function autocompleteSecret(el) {
    var tokens = attr(el, 'autocomplete').toLowerCase().trim().split(/\s+/);
    for (var i = 0; i < tokens.length; i++) if (SECRET_AUTOCOMPLETE.indexOf(tokens[i]) >= 0) return true;
    return false;
  }
  function secretField(el) {
    if (!el || el.tagName !== 'INPUT') return false;
    var type = String(el.type || attr(el, 'type') || '').toLowerCase();
    if (TEXT_INPUTS.indexOf(type) < 0) return false;
    if (type === 'password' || autocompleteSecret(el)) return true;
    return SECRET_NAME.test([attr(el, 'name'), el.id || '', attr(el, 'aria-label'), labelWords(el),
      attr(el, 'placeholder'), attr(el, 'title')].join(' '));
  }
  function label(el) {
    var secret = secretField(el);
    var picks = [function () { return String(el.innerText || '').trim(); },
      function () { return secret ? '' : (typeof el.value === 'string' ? el.value : ''); },
      function () { return attr(el, 'aria-label'); }, function () { return attr(el, 'placeholder'); },
      function () { return attr(el, 'title'); }, function () { return attr(el, 'name'); },
      function () { return attr(el, 'alt'); }, function () { return secret ? labelWords(el) : ''; }];
    for (var i = 0; i < picks.length; i++) {
      var v = collapse(picks[i]());
      if (v) return v.slice(0, 90);
    }
    return '';
  }
  function isField(el) {
    if (el.tagName === 'TEXTAREA' || el.tagName === 'SELECT') return true;
    if (el.tagName !== 'INPUT') return false;
    var t = attr(el, 'type').toLowerCase();
    return TEXT_INPUTS.indexOf(t) >= 0 || t === 'checkbox' || t === 'radio';
  }
  function controlName(el) {
    if (!isField(el)) return label(el);
    var picks = [attr(el, 'aria-label'), labelWords(el), attr(el, 'placeholder'), attr(el, 'title'), attr(el, 'name')];
    for (var i = 0; i < picks.length; i++) {
      var v = collapse(picks[i]);
      if (v) return v.slice(0, 90);
    }
    return '';
  }
  function resolve(href, base) { try { return new URL(href, base).href; } catch (e) { return href; } }
  function destOf(el) {
    try {
      if (has(el, 'formaction')) return resolve(attr(el, 'formaction'), D.baseURI);
      var form = el.form && el.form.tagName === 'FORM' ? el.form : (el.closest ? el.closest('form') : null);
      if (form) return has(form, 'action') ? resolve(attr(form, 'action'), D.baseURI) : String(location.href);
      if (has(el, 'href')) return resolve(attr(el, 'href'), D.baseURI);
      return '';
    } catch (e) { return ''; }
  }
  function stateOf(el, i) {
    var tag = el.tagName.toLowerCase();
    var type = attr(el, 'type').toLowerCase();
    var role = attr(el, 'role');
    var editable = !!el.isContentEditable || tag === 'textarea' || (tag === 'input' && TEXT_INPUTS.indexOf(type) >= 0);
    var secret = false;
    if (tag === 'input') {
      secret = type === 'password' || autocompleteSecret(el) ||
        SECRET_NAME.test([attr(el, 'name'), el.id || '', controlName(el)].join(' '));
    }
    var value = '';
    if (!secret) {
      if (tag === 'select') value = el.selectedIndex >= 0 && el.options[el.selectedIndex] ? el.options[el.selectedIndex].text : '';
      else if (el.isContentEditable) value = el.innerText || '';
      else if (editable) value = el.value || '';
    }
    value = collapse(value).slice(0, 200);
    var checked = null;
    if ((tag === 'input' && (type === 'checkbox' || type === 'radio')) || role === 'checkbox' || role === 'radio' ||
        role === 'switch')
      checked = el.checked === true || attr(el, 'aria-checked') === 'true';
    var s = { i: i, tag: tag, type: type, role: role, name: controlName(el), value: value, checked: checked,
      editable: editable, secret: secret, disabled: !!el.disabled };
    s.fp = fingerprintOf(s);
    s.dest = destOf(el);
    return s;
  }
  function fingerprintOf(s) {
    return [s.tag, s.type, s.role, s.name, s.value, String(s.checked), String(s.disabled)].join('\u001f');
  }
  function lineOf(el, i) {
    var tag = el.tagName.toLowerCase();
    var head = tag;
    if (has(el, 'type')) head += ' type=' + attr(el, 'type');
    else if (has(el, 'role')) head += ' role=' + attr(el, 'role');
    if ((tag === 'a' || attr(el, 'role') === 'link') && has(el, 'href')) {
      var href = attr(el, 'href');
      if (!/^javascript:/i.test(href)) head += ' href=' + resolve(href, location.href).slice(0, 300);
    }
    var l = label(el);
    return '[' + i + '] <' + head + '>' + (l ? ' ' + l : '');
  }
  function priorityOf(el) {
    try { if (el.closest(DIALOG_SELECTOR)) return 0; } catch (e) {}
    var r = el.getBoundingClientRect();
    return r.bottom > 0 && r.right > 0 && r.top < W.innerHeight && r.left < W.innerWidth ? 1 : 2;
  }
  function pageText() {
    if (!D.body) return '';
    return String(D.body.innerText || '').replace(/\n{3,}/g, '\n\n').slice(0, 6000);
  }
  function buildSnapshot() {
    elementMap = [];
    var elements = [], priority = [];
    var all = D.querySelectorAll(INTERACTIVE_SELECTOR);
    for (var k = 0; k < all.length; k++) {
      var el = all[k];
      if (el.disabled || !isVisible(el)) continue;
      var i = elementMap.length;
      elementMap.push(el);
      elements.push(lineOf(el, i));
      priority.push(priorityOf(el));
    }
    return { url: String(location.href), title: String(D.title || ''), elements: elements, priority: priority,
      text: pageText() };
  }

  // ---- looks
  function observe() {
    var snap = buildSnapshot();
    var controls = [];
    for (var i = 0; i < elementMap.length; i++) controls.push(stateOf(elementMap[i], i));
    return { url: snap.url, title: snap.title, text: snap.text, controls: controls };
  }
  function isOwnOverlay(n) {
    return !!n && (n === cursorEl || n.id === CURSOR_ID || n.__qovOverlay === true);
  }
  function settle() {
    return new Promise(function (resolveSettle) {
      var start = Date.now(), done = false, quietTimer = null, capTimer = null, observer = null;
      function finish(quiet) {
        if (done) return;
        done = true;
        if (observer) try { observer.disconnect(); } catch (e) {}
        clearTimeout(quietTimer); clearTimeout(capTimer);
        resolveSettle({ quiet: quiet, readyState: D.readyState, ms: Date.now() - start, leaving: leaving, doc: DOC_ID });
      }
      function armQuiet() {
        clearTimeout(quietTimer);
        quietTimer = setTimeout(function () {
          if (D.readyState === 'loading') armQuiet(); else finish(true);
        }, SETTLE_QUIET_MS);
      }
      capTimer = setTimeout(function () { finish(false); }, SETTLE_CAP_MS);
      try {
        observer = new MutationObserver(function (records) {
          for (var r = 0; r < records.length; r++) {
            var lists = [records[r].addedNodes, records[r].removedNodes];
            for (var l = 0; l < 2; l++)
              for (var n = 0; n < lists[l].length; n++)
                if (!isOwnOverlay(lists[l][n])) { if (!done) armQuiet(); return; }
          }
        });
        observer.observe(D, { childList: true, subtree: true });
      } catch (e) { observer = null; }
      if (leaving) finish(false); else armQuiet();
    });
  }
  function normal(s) { return collapse(s).toLowerCase(); }
  function wanted(v) { return typeof v === 'string' && v.trim() ? normal(v) : null; }
  function checkWaitFor(msg) {
    var text = wanted(msg.text), gone = wanted(msg.gone), url = wanted(msg.url);
    var page = D.body ? normal(D.body.innerText) : null;
    var out = { met: false, readyState: D.readyState, href: String(location.href) };
    var given = 0, all = true;
    if (text !== null) { given++; out.text = page !== null && page.indexOf(text) >= 0; all = all && out.text; }
    if (gone !== null) { given++; out.gone = page !== null && page.indexOf(gone) < 0; all = all && out.gone; }
    if (url !== null) {
      given++;
      out.url = D.readyState !== 'loading' && String(location.href).toLowerCase().indexOf(url) >= 0;
      all = all && out.url;
    }
    out.met = given > 0 && all;
    return out;
  }
  function findText(msg) {
    var query = String(msg.query == null ? '' : msg.query).trim();
    if (!query) return { ok: false, error: 'Empty search query.' };
    var none = { ok: true, data: 'No matches found for "' + query + '".' };
    if (!D.body) return none;
    var q = query.toLowerCase(), matches = [], first = null;
    var walker = D.createTreeWalker(D.body, NodeFilter.SHOW_TEXT);
    var node;
    while ((node = walker.nextNode()) && matches.length < 10) {
      var text = node.nodeValue || '', lower = text.toLowerCase();
      if (lower.indexOf(q) < 0) continue;
      var parent = node.parentElement;
      if (!parent || /^(SCRIPT|STYLE|NOSCRIPT|TEMPLATE)$/.test(parent.tagName) || !isVisible(parent)) continue;
      var at = lower.indexOf(q);
      while (at >= 0 && matches.length < 10) {
        var from = Math.max(0, at - 40), to = Math.min(text.length, at + q.length + 40);
        var ctx = collapse(text.slice(from, to));
        if (from > 0) ctx = '\u2026' + ctx;
        if (to < text.length) ctx += '\u2026';
        matches.push(ctx);
        if (!first) first = parent;
        at = lower.indexOf(q, at + q.length);
      }
    }
    if (!matches.length) return none;
    try { first.scrollIntoView({ block: 'center', behavior: 'smooth' }); } catch (e) {}
    flash(first);
    var lines = ['Found ' + matches.length + (matches.length === 10 ? '+' : '') + ' match(es) for "' + query +
      '" (first scrolled into view):'];
    for (var i = 0; i < matches.length; i++) lines.push((i + 1) + '. ' + matches[i]);
    return { ok: true, data: lines.join('\n') };
  }
  function readSelection() {
    var text = '';
    if (!secretField(D.activeElement)) { try { text = String(W.getSelection() || '').trim(); } catch (e) {} }
    return text || '(nothing selected)';
  }
  function metrics() { return { dpr: W.devicePixelRatio || 1, vw: W.innerWidth, vh: W.innerHeight }; }
  function elementBoxes() {
    var snap = buildSnapshot();
    var vw = W.innerWidth, vh = W.innerHeight, boxes = [];
    for (var i = 0; i < elementMap.length; i++) {
      var el = elementMap[i], r = el.getBoundingClientRect();
      if (!(r.width > 0 && r.height > 0)) continue;
      if (r.bottom < 0 || r.top > vh || r.right < 0 || r.left > vw) continue;
      var x = Math.max(0, Math.round(r.left)), y = Math.max(0, Math.round(r.top));
      boxes.push({ i: i, x: x, y: y, w: Math.round(Math.min(r.right, vw)) - x, h: Math.round(Math.min(r.bottom, vh)) - y,
        label: (label(el) || el.tagName.toLowerCase()).slice(0, 40) });
    }
    return { dpr: W.devicePixelRatio || 1, vw: vw, vh: vh, boxes: boxes, url: snap.url, title: snap.title };
  }

  // ---- overlay
  var cursorEl = null, cursorX = null, cursorY = null, fadeTimer = null;
  function ensureCursor() {
    if (cursorEl && cursorEl.isConnected) return cursorEl;
    var c = D.createElement('div');
    c.id = CURSOR_ID;
    c.__qovOverlay = true;
    c.style.cssText = 'position:fixed;left:0;top:0;width:22px;height:22px;z-index:2147483647;pointer-events:none;' +
      'transition:transform 380ms cubic-bezier(0.25, 0.8, 0.3, 1), opacity 200ms;opacity:1;' +
      'filter:drop-shadow(0 1px 2px rgba(0,0,0,0.35));';
    c.innerHTML = '<svg width="22" height="22" viewBox="0 0 22 22" xmlns="http://www.w3.org/2000/svg">' +
      '<path d="M3 2 L3 18 L7.5 13.8 L10.5 20 L13 18.8 L10.2 12.8 L16.5 12.5 Z" fill="#fff" stroke="#222" ' +
      'stroke-width="1.4" stroke-linejoin="round"/></svg>';
    if (cursorX === null) {
      cursorX = Math.round(W.innerWidth / 2 - 40);
      cursorY = Math.round(W.innerHeight / 2 - 24);
    }
    c.style.transform = 'translate(' + cursorX + 'px,' + cursorY + 'px)';
    (D.body || D.documentElement).appendChild(c);
    cursorEl = c;
    return c;
  }
  function moveCursorTo(x, y) {
    return new Promise(function (res) {
      var c;
      try { c = ensureCursor(); } catch (e) { res(); return; }
      c.style.opacity = '1';
      clearTimeout(fadeTimer);
      fadeTimer = setTimeout(function () { try { c.style.opacity = '0'; } catch (e) {} }, 2500);
      var done = false;
      function end() { if (!done) { done = true; c.removeEventListener('transitionend', onEnd); res(); } }
      function onEnd(e) { if (e.propertyName === 'transform') end(); }
      c.addEventListener('transitionend', onEnd);
      setTimeout(end, 420);
      cursorX = x; cursorY = y;
      // A frame between placing and moving lets the transition run on a new cursor.
      void c.offsetWidth;
      c.style.transform = 'translate(' + x + 'px,' + y + 'px)';
    });
  }
  async function humanMoveTo(x, y) {
    if (cursorX === null) { try { ensureCursor(); } catch (e) {} }
    var sx = cursorX === null ? x : cursorX, sy = cursorY === null ? y : cursorY;
    var dx = x - sx, dy = y - sy, dist = Math.sqrt(dx * dx + dy * dy);
    if (dist >= 8) {
      var off = Math.min(60, 0.18 * dist) * (Math.random() < 0.5 ? -1 : 1);
      var wx = Math.round(sx + dx * rand(0.4, 0.6) + (-dy / dist) * off);
      var wy = Math.round(sy + dy * rand(0.4, 0.6) + (dx / dist) * off);
      await moveCursorTo(wx, wy);
    }
    await moveCursorTo(x, y);
  }
  function ripple(x, y) {
    try {
      var r = D.createElement('div');
      r.__qovOverlay = true;
      r.style.cssText = 'position:fixed;left:' + (x - 13) + 'px;top:' + (y - 13) + 'px;width:26px;height:26px;' +
        'border-radius:50%;background:' + ACCENT + ';z-index:2147483646;pointer-events:none;opacity:0.7;' +
        'transform:scale(0.3);transition:transform 350ms ease-out, opacity 350ms ease-out;';
      (D.body || D.documentElement).appendChild(r);
      void r.offsetWidth;
      r.style.transform = 'scale(1.6)';
      r.style.opacity = '0';
      setTimeout(function () { try { r.remove(); } catch (e) {} }, 450);
    } catch (e) {}
  }
  function flash(el) {
    try {
      var before = getAttr.call(el, 'style');
      el.style.outline = '2px solid ' + ACCENT;
      el.style.outlineOffset = '2px';
      setTimeout(function () {
        try { if (before == null) el.removeAttribute('style'); else el.setAttribute('style', before); } catch (e) {}
      }, 600);
    } catch (e) {}
  }
  function centre(el) {
    var r = el.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), r: r };
  }
  function toMiddle(el, both) {
    try { el.scrollIntoView(both ? { block: 'center', inline: 'center' } : { block: 'center' }); } catch (e) {}
  }

  // ---- dialog substitutes
  var ownDialogs = null, dialogArm = null, unanswered = 0, dialogTimer = null, dialogNotes = [];
  function noteText(s) { return collapse(s).slice(0, 300); }
  function giveBackDialogs() {
    clearTimeout(dialogTimer); dialogTimer = null;
    unanswered = 0; dialogArm = null;
    if (!ownDialogs) return;
    for (var i = 0; i < DIALOG_KINDS.length; i++) {
      var k = DIALOG_KINDS[i];
      try { if (W[k] === ownDialogs.subs[k]) W[k] = ownDialogs.orig[k]; } catch (e) {}
    }
    ownDialogs = null;
  }
  function noteDialog(type, message, defaultText) {
    var arm = dialogArm;
    var accepted = type === 'alert' ? true : !!(arm && arm.accept);
    var note = { type: type, message: noteText(message), accepted: accepted, by: arm ? arm.by : '' };
    if (arm && arm.asked) note.asked = true;
    if (unanswered === 0) note.after = true;
    var answer;
    if (type === 'prompt') {
      var def = defaultText == null ? '' : String(defaultText);
      if (noteText(def)) note.defaultText = noteText(def);
      if (accepted) {
        answer = arm && typeof arm.text === 'string' ? arm.text : def;
        note.text = noteText(answer);
      } else answer = null;
    } else if (type === 'confirm') answer = accepted;
    if (dialogNotes.length < 20) dialogNotes.push(note);
    return answer;
  }
  function standInForDialogs(msg) {
    unanswered++;
    var d = typeof msg.dialog === 'string' ? msg.dialog : '';
    dialogArm = { by: String(msg.action), accept: d === 'accept', asked: d === 'accept' || d === 'dismiss',
      text: typeof msg.dialogText === 'string' ? msg.dialogText : null };
    if (!ownDialogs) {
      var saved = { orig: {}, subs: {} };
      saved.subs.alert = function (m) { noteDialog('alert', m); };
      saved.subs.confirm = function (m) { return noteDialog('confirm', m); };
      saved.subs.prompt = function (m, def) { return noteDialog('prompt', m, def); };
      for (var i = 0; i < DIALOG_KINDS.length; i++) {
        var k = DIALOG_KINDS[i];
        saved.orig[k] = W[k];
        try { W[k] = saved.subs[k]; } catch (e) {}
      }
      ownDialogs = saved;
    }
    clearTimeout(dialogTimer);
    dialogTimer = setTimeout(giveBackDialogs, DIALOG_CAP_MS);
  }
  function actionAnswered() {
    unanswered = Math.max(0, unanswered - 1);
    if (unanswered === 0 && ownDialogs) {
      clearTimeout(dialogTimer);
      dialogTimer = setTimeout(giveBackDialogs, DIALOG_GRACE_MS);
    }
  }
  function personActs(e) { if (e.isTrusted && ownDialogs) giveBackDialogs(); }
  W.addEventListener('pointerdown', personActs, true);
  W.addEventListener('keydown', personActs, true);

  // ---- acting
  function elFor(msg) {
    if (msg.index !== undefined && msg.index !== null && msg.index !== '') {
      var el = elementMap[msg.index];
      if (!el) return { error: 'No element at index ' + msg.index + '. Call read_page again.' };
      if (typeof msg.expect === 'string' && msg.expect &&
          (!el.isConnected || fingerprintOf(stateOf(el, Number(msg.index))) !== msg.expect))
        return { error: 'Stale: the element at index ' + msg.index +
          ' changed since it was chosen, so nothing was done. Read the page again.' };
      return { el: el, ref: '[' + msg.index + ']' };
    }
    var sel = typeof msg.selector === 'string' && msg.selector.trim() ? msg.selector : null;
    var lab = typeof msg.label === 'string' && msg.label.trim() ? msg.label.trim().toLowerCase() : null;
    if (sel) {
      var found = null;
      try { found = D.querySelector(sel); } catch (e) {}
      if (found && isVisible(found)) return { el: found, ref: lab ? '"' + msg.label + '"' : sel };
    }
    if (lab) {
      var all = D.querySelectorAll(INTERACTIVE_SELECTOR), contains = null;
      for (var i = 0; i < all.length; i++) {
        if (!isVisible(all[i])) continue;
        var l = label(all[i]).toLowerCase();
        if (l === lab) return { el: all[i], ref: '"' + msg.label + '"' };
        if (!contains && l.indexOf(lab) >= 0) contains = all[i];
      }
      if (contains) return { el: contains, ref: '"' + msg.label + '"' };
    }
    if (sel || lab)
      return { error: 'Nothing on this page matches ' + (sel ? '"' + sel + '"' : '') + (sel && lab ? ' or ' : '') +
        (lab ? 'the label "' + lab + '"' : '') + '. Call read_page and use an index.' };
    return { error: 'No element given. Call read_page and pass an index.' };
  }
  function humanOn(msg) { return msg.human === true && msg.speed !== 'instant'; }
  function pace(msg) { return msg.speed === 'slow' ? rand(90, 180) : rand(30, 95); }
  function fire(el, type) { el.dispatchEvent(new Event(type, { bubbles: true })); }
  function nativeSetValue(el, value) {
    var proto = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    var desc = Object.getOwnPropertyDescriptor(proto, 'value');
    if (desc && desc.set) desc.set.call(el, value); else el.value = value;
  }
  function mouseInit(x, y) {
    return { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, view: W };
  }
  function dispatchClickSequence(el, x, y) {
    var init = mouseInit(x, y);
    var P = typeof PointerEvent === 'function' ? PointerEvent : MouseEvent;
    el.dispatchEvent(new P('pointerdown', init));
    el.dispatchEvent(new MouseEvent('mousedown', init));
    el.dispatchEvent(new P('pointerup', init));
    el.dispatchEvent(new MouseEvent('mouseup', init));
    el.dispatchEvent(new MouseEvent('click', init));
    if (/^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName)) { try { el.focus(); } catch (e) {} }
    el.click();
  }
  function caretInto(el, all) {
    var sel = W.getSelection(), range = D.createRange();
    range.selectNodeContents(el);
    if (!all) range.collapse(false);
    sel.removeAllRanges();
    sel.addRange(range);
    return sleep(30);
  }
  async function setEditableText(el, text) {
    try { el.focus(); } catch (e) {}
    await caretInto(el, true);
    var typed = false;
    try { typed = text ? D.execCommand('insertText', false, text) : D.execCommand('delete', false); } catch (e) {}
    if (!typed) { el.textContent = text; fire(el, 'input'); }
  }
  function typeAtCaret(el, text) {
    var sel = W.getSelection();
    if (!sel.rangeCount || !el.contains(sel.getRangeAt(0).commonAncestorContainer)) {
      var range = D.createRange();
      range.selectNodeContents(el);
      range.collapse(false);
      sel.removeAllRanges();
      sel.addRange(range);
    }
    try { return D.execCommand('insertText', false, text); } catch (e) { return false; }
  }
  function bare(s) { return collapse(String(s).replace(/[\u200B-\u200F\u2060\uFEFF]/g, '')); }
  async function editableNote(el, text) {
    if (!el.isContentEditable) return '';
    await sleep(50);
    var now = bare(el.innerText || el.textContent || ''), want = bare(text);
    if (now === want) return '';
    if (!now) return ' The field is still empty: the page did not take the text.';
    var shown = now.length > 120 ? now.slice(0, 120) + '\u2026' : now;
    return ' The field now reads "' + shown + '", not the text given; check it with read_page before sending anything.';
  }
  function nameOf(el) { return label(el) || el.tagName.toLowerCase(); }
  function describe(el) { var l = label(el); return '<' + el.tagName.toLowerCase() + '>' + (l ? ' "' + l + '"' : ''); }

  async function click(msg) {
    var f = elFor(msg);
    if (f.error) return { ok: false, error: f.error };
    var el = f.el;
    toMiddle(el, true);
    var c = centre(el);
    if (humanOn(msg)) {
      var r = c.r;
      var x = Math.round(c.x + rand(-r.width / 4, r.width / 4)), y = Math.round(c.y + rand(-r.height / 4, r.height / 4));
      x = Math.min(Math.max(x, Math.ceil(r.left + 1)), Math.floor(r.right - 1));
      y = Math.min(Math.max(y, Math.ceil(r.top + 1)), Math.floor(r.bottom - 1));
      await humanMoveTo(x, y);
      await sleep(rand(120, 260));
      c = { x: x, y: y };
    } else {
      await moveCursorTo(c.x, c.y);
    }
    ripple(c.x, c.y);
    flash(el);
    el.click();
    return { ok: true, data: 'Clicked ' + f.ref + ' ' + nameOf(el) };
  }
  async function humanType(el, text, msg) {
    if (el.isContentEditable) {
      await caretInto(el, true);
      var chars = Array.from(text), head = chars.slice(0, HUMAN_CAP), browserTypes = true, sofar = '';
      for (var i = 0; i < head.length; i++) {
        var ch = head[i];
        el.dispatchEvent(new KeyboardEvent('keydown', { key: ch, bubbles: true, cancelable: true }));
        el.dispatchEvent(new KeyboardEvent('keypress', { key: ch, bubbles: true, cancelable: true }));
        sofar += ch;
        if (browserTypes) browserTypes = typeAtCaret(el, ch);
        if (!browserTypes) { el.textContent = sofar; fire(el, 'input'); }
        el.dispatchEvent(new KeyboardEvent('keyup', { key: ch, bubbles: true }));
        await sleep(pace(msg));
      }
      if (chars.length > HUMAN_CAP) {
        var rest = chars.slice(HUMAN_CAP).join('');
        if (!browserTypes || !typeAtCaret(el, rest)) { el.textContent = text; fire(el, 'input'); }
      }
      return;
    }
    for (var k = 0; k < text.length && k < HUMAN_CAP; k++) {
      var c = text[k];
      nativeSetValue(el, text.slice(0, k + 1));
      el.dispatchEvent(new KeyboardEvent('keydown', { key: c, bubbles: true, cancelable: true }));
      el.dispatchEvent(new KeyboardEvent('keypress', { key: c, bubbles: true, cancelable: true }));
      el.dispatchEvent(new InputEvent('beforeinput', { inputType: 'insertText', data: c, bubbles: true, cancelable: true }));
      el.dispatchEvent(new InputEvent('input', { inputType: 'insertText', data: c, bubbles: true }));
      el.dispatchEvent(new KeyboardEvent('keyup', { key: c, bubbles: true }));
      await sleep(pace(msg));
    }
    if (text.length > HUMAN_CAP) { nativeSetValue(el, text); fire(el, 'input'); }
    fire(el, 'change');
  }
  async function fill(msg) {
    var f = elFor(msg);
    if (f.error) return { ok: false, error: f.error };
    var el = f.el, text = msg.text == null ? '' : String(msg.text);
    var human = humanOn(msg);
    toMiddle(el, human);
    var c = centre(el);
    if (human) await humanMoveTo(c.x, c.y); else await moveCursorTo(c.x, c.y);
    flash(el);
    try { el.focus(); } catch (e) {}
    if (human) await humanType(el, text, msg);
    else if (el.isContentEditable) await setEditableText(el, text);
    else { nativeSetValue(el, text); fire(el, 'input'); fire(el, 'change'); }
    var note = await editableNote(el, text);
    return { ok: true, data: 'Filled ' + f.ref + ' with "' + text.slice(0, 60) + '"' + note };
  }
  var OPTION_SELECTOR = '[role=option],[role=menuitem],[role=menuitemradio],[role=menuitemcheckbox],li[role],[aria-selected]';
  function findOption(v) {
    var all = D.querySelectorAll(OPTION_SELECTOR), contains = null;
    for (var i = 0; i < all.length; i++) {
      if (!isVisible(all[i])) continue;
      var t = normal(all[i].innerText || all[i].textContent || '');
      if (t === v) return all[i];
      if (!contains && t.indexOf(v) >= 0) contains = all[i];
    }
    return contains;
  }
  async function selectOption(msg) {
    var f = elFor(msg);
    if (f.error) return { ok: false, error: f.error };
    var el = f.el, given = msg.value == null ? '' : String(msg.value), v = given.trim().toLowerCase();
    toMiddle(el, false);
    var c = centre(el);
    await moveCursorTo(c.x, c.y);
    flash(el);
    if (el.tagName === 'SELECT') {
      var opts = el.options, pick = null;
      for (var i = 0; i < opts.length && !pick; i++)
        if (String(opts[i].value).toLowerCase() === v || opts[i].text.trim().toLowerCase() === v) pick = opts[i];
      for (var j = 0; j < opts.length && !pick; j++) if (opts[j].text.toLowerCase().indexOf(v) >= 0) pick = opts[j];
      if (!pick) return { ok: false, error: 'No option matching "' + given + '".' };
      el.value = pick.value;
      fire(el, 'input'); fire(el, 'change');
      return { ok: true, data: 'Selected "' + pick.text.trim() + '"' };
    }
    dispatchClickSequence(el, c.x, c.y);
    await sleep(240);
    var opt = findOption(v);
    if (!opt) {
      var box = (el.tagName === 'INPUT' || el.isContentEditable) ? el :
        el.querySelector('input,textarea,[contenteditable=true],[contenteditable=""]');
      if (box) {
        try { box.focus(); } catch (e) {}
        if (box.isContentEditable) await setEditableText(box, given); else { nativeSetValue(box, given); fire(box, 'input'); }
      }
      await sleep(300);
      opt = findOption(v);
    }
    if (!opt) {
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', keyCode: 27, which: 27,
        bubbles: true, cancelable: true }));
      return { ok: false, error: 'Opened the dropdown but found no option matching "' + given +
        '". Try: click the dropdown, read_page, then click the option by its index.' };
    }
    toMiddle(opt, false);
    var oc = centre(opt);
    await moveCursorTo(oc.x, oc.y);
    flash(opt);
    var shown = collapse(opt.innerText || opt.textContent || '');
    dispatchClickSequence(opt, oc.x, oc.y);
    return { ok: true, data: 'Selected "' + (shown || given) + '" from the dropdown.' };
  }
  function scroll(msg) {
    var step = Math.round(W.innerHeight * 0.85), d = msg.direction;
    if (d === 'up') W.scrollBy({ top: -step, behavior: 'smooth' });
    else if (d === 'top') W.scrollTo({ top: 0, behavior: 'smooth' });
    else if (d === 'bottom') W.scrollTo({ top: D.body ? D.body.scrollHeight : 0, behavior: 'smooth' });
    else W.scrollBy({ top: step, behavior: 'smooth' });
    return { ok: true, data: 'Scrolled ' + d + '.' };
  }
  function keyEvent(type, key, def) {
    var e = new KeyboardEvent(type, { key: key, code: def.code, bubbles: true, cancelable: true });
    try {
      Object.defineProperty(e, 'keyCode', { get: function () { return def.keyCode; } });
      Object.defineProperty(e, 'which', { get: function () { return def.keyCode; } });
    } catch (x) {}
    return e;
  }
  function pressKey(msg) {
    if ((typeof msg.selector === 'string' && msg.selector.trim()) || (typeof msg.label === 'string' && msg.label.trim())) {
      var f = elFor({ selector: msg.selector, label: msg.label });
      if (f.el) { try { f.el.focus(); } catch (e) {} }
    }
    var key = String(msg.key), def = Object.prototype.hasOwnProperty.call(KEY_DEFS, key) ? KEY_DEFS[key] : null;
    if (!def) return { ok: false, error: 'Unsupported key: ' + key + '.' };
    var target = D.activeElement || D.body;
    if (!target) return { ok: false, error: 'No focusable element on this page.' };
    var go = target.dispatchEvent(keyEvent('keydown', key, def));
    target.dispatchEvent(keyEvent('keypress', key, def));
    target.dispatchEvent(keyEvent('keyup', key, def));
    if (go) {
      if (key === 'Enter' && target.tagName === 'INPUT' && target.form) {
        if (typeof target.form.requestSubmit === 'function') target.form.requestSubmit(); else target.form.submit();
      } else if (key === 'Backspace' && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA')) {
        try {
          var s = target.selectionStart, e = target.selectionEnd;
          if (typeof s === 'number' && typeof e === 'number') {
            var val = String(target.value), from = s === e ? Math.max(0, s - 1) : s;
            nativeSetValue(target, val.slice(0, from) + val.slice(e));
            target.setSelectionRange(from, from);
            fire(target, 'input');
          }
        } catch (x) {}
      }
    }
    return { ok: true, data: 'Pressed ' + key + ' on <' + target.tagName.toLowerCase() + '>.' };
  }
  function acceptsFile(input, name, type) {
    var tokens = attr(input, 'accept').split(',').map(function (t) { return t.trim().toLowerCase(); })
      .filter(function (t) { return t; });
    if (!tokens.length) return true;
    var mt = String(type || '').split(';')[0].trim().toLowerCase(), lname = String(name || '').toLowerCase();
    for (var i = 0; i < tokens.length; i++) {
      var t = tokens[i];
      if (t === '*' || t === '*/*') return true;
      if (t.charAt(0) === '.') { if (lname.slice(-t.length) === t) return true; }
      else if (t.slice(-2) === '/*') { if (mt.indexOf(t.slice(0, -1)) === 0) return true; }
      else if (t === mt) return true;
    }
    return false;
  }
  function isFileInput(el) { return !!el && el.tagName === 'INPUT' && String(el.type).toLowerCase() === 'file'; }
  function fileInputsIn(root) { return Array.prototype.slice.call(root.querySelectorAll('input[type=file i]')); }
  function best(list, name, type) {
    for (var i = 0; i < list.length; i++) if (acceptsFile(list[i], name, type)) return list[i];
    return list[0] || null;
  }
  var OPENERS = 'button,label,a[href],[role=button],input[type=button],input[type=submit],input[type=image]';
  function claimedInBox(input, box) {
    var branch = input;
    while (branch && branch.parentElement !== box) branch = branch.parentElement;
    if (!branch || branch === input) return false;
    return branch.matches(OPENERS) || !!branch.querySelector(OPENERS);
  }
  function findFileInput(index, name, type) {
    var el = index !== undefined && index !== null && index !== '' ? elementMap[index] : null;
    if (el) {
      if (isFileInput(el)) return el;
      var inside = best(fileInputsIn(el), name, type);
      if (inside) return inside;
      var named = null;
      try {
        if (isFileInput(el.control)) named = el.control;
        if (!named && has(el, 'for')) { var t = D.getElementById(attr(el, 'for')); if (isFileInput(t)) named = t; }
        var around = el.closest('label');
        if (!named && around && has(around, 'for')) { var u = D.getElementById(attr(around, 'for')); if (isFileInput(u)) named = u; }
        if (!named && around && isFileInput(around.control)) named = around.control;
      } catch (e) {}
      if (named) return named;
      var stop = (el.closest && el.closest('form')) || D.body;
      for (var box = el.parentElement; box; box = box.parentElement) {
        var held = fileInputsIn(box);
        if (held.length) {
          if (held.length === 1 && acceptsFile(held[0], name, type) &&
              (box === el.parentElement || !claimedInBox(held[0], box)))
            return held[0];
          break;
        }
        if (box === stop) break;
      }
      var form = el.closest && el.closest('form');
      if (form) { var fb = best(fileInputsIn(form), name, type); if (fb) return fb; }
      var all = fileInputsIn(D);
      for (var i = 0; i < all.length; i++)
        if (el.compareDocumentPosition(all[i]) & Node.DOCUMENT_POSITION_FOLLOWING) return all[i];
    }
    var every = fileInputsIn(D);
    if (every.length === 1) return every[0];
    var visible = every.filter(isVisible);
    var bv = best(visible, name, type);
    if (bv) return bv;
    for (var k = every.length - 1; k >= 0; k--) if (acceptsFile(every[k], name, type)) return every[k];
    return every.length ? every[every.length - 1] : null;
  }
  function fileInputWords(input) {
    var id = collapse(attr(input, 'name') || input.id || attr(input, 'aria-label')).slice(0, 60);
    var acc = collapse(attr(input, 'accept')).slice(0, 60);
    return 'the file input' + (id ? ' "' + id + '"' : '') + (acc ? ' (accept ' + acc + ')' : '');
  }
  function setFile(msg) {
    var name = msg.name ? String(msg.name) : 'upload';
    var type = msg.mediaType ? String(msg.mediaType) : 'application/octet-stream';
    var input = findFileInput(msg.index, name, type);
    if (!input)
      return { ok: false, error: 'No file input found on this page. If there is an upload button, click it first, then try again.' };
    var size;
    try {
      var bin = atob(String(msg.data || ''));
      var bytes = new Uint8Array(bin.length);
      for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      size = bytes.length;
      var dt = new DataTransfer();
      dt.items.add(new File([bytes], name, { type: type }));
      input.files = dt.files;
      try { input.focus(); } catch (e) {}
      fire(input, 'input'); fire(input, 'change');
      flash(input);
    } catch (e) {
      return { ok: false, error: 'Could not attach the file: ' + errText(e) };
    }
    return { ok: true, data: 'Attached "' + name + '" (' + Math.round(size / 1024) + ' KB) to ' + fileInputWords(input) + '.' };
  }
  function coord(v) { var n = Number(v); return isNaN(n) || typeof v === 'boolean' || v === null ? 0 : Math.round(n); }
  async function moveMouse(msg) {
    var x = coord(msg.x), y = coord(msg.y);
    await moveCursorTo(x, y);
    var at = D.elementFromPoint(x, y);
    var text = 'Moved the pointer to (' + x + ', ' + y + ').';
    if (at && at !== D.documentElement && at !== D.body && !isOwnOverlay(at)) text += ' Hovering ' + describe(at) + '.';
    return { ok: true, data: text };
  }
  async function clickAt(msg) {
    var x = coord(msg.x), y = coord(msg.y), ax = x, ay = y;
    if (humanOn(msg)) {
      ax = Math.round(x + rand(-3, 3)); ay = Math.round(y + rand(-3, 3));
      await humanMoveTo(ax, ay);
      await sleep(rand(120, 260));
    } else {
      await moveCursorTo(x, y);
    }
    ripple(ax, ay);
    var el = D.elementFromPoint(ax, ay);
    if (!el) return { ok: false, error: 'Nothing clickable at (' + x + ', ' + y + ').' };
    dispatchClickSequence(el, ax, ay);
    return { ok: true, data: 'Clicked ' + describe(el) + ' at (' + ax + ', ' + ay + ').' };
  }

  var ACTIONS = {
    read_page: function () { return { ok: true, data: buildSnapshot() }; },
    observe: function () { return { ok: true, data: observe() }; },
    settle: function () { return settle().then(function (d) { return { ok: true, data: d }; }); },
    waitFor: function (m) { return { ok: true, data: checkWaitFor(m) }; },
    find_text: findText,
    read_selection: function () { return { ok: true, data: readSelection() }; },
    page_metrics: function () { return { ok: true, data: metrics() }; },
    element_boxes: function () { return { ok: true, data: elementBoxes() }; },
    click: click, fill: fill, select_option: selectOption, scroll: scroll, press_key: pressKey, set_file: setFile,
    move_mouse: moveMouse, click_at: clickAt
  };

  chrome.runtime.onMessage.addListener(function (msg, sender, sendResponse) {
    msg = msg && typeof msg === 'object' ? msg : {};
    var name = msg.action;
    var acting = LOOKS.indexOf(name) < 0;
    var sent = false;
    function reply(resp) {
      if (sent) return;
      sent = true;
      if (msg.takeDialogs === true && dialogNotes.length && resp && typeof resp === 'object') {
        resp.dialogs = dialogNotes;
        dialogNotes = [];
      }
      sendResponse(resp);
      if (acting) actionAnswered();
    }
    function failed(e) { reply({ ok: false, error: errText(e) }); }
    if (acting) {
      leaving = false;
      standInForDialogs(msg);
    }
    try {
      var run = Object.prototype.hasOwnProperty.call(ACTIONS, name) ? ACTIONS[name] : null;
      if (!run) { reply({ ok: false, error: 'Unknown action: ' + name }); return true; }
      var out = run(msg);
      if (out && typeof out.then === 'function') out.then(reply, failed); else reply(out);
    } catch (e) { failed(e); }
    return true;
  });
})();
