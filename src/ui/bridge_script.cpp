// The page side of the bridge. It runs at document start in the top frame, before any page script,
// so it captures the message channel before the page could replace it, and it defines
// `window.nodeHost` as a frozen, non-writable property.

#include "ui/detail/application_impl.hpp"

namespace node::ui {

const char* const bridge_script = R"JS((function () {
  'use strict';
  if (window.nodeHost) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.nodeHost;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var listeners = new Map();
  // Events that came before anybody listened to their name, oldest first; the first listener of
  // a name receives its own in order. Bounded, so an event nobody ever listens to cannot pile up.
  var early = [];
  var maxEarly = 512;
  // Names somebody has listened to: once a page has stopped listening, it wants no replay.
  var heard = new Set();

  // Commands: the host answers every call as text, "json:" and the reply's JSON or "error:" and
  // the error text (see the host's side for why); a failure always rejects with a string.
  function answer(e) {
    var text = (e && typeof e.message === 'string') ? e.message : String(e);
    if (text.indexOf('json:') === 0) return JSON.parse(text.slice(5));
    throw text.indexOf('error:') === 0 ? text.slice(6) : text;
  }

  function invoke(cmd, args) {
    if (typeof cmd !== 'string' || cmd === '') return Promise.reject('command name must be a text');
    if (args === undefined || args === null) args = {};
    if (typeof args !== 'object' || Array.isArray(args)) return Promise.reject('command arguments must be an object');
    var text;
    try { text = JSON.stringify(args); } catch (e) { return Promise.reject(String(e && e.message || e)); }
    return post({ cmd: cmd, args: text }).then(function () {
      throw 'invalid reply from the host';
    }, answer);
  }

  // Events: listen gives back the function that stops listening. A handler receives the payload
  // and, beside it, the time the node emitted the event (milliseconds since the Unix epoch).
  function listen(name, handler) {
    if (typeof name !== 'string' || typeof handler !== 'function') throw new TypeError('listen(name, handler)');
    var set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    var entry = { handler: handler };
    set.add(entry);
    heard.add(name);
    var waiting = early.filter(function (e) { return e.name === name; });
    if (waiting.length > 0) {
      early = early.filter(function (e) { return e.name !== name; });
      // After listen() has returned, like any later event.
      Promise.resolve().then(function () {
        waiting.forEach(function (e) { call(entry, e.value, e.emittedAt); });
      });
    }
    return function unlisten() {
      set.delete(entry);
      if (set.size === 0 && listeners.get(name) === set) listeners.delete(name);
    };
  }

  function call(entry, value, emittedAt) {
    try { entry.handler(value, emittedAt); } catch (e) { console.error(e); }
  }

  function deliver(name, payload, emittedAt) {
    var value;
    try { value = JSON.parse(payload); } catch (e) { return; }
    var set = listeners.get(name);
    if (!set) {
      if (!heard.has(name)) {
        if (early.length >= maxEarly) early.shift();
        early.push({ name: name, value: value, emittedAt: emittedAt });
      }
      return;
    }
    Array.from(set).forEach(function (entry) { call(entry, value, emittedAt); });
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

  // Tells the host that this document can take events; until then it keeps them.
  post({ cmd: 'shell:ready', args: '{}' }).catch(function () {});
})();
)JS";

}  // namespace node::ui
