// The shell as the page sees it: a frozen global kivoBridge, installed before the page's
// scripts run. It records every call, answers by the test's script, and emits events.
// This function runs inside the page (Playwright's init script), so it uses nothing outside.
'use strict';

function installFakeBridge(config) {
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const answers = Object.assign(
    {
      engine_state: { value: { error: null, state: null } },
      'plugin:autostart|is_enabled': { value: false },
      'plugin:autostart|enable': { value: null },
      'plugin:autostart|disable': { value: null },
      update_state: { value: null },
      engine_send: 'counter',
      engine_restart: { value: null },
      update_check: { value: null },
      update_install: 'manual',
      getVersion: { value: '0.2.0' },
    },
    config.answers || {},
  );
  const calls = [];
  const pending = [];
  const handlers = new Map();
  let seq = 0;
  let nextCommandId = config.firstCommandId || 1;
  let eventId = 0;

  function answer(command, args) {
    const call = { seq: ++seq, command, args: clone(args) };
    calls.push(call);
    const scripted = Object.prototype.hasOwnProperty.call(answers, command)
      ? answers[command]
      : { error: `Command ${command} not found` };
    if (scripted === 'counter') return Promise.resolve(nextCommandId++);
    if (scripted === 'manual') {
      return new Promise((resolve, reject) => pending.push({ ...call, resolve, reject }));
    }
    if (Object.prototype.hasOwnProperty.call(scripted, 'error')) return Promise.reject(scripted.error);
    return Promise.resolve(clone(scripted.value));
  }

  const bridge = Object.freeze({
    invoke: (command, args) => answer(command, args === undefined ? {} : args),
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      calls.push({ seq: ++seq, command: 'listen', args: { event } });
      return Promise.resolve(() => handlers.get(event).delete(handler));
    },
    getVersion: () => answer('getVersion', {}),
  });
  Object.defineProperty(window, 'kivoBridge', { value: bridge, writable: false, configurable: false, enumerable: true });

  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective}: ${e.blockedURI} ${e.sample || ''}`.trim());
  });

  if (config.languages !== undefined || config.language !== undefined) {
    const proto = Object.getPrototypeOf(navigator);
    Object.defineProperty(proto, 'languages', { get: () => config.languages, configurable: true });
    Object.defineProperty(proto, 'language', { get: () => config.language, configurable: true });
  }

  // The test's handle, outside the page's bridge.
  Object.defineProperty(window, '__fake', {
    value: Object.freeze({
      calls: () => clone(calls),
      violations: () => violations.slice(),
      pending: () => pending.map(({ seq: s, command, args }) => ({ seq: s, command, args })),
      setAnswer(command, scripted) {
        answers[command] = scripted;
      },
      settle(command, outcome) {
        const index = pending.findIndex((p) => p.command === command);
        if (index < 0) throw new Error(`no pending call of ${command}`);
        const [call] = pending.splice(index, 1);
        if (Object.prototype.hasOwnProperty.call(outcome, 'error')) call.reject(outcome.error);
        else call.resolve(clone(outcome.value));
      },
      nextCommandId: () => nextCommandId,
      takeCommandId: () => nextCommandId++,
      emit(event, payload) {
        for (const handler of Array.from(handlers.get(event) || [])) {
          handler({ event, id: ++eventId, payload: clone(payload) });
        }
      },
    }),
  });
}

module.exports = { installFakeBridge };
