// Devices page and dialogs: connected and paired headsets, unpairing, and the pairing dialog
// with its comparison code.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, withState } = require('./lib/harness');
const { snapshot, client, trusted, pairing } = require('./lib/fixtures');

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

function readPage(kivo) {
  return kivo.page.evaluate(() => {
    const page = document.getElementById('page-devices');
    return Array.from(page.children, (el) => {
      if (el.classList.contains('list')) {
        return Array.from(el.children, (card) =>
          [card.querySelector('.dot') ? '(dot ok)' : '', card.querySelector('.title').textContent, card.querySelector('.sub').textContent]
            .concat(Array.from(card.querySelectorAll('button'), (b) => `[${b.textContent} ${b.dataset.revoke} ${b.dataset.name}]`))
            .filter(Boolean)
            .join(' | '),
        );
      }
      return `${el.tagName.toLowerCase()}${el.className ? '.' + el.className : ''}: ${el.textContent}`;
    });
  });
}

function readModal(kivo) {
  return kivo.page.evaluate(() => {
    const modal = document.getElementById('modal');
    if (modal.hidden || getComputedStyle(modal).display === 'none') return null;
    const sas = modal.querySelector('.sas');
    return {
      title: modal.querySelector('h3').textContent,
      sas: sas ? sas.textContent : null,
      buttons: Array.from(modal.querySelectorAll('button'), (b) => `${b.textContent}${b.disabled ? ' (disabled)' : ''}`),
    };
  });
}

describe('devices page', () => {
  test('without a snapshot only its title', async () => {
    const kivo = await env.open();
    assert.equal(await kivo.page.$eval('#page-devices', (el) => el.innerHTML), '<h1>XR Devices</h1>');
    await kivo.close();
  });

  test('no devices: both lists say so', async () => {
    const kivo = await withState(env, snapshot());
    assert.deepEqual(await readPage(kivo), [
      'h1: XR Devices',
      'p.hint: In the app on your XR device, choose this computer (“STUDIO-PC”) to connect. Both must be on the same network.',
      'h2: Connected',
      'div.empty: No XR devices are connected.',
      'h2: Paired',
      'p.hint: These devices can connect without confirming a code.',
      'div.empty: No paired devices yet.',
    ]);
    await kivo.close();
  });

  test('connected and paired headsets with streams, dropped frames, dates and presence', async () => {
    const state = snapshot({
      clients: [
        client({ deviceId: 'q1', name: 'Quest A', streamCount: 1, droppedFrames: 0 }),
        client({ deviceId: 'q2', name: 'Quest B', streamCount: 0, droppedFrames: 12 }),
        client({ deviceId: 'stranger', name: 'Stranger', streamCount: 3, droppedFrames: 1 }),
        client({ deviceId: 'q1', name: 'Quest A', streamCount: 2, droppedFrames: 0 }),
      ],
      trustedClients: [
        trusted({ deviceId: 'q1', name: 'Quest A', identityKey: 'KEY-A', pairedAt: 1767614400 }),
        trusted({ deviceId: 'old', name: 'Old Visor', identityKey: 'KEY-B', pairedAt: 1700000000 }),
      ],
    });
    const expectations = [
      [
        ['en-US'],
        [
          '(dot ok) | Quest A | Streaming 1 screen',
          '(dot ok) | Quest B | Streaming 0 screens · 12 dropped frames',
          '(dot ok) | Stranger | Streaming 3 screens · 1 dropped frames',
          '(dot ok) | Quest A | Streaming 2 screens',
        ],
        ['Quest A | Paired 1/5/2026 · Connected | [Unpair KEY-A Quest A]', 'Old Visor | Paired 11/14/2023 | [Unpair KEY-B Old Visor]'],
      ],
      [
        ['ja-JP'],
        [
          '(dot ok) | Quest A | 1 画面を配信中',
          '(dot ok) | Quest B | 0 画面を配信中 ・ 12 フレーム欠落',
          '(dot ok) | Stranger | 3 画面を配信中 ・ 1 フレーム欠落',
          '(dot ok) | Quest A | 2 画面を配信中',
        ],
        ['Quest A | 2026/1/5 にペアリング ・ 接続中 | [ペアリングを解除 KEY-A Quest A]', 'Old Visor | 2023/11/14 にペアリング | [ペアリングを解除 KEY-B Old Visor]'],
      ],
    ];
    for (const [languages, connected, paired] of expectations) {
      const kivo = await withState(env, state, { languages });
      const page = await readPage(kivo);
      assert.deepEqual(page[3], connected);
      assert.deepEqual(page[6], paired);
      await kivo.close();
    }
  });

  test('a paired date is the local calendar date', async () => {
    // 2026-01-05 23:30 UTC is already the 6th east of Greenwich; the harness runs in UTC.
    const kivo = await withState(env, snapshot({ trustedClients: [trusted({ pairedAt: 1767655800 })] }));
    assert.equal(await kivo.text('#page-devices .list .sub'), 'Paired 1/5/2026');
    await kivo.close();
  });

  test('unpairing asks first and sends revokeClient with the identity key', async () => {
    const kivo = await withState(env, snapshot({ trustedClients: [trusted({ name: 'Quest 3', identityKey: 'MFkw+/=' })] }));
    await kivo.show('devices');
    await kivo.click('[data-revoke]');
    assert.deepEqual(await readModal(kivo), { title: 'Unpair “Quest 3”?', sas: null, buttons: ['Cancel', 'Unpair'] });
    assert.equal(await kivo.text('#modal h3 + div'), 'You’ll need to confirm a code again the next time it connects.');
    await kivo.click('[data-confirm="no"]');
    assert.equal(await readModal(kivo), null);
    assert.deepEqual(await kivo.sent(), []);
    await kivo.click('[data-revoke]');
    await kivo.click('[data-confirm="yes"]');
    assert.equal(await readModal(kivo), null);
    assert.deepEqual(await kivo.sent(), [{ cmd: 'revokeClient', identityKey: 'MFkw+/=' }]);
    await kivo.close();
  });
});

