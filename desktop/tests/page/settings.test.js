// Settings page, status line and banners: the engine's status, the four banners, the update
// flow on the page, launch at login and the test-pattern switch.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, withState } = require('./lib/harness');
const { snapshot, client } = require('./lib/fixtures');

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

const UPDATE = { current: '0.2.0', date: '2024-01-15 12:00:00.0 +00:00:00', notes: 'Faster pairing.\nFixes.', version: '0.3.0' };

function readStatus(kivo) {
  return kivo.page.$eval('#status', (el) => `${el.querySelector('.dot').className}: ${el.textContent}`);
}

function readBanners(kivo) {
  return kivo.page.$$eval('#banners > .banner', (els) =>
    els.map((b) => {
      const notes = b.querySelector('.notes');
      return {
        kind: b.className,
        title: b.querySelector('.title').textContent,
        sub: b.querySelector('.sub').textContent,
        notes: notes ? notes.textContent : null,
        buttons: Array.from(b.querySelectorAll('button'), (x) => `${x.dataset.act}${x.disabled ? ' (disabled)' : ''}`),
      };
    }),
  );
}

const updateLine = (kivo) => kivo.text('#page-settings .row-between .sub');
const checkDisabled = (kivo) => kivo.page.$eval('[data-act="update-check"]', (b) => b.disabled);

describe('status line', () => {
  const cases = [
    ['no snapshot yet', null, null, 'dot warn: Starting…'],
    ['stopped', snapshot({ clients: [client()] }), 'engine_terminated: exit code 1', 'dot bad: Engine stopped'],
    ['connected', snapshot({ clients: [client(), client({ deviceId: 'b' })] }), null, 'dot ok: 2 connected'],
    ['waiting', snapshot({ listening: true }), null, 'dot warn: Waiting for connection'],
    ['not listening', snapshot({ listening: false }), null, 'dot bad: Not listening'],
  ];
  for (const [name, state, error, expected] of cases) {
    test(name, async () => {
      const kivo = await env.open({ answers: { engine_state: { value: { error, state } } } });
      assert.equal(await readStatus(kivo), expected);
      await kivo.close();
    });
  }
});

describe('banners', () => {
  test('all four stand together in their order', async () => {
    const kivo = await env.open({
      answers: {
        engine_state: {
          value: { error: 'engine_terminated: exit code 3', state: snapshot({ screenCapturePermission: false, virtualDisplaySupported: false }) },
        },
        update_state: { value: UPDATE },
      },
    });
    assert.deepEqual(await readBanners(kivo), [
      {
        kind: 'banner bad',
        title: 'The streaming engine isn’t running',
        sub: 'The streaming engine quit unexpectedly (exit code 3)',
        notes: null,
        buttons: ['restart'],
      },
      {
        kind: 'banner warn',
        title: 'Screen Recording permission required',
        sub: 'Your XR device won’t show any screens until you allow it. In System Settings → Privacy & Security → Screen & System Audio Recording, turn on Kivo.',
        notes: null,
        buttons: ['permission'],
      },
      {
        kind: 'banner bad',
        title: 'Can’t create virtual displays',
        sub: 'The virtual display driver (SudoVDA) wasn’t found. See windows/README.md for setup instructions. Test patterns still work.',
        notes: null,
        buttons: [],
      },
      {
        kind: 'banner info',
        title: 'Kivo 0.3.0 is available',
        sub: 'You have 0.2.0. Updating briefly removes your virtual displays and restarts Kivo; they come back automatically.',
        notes: 'Faster pairing.\nFixes.',
        buttons: ['update-later', 'update-install'],
      },
    ]);
    await kivo.click('[data-act="permission"]');
    assert.deepEqual(await kivo.sent(), [{ cmd: 'requestScreenCapture' }]);
    await kivo.close();
  });

  test('the virtual-display banner names macOS on other platforms', async () => {
    const kivo = await withState(env, snapshot({ platform: 'macos', virtualDisplaySupported: false }));
    assert.equal((await readBanners(kivo))[0].sub, 'This version of macOS doesn’t support adding extended displays.');
    await kivo.close();
  });

  test('release notes scroll inside at most 6.5 lines of their own size', async () => {
    const notes = Array.from({ length: 30 }, (_, i) => `Change number ${i + 1}`).join('\n');
    const kivo = await withState(env, snapshot(), { answers: { update_state: { value: { ...UPDATE, notes } } } });
    const box = await kivo.page.$eval('.notes', (el) => ({
      height: el.getBoundingClientRect().height,
      limit: parseFloat(getComputedStyle(el).fontSize) * 6.5,
      scrolls: el.scrollHeight > el.clientHeight && getComputedStyle(el).overflowY === 'auto',
    }));
    assert.ok(box.height <= box.limit + 0.5, JSON.stringify(box));
    assert.equal(box.scrolls, true);
    await kivo.close();
  });
});

