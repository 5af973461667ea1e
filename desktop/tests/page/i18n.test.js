// Texts and languages: the language choice, the two tables, t() and describeError().
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup } = require('./lib/harness');

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

// Every key the page uses; both tables must hold each of them.
const KEYS = [
  'nav.displays', 'nav.devices', 'nav.settings',
  'status.engineStopped', 'status.starting', 'status.connected', 'status.waiting', 'status.notListening',
  'banner.engineDown.title', 'banner.engineDown.restart', 'banner.permission.title', 'banner.permission.body',
  'banner.permission.open', 'banner.noVirtual.title', 'banner.noVirtual.windows', 'banner.noVirtual.mac',
  'displays.title', 'displays.hint', 'displays.empty', 'displays.testPattern', 'displays.mirror',
  'displays.streaming', 'displays.changeResolution', 'displays.remove', 'displays.profiles.title',
  'displays.profiles.hint', 'displays.presets.title',
  'tier.experimental', 'tier.lab', 'tier.fallback',
  'devices.title', 'devices.hint', 'devices.connected.title', 'devices.connected.empty', 'devices.streams',
  'devices.streams.one', 'devices.dropped', 'devices.paired.title', 'devices.paired.hint', 'devices.paired.empty',
  'devices.pairedOn', 'devices.online', 'devices.unpair',
  'settings.title', 'settings.startup.title', 'settings.autostart.title', 'settings.autostart.sub.macos',
  'settings.autostart.sub.windows', 'settings.connection.title', 'settings.connection.hint',
  'settings.connection.name', 'settings.connection.port', 'settings.connection.encryption',
  'settings.testing.title', 'settings.useTest.title', 'settings.useTest.sub', 'settings.quit.title',
  'settings.quit.sub.macos', 'settings.quit.sub.windows',
  'pairing.title', 'pairing.body', 'pairing.warning', 'pairing.deny', 'pairing.allow',
  'confirm.cancel', 'confirm.remove.title', 'confirm.remove.body', 'confirm.remove.ok', 'confirm.unpair.title',
  'confirm.unpair.body', 'confirm.unpair.ok', 'confirm.mode.title', 'confirm.mode.body', 'confirm.mode.ok',
  'toast.autostartFailed',
  'error.permission_denied', 'error.limit_reached', 'error.unsupported', 'error.not_found',
  'error.budget_exceeded', 'error.failed', 'error.bad_request', 'error.internal', 'error.update_check_failed',
  'error.update_download_failed', 'error.update_install_failed', 'error.update_unavailable',
  'error.update_in_progress', 'error.no_update', 'error.engine_not_running', 'error.engine_not_found',
  'error.engine_spawn_failed', 'error.engine_terminated', 'error.stopped', 'error.withDetail',
  'update.available.title', 'update.available.sub', 'update.install', 'update.later', 'update.downloading',
  'update.installing', 'settings.update.title', 'settings.update.current', 'settings.update.check',
  'settings.update.checking', 'settings.update.latest', 'settings.update.found', 'settings.update.auto',
];

async function texts(kivo) {
  return kivo.page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, i18n.t(k)])), KEYS);
}

const placeholders = (s) => (s.match(/\{[A-Za-z0-9_]+\}/g) || []).sort();

