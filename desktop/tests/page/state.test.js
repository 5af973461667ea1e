// Page state, events and commands: the start-up sequence, engine events, results and their
// toasts, the engine's end and restart, navigation, and redraws that leave alone what the
// user is using.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, withState } = require('./lib/harness');
const { snapshot, display, client } = require('./lib/fixtures');

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

const hostShown = (kivo) => kivo.page.$eval('#page-settings .kv code', (el) => el.textContent);

describe('start-up', () => {
  test('subscribes, then asks for state, login item, version and update one after another', async () => {
    const manual = {
      engine_state: 'manual',
      'plugin:autostart|is_enabled': 'manual',
      getVersion: 'manual',
      update_state: 'manual',
    };
    const kivo = await env.open({ answers: manual, ready: false, languages: ['ja-JP'] });
    await kivo.settle();
    const names = async () => (await kivo.calls()).map((c) => (c.command === 'listen' ? `listen ${c.args.event}` : c.command));
    const subscriptions = ['listen engine', 'listen update', 'listen update-progress', 'listen update-checked'];
    assert.deepEqual(await names(), [...subscriptions, 'engine_state']);

    // Until the first draw only the frame's own texts stand, translated.
    const empty = await kivo.page.evaluate(() =>
      ['status', 'banners', 'page-displays', 'page-devices', 'page-settings'].map((id) => document.getElementById(id).innerHTML),
    );
    assert.deepEqual(empty, ['', '', '', '', '']);
    assert.deepEqual(await kivo.texts('.nav'), ['ディスプレイ', 'XR デバイス', '設定']);

    await kivo.resolve('engine_state', { error: null, state: snapshot() });
    assert.deepEqual(await names(), [...subscriptions, 'engine_state', 'plugin:autostart|is_enabled']);
    await kivo.resolve('plugin:autostart|is_enabled', true);
    assert.deepEqual((await names()).slice(-1), ['getVersion']);
    await kivo.resolve('getVersion', '0.2.0');
    assert.deepEqual((await names()).slice(-1), ['update_state']);
    assert.equal(await kivo.page.$eval('#page-settings', (el) => el.childElementCount), 0);
    await kivo.resolve('update_state', null);

    assert.equal(await kivo.text('#status'), '接続待ち');
    assert.equal(await kivo.page.$eval('#autostart', (el) => el.checked), true);
    assert.match(await kivo.text('#page-settings'), /現在のバージョン: 0\.2\.0/);
    await kivo.close();
  });

  test('a rejected engine_state ends the start-up; the next event draws', async () => {
    const kivo = await env.open({ answers: { engine_state: { error: 'Command engine_state not allowed by ACL' } }, ready: false });
    await kivo.settle();
    assert.deepEqual((await kivo.calls()).filter((c) => c.command !== 'listen').map((c) => c.command), ['engine_state']);
    assert.equal(await kivo.text('#status'), '');
    await kivo.state(snapshot({ hostName: 'LATER' }));
    assert.equal(await kivo.text('#status'), 'Waiting for connection');
    assert.equal(await hostShown(kivo), 'LATER');
    assert.equal(await kivo.page.$eval('#autostart', (el) => el.checked), false);
    assert.match(await kivo.text('#page-settings'), /Current version: -/);
    await kivo.close();
  });

  test('rejections of the later requests leave their defaults and the sequence goes on', async () => {
    const kivo = await withState(env, snapshot(), {
      answers: {
        'plugin:autostart|is_enabled': { error: 'denied' },
        getVersion: { error: 'denied' },
        update_state: { error: 'denied' },
      },
    });
    assert.equal(await kivo.page.$eval('#autostart', (el) => el.checked), false);
    assert.match(await kivo.text('#page-settings'), /Current version: -/);
    assert.equal(await kivo.text('#banners'), '');
    await kivo.close();
  });

  // The answer to engine_state was taken before the events that overtook it.
  const races = [
    {
      name: 'a newer state',
      events: [{ event: 'state', state: snapshot({ hostName: 'NEWER' }) }],
      answer: { error: null, state: snapshot({ hostName: 'OLDER' }) },
      host: 'NEWER',
      status: 'Waiting for connection',
    },
    {
      name: 'a newer state, answer with a start error',
      events: [{ event: 'state', state: snapshot({ hostName: 'NEWER' }) }],
      answer: { error: 'engine_spawn_failed: gone', state: null },
      host: 'NEWER',
      status: 'Waiting for connection',
    },
    {
      name: 'a newer end of the engine',
      events: [{ event: 'terminated', error: 'engine_terminated: exit code 1' }],
      answer: { error: null, state: snapshot({ hostName: 'LAST' }) },
      host: 'LAST',
      status: 'Engine stopped',
    },
    {
      name: 'no event',
      events: [],
      answer: { error: 'engine_terminated: exit code 1', state: snapshot({ hostName: 'LAST' }) },
      host: 'LAST',
      status: 'Engine stopped',
    },
  ];
  for (const race of races) {
    test(`the engine_state answer does not undo events that came first: ${race.name}`, async () => {
      const kivo = await env.open({ answers: { engine_state: 'manual' }, ready: false });
      for (const event of race.events) await kivo.engine(event);
      await kivo.resolve('engine_state', race.answer);
      await kivo.waitDrawn();
      assert.equal(await hostShown(kivo), race.host);
      assert.equal(await kivo.text('#status'), race.status);
      await kivo.close();
    });
  }
});