describe('update banner', () => {
  test('later hides it until the same version is announced again; another version shows at once', async () => {
    const kivo = await withState(env, snapshot(), { answers: { update_state: { value: UPDATE } } });
    await kivo.click('[data-act="update-later"]');
    assert.deepEqual(await readBanners(kivo), []);
    await kivo.state(snapshot({ clients: [client()] }));
    assert.deepEqual(await readBanners(kivo), []);
    await kivo.emit('update', UPDATE);
    assert.equal((await readBanners(kivo)).length, 1);
    await kivo.click('[data-act="update-later"]');
    await kivo.emit('update', { ...UPDATE, version: '0.4.0', notes: null });
    const [shown] = await readBanners(kivo);
    assert.equal(shown.title, 'Kivo 0.4.0 is available');
    assert.equal(shown.notes, null);
    await kivo.close();
  });

  test('installing shows the download in whole percent, then installing, and comes back after a failure', async () => {
    const kivo = await withState(env, snapshot(), { answers: { update_state: { value: UPDATE } } });
    await kivo.click('[data-act="update-install"]');
    assert.equal((await kivo.calls('update_install')).length, 1);
    assert.deepEqual(await readBanners(kivo), [
      { kind: 'banner info', title: 'Kivo 0.3.0 is available', sub: 'Downloading the update… ', notes: null, buttons: ['update-install (disabled)'] },
    ]);
    await kivo.show('settings');
    assert.equal(await checkDisabled(kivo), true);

    const progress = [
      [{ downloaded: 29, total: 100 }, 'Downloading the update… 29%'],
      [{ downloaded: 57, total: 100 }, 'Downloading the update… 57%'],
      [{ downloaded: 999, total: 1000 }, 'Downloading the update… 99%'],
      [{ downloaded: 1, total: 3 }, 'Downloading the update… 33%'],
      // Near 2^53 a floating-point quotient rounds up to the next whole percent.
      [{ downloaded: 3747337065378395, total: 5133338445723829 }, 'Downloading the update… 72%'],
      [{ downloaded: 5000, total: null }, 'Downloading the update… '],
      [{ downloaded: 5000, total: 0 }, 'Downloading the update… '],
      [{ downloaded: 100, total: 100 }, 'Installing… Kivo will restart in a moment.'],
    ];
    for (const [payload, sub] of progress) {
      await kivo.emit('update-progress', payload);
      const [banner] = await readBanners(kivo);
      assert.equal(banner.sub, sub, JSON.stringify(payload));
      assert.deepEqual(banner.buttons, ['update-install (disabled)']);
    }

    await kivo.reject('update_install', 'update_download_failed: connection reset');
    assert.equal(await kivo.toast(), 'Couldn’t download the update (connection reset)');
    assert.deepEqual((await readBanners(kivo))[0].buttons, ['update-later', 'update-install']);
    assert.equal(await checkDisabled(kivo), false);
    await kivo.close();
  });

  test('a progress without a total never turns into installing', async () => {
    const kivo = await withState(env, snapshot(), { answers: { update_state: { value: UPDATE } } });
    await kivo.click('[data-act="update-install"]');
    for (const downloaded of [1, 10 ** 9, 10 ** 12]) {
      await kivo.emit('update-progress', { downloaded, total: null });
      assert.equal((await readBanners(kivo))[0].sub, 'Downloading the update… ');
    }
    await kivo.close();
  });
});

