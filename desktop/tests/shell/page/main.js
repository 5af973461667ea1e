// A small page for the shell's process-level tests: every button makes one bridge call and every
// outcome is written into a paragraph that the tests read through the accessibility tree.
(() => {
  'use strict';
  const bridge = window.kivoBridge;
  const show = (id, text) => { document.getElementById(id).textContent = `${id}: ${text}`; };
  const counters = { ready: 0, states: 0 };
  let unexpectedViolations = 0;
  let expectViolation = false;
  // Ids handed out by engine_send, and results that came before their id: the engine can answer
  // before the shell's answer to engine_send reaches the page. Every result must be claimed by an
  // id the shell handed out.
  const knownIds = new Set();
  const unclaimed = new Set();
  const showOrder = () => {
    document.getElementById('order').textContent = unclaimed.size === 0
      ? 'order: ok' : `order: result ${[...unclaimed].join(',')} without its id`;
  };

  document.addEventListener('securitypolicyviolation', (event) => {
    if (expectViolation) {
      expectViolation = false;
      document.getElementById('policy').textContent =
        `policy: ${event.violatedDirective} | ${event.originalPolicy}`;
      return;
    }
    unexpectedViolations += 1;
    show('violations', `${unexpectedViolations} ${event.violatedDirective} ${event.blockedURI}`);
  });

  function onEngine({ payload }) {
    if (!payload || typeof payload !== 'object') return;
    if (payload.event === 'ready') {
      counters.ready += 1;
      document.getElementById('ready').textContent = `ready events: ${counters.ready}`;
    } else if (payload.event === 'state') {
      counters.states += 1;
      document.getElementById('states').textContent = `state events: ${counters.states}`;
      const pending = payload.state && payload.state.pendingPairing;
      document.getElementById('pairing').textContent =
        `pending pairing: ${pending ? pending.sas : 'none'}`;
    } else if (payload.event === 'result') {
      if (payload.id !== null && !knownIds.has(payload.id)) {
        unclaimed.add(payload.id);
        showOrder();
      }
      document.getElementById('result').textContent = `last result: ${JSON.stringify(payload)}`;
    } else if (payload.event === 'terminated') {
      document.getElementById('terminated').textContent = `last terminated: ${payload.error}`;
    }
  }

  // Each answer is numbered, so two equal answers in a row still read as two.
  let answers = 0;
  function report(promise) {
    promise.then(
      (value) => show('call', `${++answers} ok ${JSON.stringify(value)}`),
      (error) => show('call', `${++answers} error ${error}`));
  }

  function send(command) {
    report(bridge.invoke('engine_send', { command }).then((id) => {
      knownIds.add(id);
      unclaimed.delete(id);
      showOrder();
      return id;
    }));
  }

  const actions = {
    send: () => send({ cmd: 'refresh', id: 'abc' }),
    'send-quit': () => send({ cmd: 'quit' }),
    state: () => report(bridge.invoke('engine_state').then((status) => {
      show('status', `error=${status.error} state=${status.state ? 'present' : 'none'}`);
      return status.error;
    })),
    restart: () => report(bridge.invoke('engine_restart')),
    forbidden: () => report(bridge.invoke('plugin:window|hide', { label: 'main' })),
    unknown: () => report(bridge.invoke('no_such_command')),
    surrogate: () => report(bridge.invoke('engine_send', { command: { cmd: 'refresh', name: 'a\ud800b' } })),
    'not-object': () => report(bridge.invoke('engine_send', { command: 5 })),
    inline: () => {
      expectViolation = true;
      const script = document.createElement('script');
      script.textContent = 'document.title = "inline script ran"';
      document.body.append(script);
    },
    away: () => { window.location.href = 'file:///etc/hostname'; },
    'login-on': () => report(bridge.invoke('plugin:autostart|enable')),
    'login-off': () => report(bridge.invoke('plugin:autostart|disable')),
    'login-query': () => report(bridge.invoke('plugin:autostart|is_enabled')),
    'update-state': () => report(bridge.invoke('update_state')),
  };
  for (const [id, action] of Object.entries(actions)) {
    document.getElementById(id).addEventListener('click', action);
  }

  async function start() {
    try {
      const status = await bridge.invoke('engine_state');
      show('status', `error=${status.error} state=${status.state ? 'present' : 'none'}`);
    } catch (error) {
      show('status', `rejected ${error}`);
    }
    show('version', await bridge.getVersion());
    show('languages', window.testLanguages.join(','));
    await bridge.listen('engine', onEngine);
    show('loaded', 'yes');
  }
  start();
})();