describe('results of commands', () => {
  test('a failed result shows its translated error once; others show nothing', async () => {
    const kivo = await withState(env, snapshot());
    const cases = [
      [{ ok: false, error: 'limit_reached: display limit (8) reached' }, 'You’ve reached the maximum number of displays.'],
      [{ ok: false, error: 'not_found: no such display vd-1' }, 'The display or device couldn’t be found (no such display vd-1)'],
      [{ ok: false }, 'The operation failed.'],
      [{ ok: false, error: '' }, 'The operation failed.'],
      [{ ok: false, error: 'Some plain text' }, 'Some plain text'],
      [{ ok: true }, null],
    ];
    for (const [result, expected] of cases) {
      await kivo.hideToast();
      await kivo.click('[data-add="standard"]');
      const id = (await kivo.page.evaluate(() => window.__fake.nextCommandId())) - 1;
      await kivo.engine({ event: 'result', id, ...result });
      assert.equal(await kivo.toast(), expected, JSON.stringify(result));
      // The same id again is no longer waited for.
      await kivo.hideToast();
      await kivo.engine({ event: 'result', id, ok: false, error: 'internal: again' });
      assert.equal(await kivo.toast(), null);
    }
    for (const id of [null, 999, '1', undefined]) {
      await kivo.engine({ event: 'result', id, ok: false, error: 'internal: boom' });
      assert.equal(await kivo.toast(), null, `id ${id}`);
    }
    await kivo.close();
  });

  test('a result that overtakes its command id still shows its failure', async () => {
    const kivo = await withState(env, snapshot(), { answers: { engine_send: 'manual' } });
    await kivo.click('[data-add="tall"]');
    await kivo.click('[data-add="standard"]');
    await kivo.engine({ event: 'result', id: 41, ok: false, error: 'unsupported: no driver' });
    await kivo.engine({ event: 'result', id: 42, ok: true });
    assert.equal(await kivo.toast(), null);
    await kivo.resolve('engine_send', 41);
    assert.equal(await kivo.toast(), 'This computer can’t create virtual displays.');
    await kivo.hideToast();
    await kivo.resolve('engine_send', 42);
    assert.equal(await kivo.toast(), null);
    // Both were consumed: repeats are not waited for.
    await kivo.engine({ event: 'result', id: 41, ok: false, error: 'internal: x' });
    await kivo.engine({ event: 'result', id: 42, ok: false, error: 'internal: x' });
    assert.equal(await kivo.toast(), null);
    await kivo.close();
  });

  test('a result that comes while no command is unanswered is never claimed later', async () => {
    const kivo = await withState(env, snapshot());
    // Id 1 is the next the shell hands out, but this result belongs to nobody.
    await kivo.engine({ event: 'result', id: 1, ok: false, error: 'internal: stray' });
    await kivo.click('[data-add="standard"]');
    assert.equal(await kivo.toast(), null);
    await kivo.close();
  });

  test('a command the shell cannot deliver shows the translated rejection', async () => {
    const cases = [
      ['engine_not_running', 'The streaming engine isn’t running.'],
      ['command must be an object', 'command must be an object'],
      ['Broken pipe (os error 32)', 'Broken pipe (os error 32)'],
    ];
    for (const [error, expected] of cases) {
      const kivo = await withState(env, snapshot(), { answers: { engine_send: { error } } });
      await kivo.click('[data-add="standard"]');
      assert.equal(await kivo.toast(), expected);
      await kivo.close();
    }
  });
});