describe('settings page', () => {
  test('connection facts, version and platform texts', async () => {
    const kivo = await withState(env, snapshot({ hostName: 'STUDIO-PC', port: 51234 }), { languages: ['ja-JP'] });
    const page = await kivo.page.$eval('#page-settings', (el) => ({
      headings: Array.from(el.querySelectorAll('h1, h2'), (h) => h.textContent),
      kv: Array.from(el.querySelectorAll('.kv > span'), (s) => s.textContent),
      subs: Array.from(el.querySelectorAll('.card .sub'), (s) => s.textContent),
      current: el.querySelector('.row-between .title').textContent,
    }));
    assert.deepEqual(page.headings, ['設定', '起動', '接続', 'テスト', 'アップデート', '終了']);
    assert.deepEqual(page.kv, ['名前: STUDIO-PC', 'ポート: 51234', '暗号化: AES-256-GCM']);
    assert.equal(page.subs[0], 'Kivo はウィンドウを開かずに起動し、通知領域に常駐します。');
    assert.match(page.subs.at(-1), /通知領域の Kivo アイコンから「終了」/);
    assert.equal(page.current, '現在のバージョン: 0.2.0');
    await kivo.close();
  });

  test('without a snapshot or version it draws with dashes; the user agent picks the platform', async () => {
    const kivo = await env.open({ answers: { getVersion: { error: 'no' } } });
    const page = await kivo.page.$eval('#page-settings', (el) => ({
      kv: Array.from(el.querySelectorAll('.kv > span'), (s) => s.textContent),
      current: el.querySelector('.row-between .title').textContent,
      autostart: el.querySelector('.switch .sub').textContent,
    }));
    assert.deepEqual(page.kv, ['Name: -', 'Port: -', 'Encryption: AES-256-GCM']);
    assert.equal(page.current, 'Current version: -');
    // Headless Chromium on Linux does not say "Windows".
    assert.equal(page.autostart, 'Kivo starts without a window and stays in the menu bar.');
    await kivo.close();
  });

  test('checking by hand: checking, then latest, found or the translated error', async () => {
    const kivo = await withState(env, snapshot(), { answers: { update_check: 'manual' } });
    await kivo.show('settings');
    assert.equal(await updateLine(kivo), 'Kivo checks for updates automatically and lets you know here when one is ready.');

    await kivo.click('[data-act="update-check"]');
    assert.equal(await updateLine(kivo), 'Checking…');
    assert.equal(await checkDisabled(kivo), true);
    await kivo.resolve('update_check', null);
    assert.equal(await updateLine(kivo), 'You’re up to date.');
    assert.equal(await checkDisabled(kivo), false);

    await kivo.click('[data-act="update-check"]');
    await kivo.reject('update_check', 'update_check_failed: dns error');
    assert.equal(await updateLine(kivo), 'Couldn’t check for updates (dns error)');
    assert.equal(await kivo.toast(), null);

    await kivo.click('[data-act="update-check"]');
    await kivo.resolve('update_check', UPDATE);
    assert.equal(await updateLine(kivo), 'Kivo 0.3.0 is available.');
    assert.equal((await readBanners(kivo)).length, 1);

    // A check that finds the postponed version offers it again.
    await kivo.click('[data-act="update-later"]');
    assert.equal((await readBanners(kivo)).length, 0);
    await kivo.click('[data-act="update-check"]');
    await kivo.resolve('update_check', UPDATE);
    assert.equal((await readBanners(kivo)).length, 1);
    await kivo.close();
  });

  test('a check from the tray reports here and opens this page', async () => {
    const cases = [
      [{ error: null, found: false }, 'You’re up to date.'],
      [{ error: 'update_unavailable: no endpoint', found: false }, 'Updates aren’t available in this build (no endpoint)'],
      [{ error: null, found: true }, 'Kivo 0.3.0 is available.'],
    ];
    for (const [payload, line] of cases) {
      const kivo = await withState(env, snapshot());
      if (payload.found) await kivo.emit('update', UPDATE);
      await kivo.show('devices');
      await kivo.emit('update-checked', payload);
      assert.equal(await kivo.visible('#page-settings'), true);
      assert.equal(await kivo.page.$eval('.nav.active', (b) => b.dataset.page), 'settings');
      assert.equal(await updateLine(kivo), line);
      await kivo.close();
    }
  });
});