describe('language choice', () => {
  const cases = [
    { languages: ['ja-JP', 'en-US'], language: 'ja-JP', lang: 'ja' },
    { languages: ['en-US', 'ja-JP'], language: 'en-US', lang: 'en' },
    { languages: ['JA'], language: 'JA', lang: 'ja' },
    { languages: ['ja'], language: 'ja', lang: 'ja' },
    { languages: ['Ja-jp'], language: 'Ja-jp', lang: 'ja' },
    { languages: ['jam'], language: 'jam', lang: 'en' },
    { languages: ['ja_JP'], language: 'ja_JP', lang: 'en' },
    { languages: ['fr-FR', 'ja-JP'], language: 'fr-FR', lang: 'en' },
    { languages: [''], language: 'ja-JP', lang: 'ja' },
    { language: 'ja-JP', lang: 'ja' },
    { languages: [], language: '', lang: 'en' },
  ];
  for (const c of cases) {
    test(`${JSON.stringify(c.languages)} / ${JSON.stringify(c.language)} -> ${c.lang}`, async () => {
      const kivo = await env.open({ languages: c.languages, language: c.language });
      const seen = await kivo.page.evaluate(() => ({
        lang: i18n.lang,
        root: document.documentElement.lang,
        nav: Array.from(document.querySelectorAll('.nav'), (b) => b.textContent),
        product: [document.title, document.querySelector('.brand').textContent],
      }));
      assert.equal(seen.lang, c.lang);
      assert.equal(seen.root, c.lang);
      assert.deepEqual(seen.product, ['Kivo', 'Kivo']);
      assert.deepEqual(seen.nav, c.lang === 'ja' ? ['ディスプレイ', 'XR デバイス', '設定'] : ['Displays', 'XR Devices', 'Settings']);
      await kivo.close();
    });
  }
});