describe('engine events', () => {
  test('events of an unexpected shape change nothing and throw nothing', async () => {
    const kivo = await withState(env, snapshot({ displays: [display()] }));
    const before = await kivo.markup();
    const payloads = [
      [],
      ['state', {}],
      'state',
      42,
      null,
      true,
      {},
      { event: 7 },
      { event: ['state'] },
      { event: 'state' },
      { event: 'state', state: null },
      { event: 'state', state: [snapshot()] },
      { event: 'state', state: 'snapshot' },
      { event: 'state', state: 5 },
      { event: 'result' },
      { event: 'result', id: { nested: 1 }, ok: false },
      { event: 'ready', hostId: 'x', port: 1 },
      { event: 'unknown-kind' },
    ];
    for (const payload of payloads) {
      await kivo.engine(payload);
      assert.equal(await kivo.markup(), before, JSON.stringify(payload));
    }
    await kivo.close();
  });

  test('the end of the engine keeps the last snapshot under the banner until a new state', async () => {
    const kivo = await withState(env, snapshot({ displays: [display({ name: 'Kept' })], clients: [client()] }));
    const banner = () => kivo.page.$eval('#banners', (el) => {
      const b = el.querySelector('.banner.bad');
      return b ? [b.querySelector('.title').textContent, b.querySelector('.sub').textContent] : null;
    });
    const steps = [
      [{ event: 'fatal' }, ['The streaming engine isn’t running', 'Stopped.']],
      [{ event: 'terminated', error: 'engine_terminated: exit code 1' }, ['The streaming engine isn’t running', 'The streaming engine quit unexpectedly (exit code 1)']],
      [{ event: 'fatal', error: 'failed to start listener' }, ['The streaming engine isn’t running', 'failed to start listener']],
      [{ event: 'terminated', error: 12 }, ['The streaming engine isn’t running', 'Stopped.']],
      [{ event: 'terminated', error: '' }, ['The streaming engine isn’t running', 'Stopped.']],
    ];
    for (const [event, expected] of steps) {
      await kivo.engine(event);
      assert.deepEqual(await banner(), expected, JSON.stringify(event));
      assert.equal(await kivo.text('#status'), 'Engine stopped');
      assert.match(await kivo.text('#page-displays'), /Kept/);
    }
    await kivo.state(snapshot());
    assert.equal(await banner(), null);
    assert.equal(await kivo.text('#status'), 'Waiting for connection');
    await kivo.close();
  });

  test('restart clears the stopped state at once; a failed restart shows why', async () => {
    const kivo = await withState(env, snapshot(), { answers: { engine_restart: 'manual' } });
    await kivo.engine({ event: 'terminated', error: 'engine_terminated: exit code 3' });
    await kivo.click('[data-act="restart"]');
    assert.equal((await kivo.calls('engine_restart')).length, 1);
    assert.equal(await kivo.page.$('.banner.bad'), null);
    assert.equal(await kivo.text('#status'), 'Waiting for connection');
    await kivo.reject('engine_restart', 'engine_spawn_failed: The system cannot find the file specified. (os error 2)');
    assert.equal(
      await kivo.text('.banner.bad .sub'),
      'The streaming engine couldn’t be started (The system cannot find the file specified. (os error 2))',
    );
    assert.equal(await kivo.text('#status'), 'Engine stopped');
    await kivo.close();
  });

  test('restart from a page that never had a snapshot shows starting', async () => {
    const kivo = await env.open({ answers: { engine_state: { value: { error: 'engine_spawn_failed: missing', state: null } } } });
    assert.equal(await kivo.text('#status'), 'Engine stopped');
    await kivo.click('[data-act="restart"]');
    assert.equal(await kivo.text('#status'), 'Starting…');
    assert.equal(await kivo.text('#page-displays .hint'), 'Starting…');
    await kivo.close();
  });
});

