// The page's bridge to the shell, injected before the page's own scripts run: the frozen global
// kivoBridge with invoke, listen and getVersion. Calls go to the shell as one JSON text each;
// answers and events come back, in the order the shell produced them, through
// __kivoBridgeDeliver. The token is new for every load of the page, so an answer meant for an
// earlier load is ignored.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.kivo;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const random = new Uint32Array(4);
  window.crypto.getRandomValues(random);
  const token = Array.from(random, (n) => n.toString(16).padStart(8, '0')).join('');
  const calls = new Map();
  const handlers = new Map();
  let lastCall = 0;
  let lastHandler = 0;

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const call = ++lastCall;
      let text;
      try {
        text = stringify({ token, call, cmd: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        reject(String(error));
        return;
      }
      calls.set(call, { resolve, reject });
      post(text);
    });
  }

  function listen(event, handler) {
    const id = ++lastHandler;
    handlers.set(id, handler);
    return invoke('plugin:event|listen', { event, handler: id }).then(
      () => () => {
        handlers.delete(id);
        return invoke('plugin:event|unlisten', { event, eventId: id });
      },
      (error) => {
        handlers.delete(id);
        throw error;
      });
  }

  function getVersion() {
    return invoke('plugin:app|version');
  }

  function deliver(message) {
    if (!message || message.token !== token) return;
    if (message.kind === 'reply') {
      const pending = calls.get(message.call);
      if (!pending) return;
      calls.delete(message.call);
      if (message.ok) pending.resolve(message.value);
      else pending.reject(message.error);
    } else if (message.kind === 'event') {
      const handler = handlers.get(message.handler);
      if (!handler) return;
      try {
        handler({ event: message.event, id: message.handler, payload: message.payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__kivoBridgeDeliver', { value: deliver });
  Object.defineProperty(window, 'kivoBridge', {
    value: Object.freeze({ invoke, listen, getVersion }),
    enumerable: true,
  });
})();
