#include "shell/ui_shim.hpp"

namespace cvn::shell {

const std::string& ui_shim_script() {
  static const std::string script = R"SHIM((function () {
  'use strict';
  var W = window;
  var bridge = W.__cvn;
  if (!bridge || typeof bridge.invoke !== 'function' || typeof bridge.listen !== 'function') {
    console.error('[ui-shim] the desktop bridge is missing; the page API is not defined');
    return;
  }
  var invoke = bridge.invoke, listenRaw = bridge.listen;

  function report(what) {
    return function (err) { console.error('[ui-shim] ' + what + ' failed:', err); };
  }

  // One wrapper for every subscription: returns at once a function that
  // unsubscribes, also before listen has completed.
  function subscribe(event, cb) {
    var done = false, unlisten = null;
    Promise.resolve(listenRaw(event, function (e) { if (!done) cb(e ? e.payload : undefined); })).then(function (u) {
      if (done) { try { u(); } catch (err) { report('unlisten')(err); } } else { unlisten = u; }
    }, report('listen ' + event));
    return function () {
      if (done) return;
      done = true;
      if (unlisten) { try { unlisten(); } catch (err) { report('unlisten')(err); } unlisten = null; }
    };
  }

  function ListenerSet() { this.list = []; }
  ListenerSet.prototype.add = function (f) { if (typeof f === 'function' && this.list.indexOf(f) < 0) this.list.push(f); };
  ListenerSet.prototype.remove = function (f) { var i = this.list.indexOf(f); if (i >= 0) this.list.splice(i, 1); };
  ListenerSet.prototype.has = function (f) { return this.list.indexOf(f) >= 0; };
  ListenerSet.prototype.call = function (args) {
    this.list.slice().forEach(function (f) {
      try { f.apply(null, args); } catch (err) { console.error('[ui-shim] listener failed:', err); }
    });
  };
  ListenerSet.prototype.face = function () {
    var self = this;
    return {
      addListener: function (f) { self.add(f); },
      removeListener: function (f) { self.remove(f); },
      hasListener: function (f) { return self.has(f); }
    };
  };

  // With a callback: nothing is returned and the callback gets the answer
  // (or nothing); without one: the command's promise.
  function settle(promise, cb, passValue, what) {
    if (typeof cb !== 'function') return promise;
    promise.then(function (v) { if (passValue) cb(v); else cb(); }, report(what));
    return undefined;
  }

  // ---- chrome.storage
  var QUOTA_BYTES = 10485760;
  function storageArea(area) {
    return {
      QUOTA_BYTES: QUOTA_BYTES,
      get: function (keys, cb) {
        if (typeof keys === 'function') { cb = keys; keys = null; }
        if (keys === undefined) keys = null;
        return settle(invoke('storage_get', { area: area, keys: keys }), cb, true, 'storage get');
      },
      set: function (items, cb) {
        return settle(invoke('storage_set', { area: area, items: items }), cb, false, 'storage set');
      },
      remove: function (keys, cb) {
        if (!Array.isArray(keys)) keys = [keys];
        return settle(invoke('storage_remove', { area: area, keys: keys }), cb, false, 'storage remove');
      },
      clear: function (cb) {
        return settle(invoke('storage_clear', { area: area }), cb, false, 'storage clear');
      }
    };
  }
  var localArea = storageArea('local');
  var storageChanged = new ListenerSet();
  subscribe('storage-changed', function (p) {
    p = p || {};
    storageChanged.call([p.changes || {}, p.area || 'local']);
  });

  // ---- chrome.runtime
  var runtime = {
    id: 'corvane-os-desktop',
    lastError: null,
    getManifest: function () { return { version: '1.0.0', name: 'Corvane' }; },
    getURL: function (path) { return path == null ? '' : String(path); },
    sendMessage: function () { return Promise.resolve(); },
    onMessage: new ListenerSet().face(),
    openOptionsPage: function (cb) {
      invoke('open_options', {}).then(function () { if (typeof cb === 'function') cb(); }, report('open options'));
    },
    connect: function (info) {
      var name = info && info.name != null ? String(info.name) : '';
      var portId = 'p_' + Math.random().toString(36).slice(2) + Date.now().toString(36);
      var messages = new ListenerSet();
      invoke('port_connect', { portId: portId, name: name }).catch(report('port connect'));
      var unsubscribe = subscribe('port-incoming', function (p) {
        if (p && p.portId === portId) messages.call([p.message]);
      });
      return {
        name: name,
        postMessage: function (message) {
          invoke('port_post', { portId: portId, message: message }).catch(report('port post'));
        },
        disconnect: function () {
          unsubscribe();
          invoke('port_disconnect', { portId: portId }).catch(report('port disconnect'));
        },
        onMessage: messages.face(),
        onDisconnect: new ListenerSet().face()
      };
    }
  };

  // ---- chrome.identity
  var identity = {
    getRedirectURL: function () { return 'http://localhost:8765/pellway/oauth2'; },
    launchWebAuthFlow: function (options, cb) {
      var o = options || {};
      var p = invoke('identity_launch', {
        url: o.url,
        interactive: o.interactive !== false,
        redirectUri: o.redirectUri || null
      }).then(function (answer) {
        return answer || { url: null, error: 'Sign-in failed.' };
      }, function (err) {
        return { url: null, error: String(err) };
      });
      return p.then(function (answer) {
        runtime.lastError = answer.error ? { message: answer.error } : null;
        try {
          if (typeof cb === 'function') cb(answer.url == null ? undefined : answer.url);
        } finally {
          runtime.lastError = null;
        }
        return answer.url == null ? undefined : answer.url;
      });
    }
  };

  var chrome = W.chrome || {};
  chrome.storage = {
    local: localArea,
    sync: localArea,
    session: storageArea('session'),
    onChanged: storageChanged.face()
  };
  chrome.runtime = runtime;
  chrome.identity = identity;
  W.chrome = chrome;

  // ---- corvaneOS
  function snake(name) { return name.replace(/[A-Z]/g, function (c) { return '_' + c.toLowerCase(); }); }
  function text(v) { return v == null ? '' : String(v); }
  function given(v) { return v === undefined ? null : v; }

  // Operation name -> its parameters; "$" marks a text parameter.
  var byRule = {
    cloudWorkspace: '', cloudMissions: '', cloudMissionAct: 'kind id verb', cloudVoiceAction: 'body',
    cloudChat: 'action args', cloudPlugins: 'action args', pluginCall: 'action args', cloudChatSendFile: 'args',
    cloudChatFile: 'args', cloudChatSaveFile: 'args', chatFocus: 'chat', cloudMeetingCreate: 'title',
    callSend: 'frame', callIceServers: '', remoteCall: 'deviceId verb body', meetCall: 'meetingId verb body',
    meetOpen: 'meetingId', meetClose: '', meetSend: 'frame', cloudDeviceRename: 'deviceId displayName',
    cloudDeviceForget: 'deviceId',
    shareCreate: 'path label', shareRemove: 'shareId', shareList: '', shareListDrives: '',
    shareMount: 'shareId label host letter', shareUnmount: 'shareId', shareInstallDrive: '',
    settingsHealth: '', cliAgentsList: '', cliAgentsRefresh: '', cliAgentInstall: 'id',
    cliAgentTerminal: 'id action', cliAgentSignIn: 'id action text', cliAgentUpdate: 'id',
    studioExportImage: '$dataUrl $suggestedName', studioSaveFile: '$dataBase64 $suggestedName $kind',
    studioOpen: '', studioAssetImport: '$kind', studioAssetImportPath: '$kind $path',
    studioAssetImportBytes: '$kind $fileName $dataBase64', studioReadImageFile: '$path', studioAssetDelete: 'ids',
    studioAssetSaveAudio: '$dataBase64 $ext $label', studioExportCancel: '$jobId', studioTranscribeStatus: '',
    studioTranscribeModelDownload: '$model', studioTranscribe: '$assetId $ext spans $model $language',
    studioTranscribeCancel: '$jobId', studioSpeechStatus: '', studioSpeechModelDownload: '$profile',
    studioSpeechTranscribe: '$assetId $ext spans $profile threads',
    studioSpeechLiveOpen: '$sessionId $profile threads', studioSpeechLivePush: '$sessionId $pcm',
    studioComposeBegin: 'width height fps frames', studioComposeFrame: '$jobId index $pngBase64',
    studioComposeCancel: '$jobId', studioHyperframesEnsure: '$projectId $resolution',
    studioHyperframesRead: '$projectId $file', studioHyperframesWrite: '$projectId $file $html',
    studioHyperframesCheck: '$projectId', studioHyperframesCancel: '$jobId',
    avatarLiveAudio: '$sessionId $audio', avatarLiveText: '$sessionId $text', avatarLiveStop: '$sessionId',
    speechLocalStatus: '', speechLocalRefresh: '', speechLocalDownload: '$modelId', speechLocalDelete: '$modelId',
    speechLocalCancel: ''
  };
  var os = { platform: 'desktop', hasTabs: true, hasWindows: true, hasDownloads: true };
  Object.keys(byRule).forEach(function (op) {
    var params = byRule[op] ? byRule[op].split(' ') : [];
    var command = snake(op);
    os[op] = function () {
      var args = {}, values = arguments;
      params.forEach(function (p, i) {
        if (p.charAt(0) === '$') args[p.slice(1)] = text(values[i]);
        else args[p] = given(values[i]);
      });
      return invoke(command, args);
    };
  });

  // The same rule with a small change of their own.
  os.shareSetMode = function (shareId, writable) {
    return invoke('share_set_mode', { shareId: given(shareId), writable: !!writable });
  };
  os.cliAgentsUpdates = function (force) {
    return invoke('cli_agents_updates', { force: force === undefined || force === null ? null : !!force });
  };
  os.studioImageProcess = function (dataUrl, ops, opts) {
    var o = opts || {};
    return invoke('studio_image_process', {
      dataUrl: text(dataUrl), ops: given(ops), previewMax: given(o.previewMax), histogram: given(o.histogram),
      format: given(o.format), quality: given(o.quality), matte: given(o.matte)
    });
  };
  os.studioHyperframesRender = function (projectId, opts) {
    var o = opts || {};
    return invoke('studio_hyperframes_render', {
      projectId: text(projectId), composition: given(o.composition), quality: given(o.quality), name: given(o.name)
    });
  };
  os.speechLocalSynthesize = function (body) {
    return invoke('speech_local_synthesize', { body: body == null ? {} : body });
  };

  // Operations that depart from the rule.
  function tabId(id) { return { tabId: given(id) }; }
  os.openCloud = function (path) {
    var url = 'pw://localhost/go?path=' + encodeURIComponent(path ? String(path) : '/app');
    return invoke('tabs_create', { url: url, active: true });
  };
  os.openExternal = function (url) {
    if (url == null) return undefined;
    return invoke('open_external', { url: String(url) });
  };
  os.newTab = function (url) { return invoke('tabs_create', { url: url || null, active: true }); };
  os.switchTab = function (id) { return invoke('tabs_switch', tabId(id)); };
  os.closeTab = function (id) { return invoke('tabs_remove', tabId(id)); };
  os.navigate = function (id, url) { return invoke('tabs_navigate', { tabId: given(id), url: url }); };
  os.back = function (id) { return invoke('tabs_back', tabId(id)); };
  os.forward = function (id) { return invoke('tabs_forward', tabId(id)); };
  os.reload = function (id) { return invoke('tabs_reload', tabId(id)); };
  os.stop = function (id) { return invoke('tabs_stop', tabId(id)); };
  os.find = function (id, t, opts) { return invoke('tabs_find', { tabId: given(id), text: t, opts: opts || {} }); };
  os.stopFind = function (id) { return invoke('tabs_find_stop', tabId(id)); };
  os.reportViewport = function (rect) {
    var r = rect || {};
    return invoke('shell_viewport', { browser: given(r.browser), sidebar: given(r.sidebar), head: given(r.head) });
  };
  os.reportSidebarWidth = function () {};
  os.ready = function () { return invoke('shell_ready', {}); };
  os.openOptions = function () { return invoke('open_options', {}); };
  os.openAppMenu = function () { return invoke('shell_open_app_menu', {}); };
  os.queryHistory = function (q) { return invoke('history_query', { q: q || '' }); };
  os.listBookmarks = function () { return invoke('bookmark_list', {}); };
  os.addBookmark = function (b) {
    var bm = b || {};
    return invoke('bookmark_add', { url: bm.url, title: bm.title || bm.url });
  };
  os.removeBookmark = function (url) { return invoke('bookmark_remove', { url: url }); };
  os.openDownload = function (path, reveal) { return invoke('download_open', { path: path, reveal: !!reveal }); };
  os.studioPanelExpand = function (mode) { return invoke('studio_panel_expand', { mode: mode || 'docked' }); };
  os.studioAssetSaveVideo = function (dataBase64, ext, name) {
    return invoke('studio_asset_save_video', { dataBase64: text(dataBase64), ext: text(ext), name: name || 'Screen Recording' });
  };
  os.studioExportVideo = function (projectJson, overlays, suggestedName, destination, captions) {
    return invoke('studio_export_video', {
      projectJson: text(projectJson), overlays: overlays || [], suggestedName: text(suggestedName),
      destination: destination || 'ask', captions: captions == null ? null : captions
    });
  };
  os.studioExportDir = function () { return invoke('studio_export_dir_get', {}); };
  os.studioExportDirChoose = function () { return invoke('studio_export_dir_set', {}); };
  os.studioSpeechLiveClose = function (sessionId, flush) {
    return invoke('studio_speech_live_close', { sessionId: text(sessionId), flush: flush !== false });
  };
  os.studioSaveSubtitles = function (t, suggestedName, format, destination) {
    return invoke('studio_save_subtitles', {
      text: text(t), suggestedName: text(suggestedName), format: text(format), destination: destination || 'ask'
    });
  };
  os.studioComposeFinish = function (jobId, name, quality) {
    return invoke('studio_compose_finish', { jobId: text(jobId), name: name || 'Composition', quality: quality || 'standard' });
  };
  os.avatarLiveStart = function (options) {
    var o = options || {};
    return invoke('avatar_live_start', { agent: text(o.agent), voice: o.voice || 'Zephyr' });
  };

  // Event subscriptions.
  function onEvent(event, unchanged) {
    return function (cb) {
      return subscribe(event, function (p) { cb(unchanged ? p : (p == null ? {} : p)); });
    };
  }
  os.onTabState = onEvent('tabs-state', true);
  os.onDownload = onEvent('download-event', true);
  os.onCommand = onEvent('app-command', true);
  os.onTheme = onEvent('app-theme', true);
  os.onBookmarks = function (cb) { return subscribe('bookmarks-changed', function (p) { cb(p ? p.list : undefined); }); };
  var plainEvents = {
    onCliAgentInstall: 'cli-agent-install', onCliAgentSignIn: 'cli-agent-signin',
    onCliAgentUpdates: 'cli-agent-updates', onStudioSpeechLive: 'studio-speech-live',
    onStudioTranscribe: 'studio-transcribe-progress', onSpeechLocal: 'local-speech',
    onStudioExport: 'studio-export-progress', onStudioHyperframes: 'studio-hyperframes-progress',
    onAvatarLive: 'avatar-live-event'
  };
  Object.keys(plainEvents).forEach(function (op) { os[op] = onEvent(plainEvents[op], false); });
  W.corvaneOS = os;

  // ---- outside links go to the person's browser
  function isWebAddress(v) { return typeof v === 'string' && /^https?:\/\//i.test(v); }
  var originalOpen = W.open;
  W.open = function (url) {
    if (isWebAddress(url)) {
      invoke('open_external', { url: url }).catch(report('open external'));
      return null;
    }
    return originalOpen.apply(W, arguments);
  };
  document.addEventListener('click', function (e) {
    var node = e.target;
    while (node && !(node.nodeType === 1 && node.tagName === 'A')) node = node.parentNode;
    if (!node || String(node.getAttribute('target')).toLowerCase() !== '_blank') return;
    var href = node.href;
    if (!isWebAddress(href)) return;
    e.preventDefault();
    invoke('open_external', { url: href }).catch(report('open external'));
  }, true);

  // ---- announce the page once its own scripts have put their listeners in place
  function announce() { invoke('bus_subscribe', {}).catch(report('bus subscribe')); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', announce, { once: true });
  else announce();
})();
)SHIM";
  return script;
}

}  // namespace cvn::shell
