// Hostile text in every field that the engine, a headset, the update server or the shell
// fills: it must show as the same plain text, go back unchanged in commands, and never run.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup } = require('./lib/harness');

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

const HOSTILE = [
  '<img src=x onerror="window.__pwned=1">',
  '"><svg onload=window.__pwned=2>',
  "' onmouseover='window.__pwned=3' x='",
  '</select></button><script>window.__pwned=4</script>',
  '&lt;b&gt;already escaped&amp;&#39;',
  '<!-- {name} {n} {version} $& $1',
  '<style>*{display:none}</style><template><img src=x onerror=window.__pwned=5></template>',
  'javascript:window.__pwned=6',
  '\u202eevil\u0000%00%0d\r\n<b>two lines</b>\r',
];

// Every member the page reads, text or number, set to the hostile value; enough real members
// are kept for the page to draw every part (a virtual display, a streaming flag, a request).
function hostileState(h, withRequest) {
  const slot = { height: h, preset: h, slot: h, width: h };
  return {
    clients: [{ deviceId: h, droppedFrames: h, id: h, name: h, streamCount: h }],
    displays: [
      { displayId: h, fps: h, height: h, layoutSlot: h, name: h, sourceType: 'virtual', state: h, streaming: true, width: h },
      { displayId: `${h}-2`, fps: 60, height: h, layoutSlot: null, name: '', sourceType: h, state: h, streaming: false, width: h },
    ],
    hostId: h,
    hostName: h,
    listening: true,
    maxDisplays: h,
    pendingPairing: withRequest ? { deviceId: h, name: h, sas: h } : null,
    platform: h,
    port: h,
    presets: [{ aspect: h, height: h, key: h, name: h, tier: h, width: h }],
    profiles: [{ key: h, name: h, slots: [slot, { ...slot, slot: 'center' }], tier: h }],
    screenCapturePermission: false,
    trustedClients: [{ deviceId: h, identityKey: h, name: h, pairedAt: h }],
    virtualDisplayStatus: h,
    virtualDisplaySupported: false,
  };
}

// Markup drops NUL and reads CR as a line feed: the text a user sees of a value.
const shownText = (h) => h.replace(/\0/g, '').replace(/\r\n?/g, '\n');

// Nothing ran, and nothing but the page's own markup reached the document.
async function assertInert(kivo, step) {
  const seen = await kivo.page.evaluate(() => ({
    pwned: window.__pwned,
    elements: Array.from(document.body.querySelectorAll('script, img, svg, style, template, iframe, object, embed, b, a'), (e) => e.tagName),
    handlers: Array.from(document.querySelectorAll('*')).flatMap((e) => e.getAttributeNames().filter((n) => n.startsWith('on'))),
  }));
  assert.deepEqual(seen, { pwned: undefined, elements: ['SCRIPT', 'SCRIPT'], handlers: [] }, step);
}