describe('navigation', () => {
  test('a navigation button shows its section only and sends nothing', async () => {
    const kivo = await withState(env, snapshot());
    for (const name of ['devices', 'settings', 'displays']) {
      await kivo.show(name);
      const seen = await kivo.page.evaluate(() => ({
        active: Array.from(document.querySelectorAll('.nav.active'), (b) => b.dataset.page),
        shown: Array.from(document.querySelectorAll('.page'))
          .filter((s) => !s.hidden && getComputedStyle(s).display !== 'none')
          .map((s) => s.id),
      }));
      assert.deepEqual(seen, { active: [name], shown: [`page-${name}`] });
    }
    assert.deepEqual(await kivo.sent(), []);
    await kivo.close();
  });
});

describe('toast', () => {
  test('shows for 5000 ms; a second toast replaces the first and starts again', async () => {
    const kivo = await withState(env, snapshot(), { clock: true, answers: { engine_send: { error: 'engine_not_running' } } });
    await kivo.click('[data-add="standard"]');
    assert.equal(await kivo.toast(), 'The streaming engine isn’t running.');
    await kivo.page.clock.runFor(3000);
    await kivo.setAnswer('engine_send', { error: 'command must be an object' });
    await kivo.click('[data-add="standard"]');
    assert.equal(await kivo.toast(), 'command must be an object');
    await kivo.page.clock.runFor(4999);
    assert.equal(await kivo.toast(), 'command must be an object');
    await kivo.page.clock.runFor(1);
    assert.equal(await kivo.toast(), null);
    assert.equal(await kivo.visible('#toast'), false);
    await kivo.close();
  });
});

describe('redraws', () => {
  const first = display({ displayId: 'vd-aaaaaaaa', name: 'First' });
  const second = display({ displayId: 'vd-bbbbbbbb', name: 'Second' });

  test('an open resolution list survives events that change other things, even its own card', async () => {
    const kivo = await withState(env, snapshot({ displays: [first, second] }));
    const select = await kivo.page.$('select[data-mode="vd-bbbbbbbb"]');
    await select.focus();
    const states = [
      snapshot({ displays: [first, second], clients: [client()] }),
      snapshot({ displays: [first, { ...second, streaming: true, state: 'error' }], clients: [client()] }),
      snapshot({ displays: [second, display({ displayId: 'vd-cccccccc' })] }),
      snapshot({ displays: [second], pendingPairing: null, hostName: 'RENAMED' }),
    ];
    for (const s of states) {
      await kivo.state(s);
      assert.equal(await select.evaluate((el) => el.isConnected && document.activeElement === el), true);
    }
    await kivo.engine({ event: 'result', id: 77, ok: true });
    await kivo.engine({ event: 'ready' });
    assert.equal(await select.evaluate((el) => el.isConnected && document.activeElement === el), true);
    await kivo.close();
  });

  test('a button pressed while an event redraws still gets its click', async () => {
    const kivo = await withState(env, snapshot({ displays: [first] }));
    const box = await (await kivo.page.$('[data-add="tall"]')).boundingBox();
    await kivo.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await kivo.page.mouse.down();
    // The event changes the page but moves nothing under the pointer.
    await kivo.state(snapshot({ displays: [{ ...first, streaming: true }], clients: [client({ streamCount: 1 })] }));
    await kivo.page.mouse.up();
    await kivo.settle();
    assert.deepEqual(await kivo.sent(), [{ cmd: 'createDisplay', preset: 'tall', sourceType: 'virtual' }]);
    await kivo.close();
  });

  test('an event that changes nothing on a page leaves that page untouched', async () => {
    const kivo = await withState(env, snapshot({ displays: [first, second] }));
    await kivo.page.evaluate(() => {
      window.__mutations = 0;
      new MutationObserver((list) => {
        window.__mutations += list.length;
      }).observe(document.getElementById('page-displays'), { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await kivo.state(snapshot({ displays: [first, second], clients: [client()], hostName: 'OTHER' }));
    assert.equal(await kivo.page.evaluate(() => window.__mutations), 0);
    assert.equal(await kivo.text('#status'), '1 connected');
    await kivo.close();
  });
});