describe('pairing dialog', () => {
  test('shows the code in two groups, leading zeros kept', async () => {
    for (const [languages, title, buttons] of [
      [['en-US'], '“Vision Pro” wants to connect', ['Deny', 'Codes Match — Allow']],
      [['ja-JP'], '「Vision Pro」が接続を求めています', ['拒否', '番号が同じなので許可']],
    ]) {
      const kivo = await withState(env, snapshot({ pendingPairing: pairing({ sas: '004917' }) }), { languages });
      assert.deepEqual(await readModal(kivo), { title, sas: '004 917', buttons });
      await kivo.close();
    }
  });

  test('an answer is sent once, with the code it showed, until the request changes', async () => {
    const first = pairing({ deviceId: 'vp-1', sas: '123456' });
    const kivo = await withState(env, snapshot({ pendingPairing: first }));
    await kivo.click('[data-pair="allow"]');
    assert.deepEqual((await readModal(kivo)).buttons, ['Deny (disabled)', 'Codes Match — Allow (disabled)']);
    await kivo.page.$eval('[data-pair="allow"]', (b) => b.click());
    await kivo.page.$eval('[data-pair="deny"]', (b) => b.click());
    await kivo.settle();
    assert.deepEqual(await kivo.sent(), [{ cmd: 'respondPairing', deviceId: 'vp-1', approve: true, sas: '123456' }]);

    // The same request in a later snapshot keeps the dialog waiting.
    await kivo.state(snapshot({ pendingPairing: first, clients: [client()] }));
    assert.deepEqual((await readModal(kivo)).buttons, ['Deny (disabled)', 'Codes Match — Allow (disabled)']);

    // Another request from the same device is a new question.
    await kivo.state(snapshot({ pendingPairing: { ...first, sas: '654321' } }));
    assert.deepEqual(await readModal(kivo), { title: '“Vision Pro” wants to connect', sas: '654 321', buttons: ['Deny', 'Codes Match — Allow'] });
    await kivo.click('[data-pair="deny"]');
    assert.deepEqual((await kivo.sent())[1], { cmd: 'respondPairing', deviceId: 'vp-1', approve: false, sas: '654321' });

    // Gone, then back with the same code: asked again.
    await kivo.state(snapshot());
    assert.equal(await readModal(kivo), null);
    await kivo.state(snapshot({ pendingPairing: { ...first, sas: '654321' } }));
    assert.deepEqual((await readModal(kivo)).buttons, ['Deny', 'Codes Match — Allow']);
    await kivo.close();
  });

  test('an answer the shell could not deliver can be given again', async () => {
    const kivo = await withState(env, snapshot({ pendingPairing: pairing() }), { answers: { engine_send: { error: 'engine_not_running' } } });
    await kivo.click('[data-pair="allow"]');
    assert.equal(await kivo.toast(), 'The streaming engine isn’t running.');
    assert.deepEqual((await readModal(kivo)).buttons, ['Deny', 'Codes Match — Allow']);
    await kivo.close();
  });

  test('is not shown while the engine is stopped, nor for the old snapshot after a restart', async () => {
    const kivo = await withState(env, snapshot({ pendingPairing: pairing() }), { answers: { engine_restart: 'manual' } });
    assert.notEqual(await readModal(kivo), null);
    await kivo.engine({ event: 'terminated', error: 'engine_terminated: exit code 1' });
    assert.equal(await readModal(kivo), null);
    assert.equal(await kivo.visible('[data-act="restart"]'), true);
    await kivo.click('[data-act="restart"]');
    assert.equal(await readModal(kivo), null);
    await kivo.state(snapshot({ pendingPairing: pairing({ sas: '777000' }) }));
    assert.equal((await readModal(kivo)).sas, '777 000');
    await kivo.close();
  });

  test('is not shown when the page starts with the engine already ended', async () => {
    const kivo = await env.open({
      answers: { engine_state: { value: { error: 'engine_terminated: exit code 1', state: snapshot({ pendingPairing: pairing() }) } } },
    });
    assert.equal(await readModal(kivo), null);
    assert.equal(await kivo.text('#status'), 'Engine stopped');
    await kivo.close();
  });

  test('a confirmation waits behind a pairing request and comes back unchanged', async () => {
    const state = snapshot({ trustedClients: [trusted({ identityKey: 'K1', name: 'Quest 3' })] });
    const kivo = await withState(env, state);
    await kivo.show('devices');
    await kivo.click('[data-revoke="K1"]');
    await kivo.state({ ...state, pendingPairing: pairing() });
    assert.equal((await readModal(kivo)).sas, '042 917');
    await kivo.state(state);
    assert.deepEqual(await readModal(kivo), { title: 'Unpair “Quest 3”?', sas: null, buttons: ['Cancel', 'Unpair'] });
    await kivo.click('[data-confirm="yes"]');
    assert.deepEqual(await kivo.sent(), [{ cmd: 'revokeClient', identityKey: 'K1' }]);
    assert.equal(await readModal(kivo), null);
    await kivo.close();
  });

  test('the overlay covers the page while a request waits', async () => {
    const kivo = await withState(env, snapshot({ pendingPairing: pairing() }));
    const hit = await kivo.page.evaluate(() => {
      const tile = document.querySelector('[data-add="standard"]').getBoundingClientRect();
      const el = document.elementFromPoint(tile.x + 5, tile.y + 5);
      return el.closest('#modal') !== null;
    });
    assert.equal(hit, true);
    await kivo.close();
  });
});