for (const [index, h] of HOSTILE.entries()) {
  describe(`hostile text #${index + 1}`, () => {
    test('shows as plain text everywhere and goes back unchanged', async () => {
      const update = { current: h, date: h, notes: h, version: h };
      const kivo = await env.open({
        answers: {
          engine_state: { value: { error: null, state: hostileState(h, false) } },
          update_state: { value: update },
          getVersion: { value: h },
          update_check: { error: h },
        },
      });
      await assertInert(kivo, 'first draw');

      const shown = await kivo.page.evaluate(() => ({
        cardTitle: document.querySelector('#page-displays .list .title').textContent,
        secondTitle: document.querySelectorAll('#page-displays .list .title')[1].textContent,
        stateTag: document.querySelector('#page-displays .list .tag:not(.live)').textContent,
        option: document.querySelector('select[data-mode] option:nth-child(2)').textContent,
        profile: document.querySelector('[data-profile] .title').textContent,
        preset: document.querySelector('[data-add] .title').textContent,
        host: document.querySelector('#page-settings .kv code').textContent,
        port: document.querySelectorAll('#page-settings .kv code')[1].textContent,
        version: document.querySelector('#page-settings .row-between .title').textContent,
        notes: document.querySelector('.notes').textContent,
        updateTitle: document.querySelector('.banner.info .title').textContent,
        client: document.querySelector('#page-devices .list .title').textContent,
        devicesHint: document.querySelector('#page-devices .hint').textContent,
      }));
      const v = shownText(h);
      assert.deepEqual(shown, {
        cardTitle: v,
        secondTitle: `${v}-2`,
        stateTag: v,
        option: shownText(`${h} ${h}×${h}`),
        profile: v,
        preset: v,
        host: v,
        port: v,
        version: `Current version: ${v}`,
        notes: v,
        updateTitle: `Kivo ${v} is available`,
        client: v,
        devicesHint: shownText(`In the app on your XR device, choose this computer (“${h}”) to connect. Both must be on the same network.`),
      });

      // Commands carry the values exactly as the engine gave them.
      await kivo.click('[data-add]');
      await kivo.click('[data-profile]');
      await kivo.click('.list [data-delete]');
      assert.equal(await kivo.text('#modal h3'), shownText(`Remove “${h}”?`));
      await kivo.click('[data-confirm="yes"]');
      await kivo.page.selectOption('select[data-mode]', { index: 1 });
      await kivo.settle();
      await kivo.click('[data-confirm="yes"]');
      await kivo.show('devices');
      await kivo.click('[data-revoke]');
      assert.equal(await kivo.text('#modal h3'), shownText(`Unpair “${h}”?`));
      await kivo.click('[data-confirm="yes"]');
      assert.deepEqual(await kivo.sent(), [
        { cmd: 'createDisplay', preset: h, sourceType: 'virtual' },
        { cmd: 'applyProfile', profile: h, sourceType: 'virtual' },
        { cmd: 'deleteDisplay', displayId: h },
        { cmd: 'updateDisplayMode', displayId: h, preset: h },
        { cmd: 'revokeClient', identityKey: h },
      ]);
      await assertInert(kivo, 'commands');

      // Error texts from the engine and the shell.
      await kivo.engine({ event: 'result', id: 1, ok: false, error: h });
      assert.equal(await kivo.toast(), h);
      await kivo.setAnswer('plugin:autostart|enable', { error: h });
      await kivo.show('settings');
      await kivo.click('#autostart');
      assert.equal(await kivo.toast(), `Couldn’t change the login setting: ${h}`);
      await kivo.click('[data-act="update-check"]');
      assert.equal(await kivo.text('#page-settings .row-between .sub'), shownText(h));
      await kivo.emit('update-checked', { error: h, found: false });
      assert.equal(await kivo.text('#page-settings .row-between .sub'), shownText(h));
      await kivo.emit('update-progress', { downloaded: h, total: h });
      await kivo.engine({ event: 'terminated', error: h });
      assert.equal(await kivo.text('.banner.bad .sub'), shownText(h));
      await kivo.setAnswer('engine_restart', { error: h });
      await kivo.click('[data-act="restart"]');
      assert.equal(await kivo.text('.banner.bad .sub'), shownText(h));
      await assertInert(kivo, 'errors');
      await kivo.close();
    });

    test('the pairing dialog shows the request as text and answers with its own values', async () => {
      const kivo = await env.open({ answers: { engine_state: { value: { error: null, state: hostileState(h, true) } } } });
      await assertInert(kivo, 'dialog');
      assert.equal(await kivo.text('#modal h3'), shownText(`“${h}” wants to connect`));
      assert.equal(await kivo.text('#modal .sas'), shownText(`${h.slice(0, 3)} ${h.slice(3)}`));
      await kivo.click('[data-pair="allow"]');
      assert.deepEqual(await kivo.sent(), [{ cmd: 'respondPairing', deviceId: h, approve: true, sas: h }]);
      await assertInert(kivo, 'answer');
      await kivo.close();
    });
  });
}
