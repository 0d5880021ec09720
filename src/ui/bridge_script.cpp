// The page side of the bridge. It runs at document start in the top frame, before any page script,
// so it captures the message channel before the page could replace it, and it defines
// `window.nodeHost` as a frozen, non-writable property.

#include "ui/application_impl.hpp"

namespace node::ui {

const char* const bridge_script = R"JS((function () {
  'use strict';
  if (window.nodeHost) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.nodeHost;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var listeners = new Map();

  // Commands: the reply is JSON text or an error text; a failure always rejects with a string.
  function invoke(cmd, args) {
    if (typeof cmd !== 'string' || cmd === '') return Promise.reject('command name must be a text');
    if (args === undefined || args === null) args = {};
    if (typeof args !== 'object' || Array.isArray(args)) return Promise.reject('command arguments must be an object');
    var text;
    try { text = JSON.stringify(args); } catch (e) { return Promise.reject(String(e && e.message || e)); }
    return post({ cmd: cmd, args: text }).then(function (r) {
      if (r && r.ok === true) return JSON.parse(r.json);
      throw (r && typeof r.error === 'string') ? r.error : 'invalid reply from the host';
    }, function (e) {
      throw String(e && e.message || e);
    });
  }

  // Events: listen gives back the function that stops listening.
  function listen(name, handler) {
    if (typeof name !== 'string' || typeof handler !== 'function') throw new TypeError('listen(name, handler)');
    var set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    var entry = { handler: handler };
    set.add(entry);
    return function unlisten() {
      set.delete(entry);
      if (set.size === 0 && listeners.get(name) === set) listeners.delete(name);
    };
  }

  function deliver(name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    var value;
    try { value = JSON.parse(payload); } catch (e) { return; }
    Array.from(set).forEach(function (entry) {
      try { entry.handler(value); } catch (e) { console.error(e); }
    });
  }

  Object.defineProperty(window, '__nodeHostDeliver', { value: deliver });
  Object.defineProperty(window, 'nodeHost', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      openUrl: function (url) { return invoke('shell:open_url', { url: url }); },
      autostart: Object.freeze({
        isEnabled: function () { return invoke('shell:autostart_is_enabled'); },
        enable: function () { return invoke('shell:autostart_enable'); },
        disable: function () { return invoke('shell:autostart_disable'); }
      })
    })
  });
})();
)JS";

}  // namespace node::ui