describe('launch at login', () => {
  const box = (kivo) => kivo.page.$eval('#autostart', (el) => el.checked);

  // Each case: what the system reports at start, the call's outcome, what the system reports
  // afterwards, and what the page then shows.
  const cases = [
    { name: 'enable works', start: false, call: { value: null }, after: true, shown: true, toast: null },
    { name: 'disable works', start: true, call: { value: null }, after: false, shown: false, toast: null },
    {
      name: 'enable fails and the system stays off',
      start: false,
      call: { error: 'engine_not_running' },
      after: false,
      shown: false,
      toast: 'Couldn’t change the login setting: engine_not_running',
    },
    {
      name: 'enable fails although the system turned it on',
      start: false,
      call: { error: 'registry write failed' },
      after: true,
      shown: true,
      toast: 'Couldn’t change the login setting: registry write failed',
    },
    { name: 'disable reports success but the entry stays', start: true, call: { value: null }, after: true, shown: true, toast: null },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const kivo = await withState(env, snapshot(), { answers: { 'plugin:autostart|is_enabled': { value: c.start } } });
      await kivo.show('settings');
      assert.equal(await box(kivo), c.start);
      const command = c.start ? 'plugin:autostart|disable' : 'plugin:autostart|enable';
      await kivo.setAnswer(command, c.call);
      await kivo.setAnswer('plugin:autostart|is_enabled', { value: c.after });
      await kivo.click('#autostart');
      const names = (await kivo.calls()).map((x) => x.command).filter((n) => n.startsWith('plugin:'));
      assert.deepEqual(names, ['plugin:autostart|is_enabled', command, 'plugin:autostart|is_enabled']);
      assert.equal(await box(kivo), c.shown);
      assert.equal(await kivo.toast(), c.toast);
      // A redraw keeps showing what the system has.
      await kivo.state(snapshot({ clients: [client()] }));
      assert.equal(await box(kivo), c.shown);
      await kivo.close();
    });
  }
});

describe('test patterns', () => {
  test('the switch is off at every load, sends nothing and survives redraws', async () => {
    const kivo = await withState(env, snapshot());
    await kivo.show('settings');
    assert.equal(await kivo.page.$eval('#usetest', (el) => el.checked), false);
    await kivo.click('#usetest');
    await kivo.state(snapshot({ clients: [client()] }));
    assert.equal(await kivo.page.$eval('#usetest', (el) => el.checked), true);
    assert.deepEqual(await kivo.calls('engine_send'), []);
    await kivo.show('displays');
    await kivo.click('[data-profile="triple-standard"]');
    assert.deepEqual(await kivo.sent(), [{ cmd: 'applyProfile', profile: 'triple-standard', sourceType: 'test' }]);
    await kivo.close();
    const again = await withState(env, snapshot());
    assert.equal(await again.page.$eval('#usetest', (el) => el.checked), false);
    await again.close();
  });
});