describe('string tables', () => {
  test('both tables hold every key with the same placeholders, in their own typography', async () => {
    const enPage = await env.open({ languages: ['en-US'] });
    const en = await texts(enPage);
    await enPage.close();
    const jaPage = await env.open({ languages: ['ja-JP'] });
    const ja = await texts(jaPage);
    await jaPage.close();

    assert.equal(KEYS.length, 108);
    for (const key of KEYS) {
      assert.notEqual(en[key], key, `English lacks ${key}`);
      assert.notEqual(ja[key], key, `Japanese lacks ${key}`);
      assert.deepEqual(placeholders(ja[key]), placeholders(en[key]), `placeholders of ${key}`);
      // Plain look-alikes of the typographic characters.
      assert.doesNotMatch(en[key], /'|\.\.\.|->|"|--/, `English typography of ${key}`);
      assert.doesNotMatch(ja[key], /\.\.\.|[()]|[^\x00-\x7f]\.$/, `Japanese punctuation of ${key}`);
      if (key !== 'tier.lab') {
        assert.notEqual(ja[key], en[key], `${key} is not translated`);
        assert.match(ja[key], /[\u3000-\u30ff\u4e00-\u9fff\uff00-\uffef]/, `${key} has no Japanese`);
      }
      // Latin words stand apart from the Japanese next to them, unless brackets enclose them.
      assert.doesNotMatch(ja[key], /[\u3040-\u30ff\u4e00-\u9fff][A-Za-z]|[A-Za-z][\u3040-\u30ff\u4e00-\u9fff]/, key);
    }
  });
});

describe('t()', () => {
  const cases = [
    ['en-US', 'status.connected', { n: 2 }, '2 connected'],
    ['ja-JP', 'status.connected', { n: 2 }, '2 台接続中'],
    ['en-US', 'status.connected', undefined, '{n} connected'],
    ['ja-JP', 'status.connected', undefined, '{n} 台接続中'],
    ['en-US', 'status.connected', { n: 0 }, '0 connected'],
    ['en-US', 'displays.presets.title', { count: 3 }, 'Add One at a Time (3 / {max})'],
    ['en-US', 'displays.presets.title', { count: 3, max: 8 }, 'Add One at a Time (3 / 8)'],
    ['en-US', 'pairing.title', { name: 'A & B <i>' }, '“A & B <i>” wants to connect'],
    ['en-US', 'pairing.title', { name: '{name}' }, '“{name}” wants to connect'],
    ['en-US', 'pairing.title', { other: 'x' }, '“{name}” wants to connect'],
    ['en-US', 'devices.hint', { host: '$& $1 {host}' }, 'In the app on your XR device, choose this computer (“$& $1 {host}”) to connect. Both must be on the same network.'],
    ['en-US', 'nav.displayz', undefined, 'nav.displayz'],
    ['ja-JP', 'nav.displayz', { n: 1 }, 'nav.displayz'],
    ['en-US', 'constructor', undefined, 'constructor'],
    ['en-US', '__proto__', undefined, '__proto__'],
  ];
  for (const lang of ['en-US', 'ja-JP']) {
    test(`fills placeholders once, left to right (${lang})`, async () => {
      const kivo = await env.open({ languages: [lang] });
      for (const [l, key, params, expected] of cases.filter((c) => c[0] === lang)) {
        const got = await kivo.page.evaluate(([k, p]) => i18n.t(k, p), [key, params]);
        assert.equal(got, expected, `${l} ${key} ${JSON.stringify(params)}`);
      }
      await kivo.close();
    });
  }
});

describe('describeError()', () => {
  const cases = [
    ['engine_terminated: exit code 3', 'The streaming engine quit unexpectedly (exit code 3)', '配信エンジンが終了しました（exit code 3）'],
    ['limit_reached: display limit (8) reached', 'You’ve reached the maximum number of displays.', 'ディスプレイ数の上限に達しています。'],
    ['permission_denied: no capture', 'Screen Recording permission hasn’t been granted.', '画面収録が許可されていません。'],
    ['unsupported: virtual displays are not supported on this PC: no driver', 'This computer can’t create virtual displays.', 'このパソコンでは仮想ディスプレイを作成できません。'],
    ['engine_not_running', 'The streaming engine isn’t running.', '配信エンジンが起動していません。'],
    ['engine_not_running:', 'The streaming engine isn’t running.', '配信エンジンが起動していません。'],
    ['engine_not_running:   ', 'The streaming engine isn’t running.', '配信エンジンが起動していません。'],
    ['  not_found: no such display vd-1 \n', 'The display or device couldn’t be found (no such display vd-1)', '対象のディスプレイまたはデバイスが見つかりません（no such display vd-1）'],
    ['internal: first line\nsecond line', 'The operation failed (first line\nsecond line)', '失敗しました（first line\nsecond line）'],
    ['bad_request:unknown preset huge', 'The operation failed (unknown preset huge)', '失敗しました（unknown preset huge）'],
    ['update_check_failed: error sending request', 'Couldn’t check for updates (error sending request)', 'アップデートを確認できませんでした（error sending request）'],
    ['engine_spawn_failed: No such file or directory (os error 2)', 'The streaming engine couldn’t be started (No such file or directory (os error 2))', '配信エンジンを起動できません（No such file or directory (os error 2)）'],
    ['no_update', 'There’s no update to install.', 'インストールできるアップデートがありません。'],
    ['confirm_required: please confirm', 'confirm_required: please confirm', 'confirm_required: please confirm'],
    ['Command engine_state not allowed by ACL', 'Command engine_state not allowed by ACL', 'Command engine_state not allowed by ACL'],
    ['command must be an object', 'command must be an object', 'command must be an object'],
    ['engine2_down: x', 'engine2_down: x', 'engine2_down: x'],
    ['Engine_not_running', 'Engine_not_running', 'Engine_not_running'],
    ['  spaced text  ', '  spaced text  ', '  spaced text  '],
    ['constructor', 'constructor', 'constructor'],
    ['__proto__: x', '__proto__: x', '__proto__: x'],
    ['withdetail', 'withdetail', 'withdetail'],
    [null, '', ''],
    [undefined, '', ''],
    [42, '42', '42'],
  ];
  for (const [lang, column] of [['en-US', 1], ['ja-JP', 2]]) {
    test(`translates codes and keeps other texts (${lang})`, async () => {
      const kivo = await env.open({ languages: [lang] });
      const got = await kivo.page.evaluate((inputs) => inputs.map((s) => i18n.describeError(s)), cases.map((c) => c[0]));
      assert.deepEqual(got, cases.map((c) => c[column]));
      await kivo.close();
    });
  }
});
