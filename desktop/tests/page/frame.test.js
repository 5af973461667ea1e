// Page frame and styles: the document, its security policy, the two palettes, the layout at
// the window's minimum size in both languages, and what can be selected.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { setup, withState } = require('./lib/harness');
const { scriptDigest } = require('./lib/server');
const { snapshot, display, client, trusted, pairing } = require('./lib/fixtures');

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      res.resume();
      res.on('end', () => resolve(res));
    }).on('error', reject);
  });
}

// A snapshot that fills every page: eight displays, headsets, every banner.
function busy() {
  const names = ['XR Standard 1', 'XR Ultrawide 2', 'XR Test Super Ultrawide 3', 'Mirror', 'XR Tall 5', 'XR Standard 6', 'XR Standard 7', 'XR Standard 8'];
  const sizes = [[1920, 1080], [3440, 1440], [5120, 1440], [2560, 1440], [2560, 1600], [1920, 1080], [1920, 1080], [1920, 1080]];
  const kinds = ['virtual', 'virtual', 'test', 'existing', 'virtual', 'virtual', 'virtual', 'virtual'];
  return snapshot({
    displays: names.map((name, i) =>
      display({ name, width: sizes[i][0], height: sizes[i][1], sourceType: kinds[i], streaming: i % 3 === 1, state: i === 4 ? 'inactive' : 'active' }),
    ),
    clients: [client({ streamCount: 2, droppedFrames: 1234 }), client({ deviceId: 'q2', name: 'Quest Pro of the lab', streamCount: 1 })],
    trustedClients: [trusted(), trusted({ deviceId: 'q2', name: 'Quest Pro of the lab', identityKey: 'K2' })],
    screenCapturePermission: false,
    virtualDisplaySupported: false,
    hostName: 'A-RATHER-LONG-WORKSTATION-NAME',
  });
}

const UPDATE = { current: '0.2.0', date: null, notes: 'Line one\nLine two\nLine three', version: '0.3.0' };

describe('document', () => {
  test('the frame holds the sidebar, the banner area, three sections, the overlay and the toast', async () => {
    const kivo = await env.open({ answers: { engine_state: 'manual' }, ready: false });
    const frame = await kivo.page.evaluate(() => ({
      title: document.title,
      brand: document.querySelector('.sidebar > .brand').textContent,
      nav: Array.from(document.querySelectorAll('nav > button.nav'), (b) => [b.dataset.page, b.dataset.i18n, b.classList.contains('active')]),
      body: Array.from(document.body.children, (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '')),
      main: Array.from(document.querySelector('main').children, (el) => `${el.id}${el.hidden ? ' hidden' : ''}`),
      scripts: Array.from(document.scripts, (s) => [s.getAttribute('src'), s.textContent.trim()]),
      hiddenDisplay: ['modal', 'toast', 'page-devices'].map((id) => getComputedStyle(document.getElementById(id)).display),
      lang: document.documentElement.lang,
    }));
    assert.deepEqual(frame, {
      title: 'Kivo',
      brand: 'Kivo',
      nav: [['displays', 'nav.displays', true], ['devices', 'nav.devices', false], ['settings', 'nav.settings', false]],
      body: ['aside', 'main', 'div#modal', 'div#toast', 'script', 'script'],
      main: ['banners', 'page-displays', 'page-devices hidden', 'page-settings hidden'],
      scripts: [['i18n.js', ''], ['main.js', '']],
      hiddenDisplay: ['none', 'none', 'none'],
      lang: 'en',
    });
    await kivo.close();
  });

  test('the page loads its four files only, under a policy that names both scripts', async () => {
    const start = env.server.requests.length;
    const kivo = await withState(env, busy());
    const asked = new Set(env.server.requests.slice(start));
    asked.delete('/favicon.ico');
    assert.deepEqual([...asked].sort(), ['/i18n.js', '/index.html', '/main.js', '/style.css']);
    const res = await get(`${env.server.url}/index.html`);
    assert.equal(
      res.headers['content-security-policy'],
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: http://ipc.localhost; " +
        `script-src 'self' ${scriptDigest('main.js')} ${scriptDigest('i18n.js')}`,
    );
    await kivo.close();
  });

  test('the policy is enforced and a blocked attempt is noticed', async () => {
    const kivo = await withState(env, snapshot());
    await kivo.page.evaluate(() => {
      document.body.insertAdjacentHTML('beforeend', '<img src="/nothing.png" onerror="window.__ran = true">');
    });
    await kivo.page.waitForFunction(() => window.__fake.violations().length > 0);
    assert.equal(await kivo.page.evaluate(() => window.__ran), undefined);
    assert.match((await kivo.page.evaluate(() => window.__fake.violations()))[0], /^script-src/);
    kivo.tab.problems.length = 0;
    await kivo.page.evaluate(() => document.querySelector('img[onerror]').remove());
    await kivo.page.reload();
    await kivo.waitDrawn();
    await kivo.close();
  });

  test('the page leaves one global name of its own', async () => {
    const kivo = await withState(env, snapshot());
    const names = await kivo.page.evaluate(() => {
      const clean = document.createElement('iframe');
      document.body.appendChild(clean);
      const known = new Set(Object.getOwnPropertyNames(clean.contentWindow));
      clean.remove();
      return Object.getOwnPropertyNames(window).filter((n) => !known.has(n) && n !== 'kivoBridge' && n !== '__fake');
    });
    assert.deepEqual(names, ['i18n']);
    await kivo.close();
  });
});

describe('palettes', () => {
  const colours = (kivo) =>
    kivo.page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const names = ['--bg', '--panel', '--side', '--text', '--muted', '--line', '--accent', '--accent-text', '--soft', '--danger', '--ok', '--warn'];
      return {
        vars: names.map((n) => root.getPropertyValue(n).trim()),
        body: getComputedStyle(document.body).backgroundColor,
        side: getComputedStyle(document.querySelector('.sidebar')).backgroundColor,
        scheme: root.colorScheme,
      };
    });
  const LIGHT = ['#f5f5f7', '#ffffff', '#ececf1', '#1d1d1f', '#6e6e73', '#d9d9e0', '#5b4bd6', '#ffffff', '#eeebff', '#c62828', '#2e9d57', '#b7791f'];
  const DARK = ['#1b1b1f', '#26262c', '#202025', '#f2f2f5', '#a0a0aa', '#3a3a44', '#9d8fff', '#15131f', '#322d57', '#ff8a80', '#66d18f', '#f2c063'];

  test('light by default, dark from the first paint, and switching without a reload', async () => {
    const light = await withState(env, snapshot());
    assert.deepEqual(await colours(light), { vars: LIGHT, body: 'rgb(245, 245, 247)', side: 'rgb(236, 236, 241)', scheme: 'light dark' });
    await light.close();

    const dark = await withState(env, snapshot(), { colorScheme: 'dark' });
    assert.deepEqual(await colours(dark), { vars: DARK, body: 'rgb(27, 27, 31)', side: 'rgb(32, 32, 37)', scheme: 'light dark' });
    await dark.page.evaluate(() => {
      window.__sameDocument = true;
    });
    await dark.page.emulateMedia({ colorScheme: 'light' });
    assert.deepEqual((await colours(dark)).vars, LIGHT);
    assert.equal(await dark.page.evaluate(() => window.__sameDocument), true);
    await dark.close();
  });

  test('banner tints mix their colour into the panel', async () => {
    const kivo = await env.open({
      answers: {
        engine_state: { value: { error: 'engine_terminated: exit code 1', state: snapshot({ screenCapturePermission: false }) } },
        update_state: { value: UPDATE },
      },
    });
    const backgrounds = await kivo.page.$$eval('.banner', (els) => els.map((b) => getComputedStyle(b).backgroundColor));
    // 12 % of #c62828 into white, 14 % of #b7791f into white, 12 % of #5b4bd6 into white.
    const mix = (c, p) => c.map((v) => Math.round(v * p + 255 * (1 - p)));
    const expected = [mix([0xc6, 0x28, 0x28], 0.12), mix([0xb7, 0x79, 0x1f], 0.14), mix([0x5b, 0x4b, 0xd6], 0.12)];
    backgrounds.forEach((bg, i) => {
      const srgb = bg.startsWith('color(srgb');
      const got = bg.match(/[\d.]+/g).slice(0, 3).map((v) => (srgb ? Number(v) * 255 : Number(v)));
      got.forEach((v, j) => assert.ok(Math.abs(v - expected[i][j]) <= 1, `${bg} vs ${expected[i]}`));
    });
    await kivo.close();
  });
});

describe('layout', () => {
  // Everything inside the main column and the sidebar stays within them horizontally.
  const overflow = (kivo) =>
    kivo.page.evaluate(() => {
      const problems = [];
      const main = document.querySelector('main');
      const side = document.querySelector('.sidebar');
      if (document.documentElement.scrollWidth > window.innerWidth) problems.push('window scrolls sideways');
      if (main.scrollWidth > main.clientWidth) problems.push('main scrolls sideways');
      for (const [box, root] of [[main.getBoundingClientRect(), main], [side.getBoundingClientRect(), side]]) {
        for (const el of root.querySelectorAll('*')) {
          if (el.closest('[hidden]') || el.closest('.glyphs')) continue;
          const r = el.getBoundingClientRect();
          if (r.width === 0) continue;
          if (r.left < box.left - 0.5 || r.right > box.right + 0.5) problems.push(`${el.tagName}.${el.className} "${el.textContent.slice(0, 30)}" ${r.left}-${r.right}`);
        }
      }
      const modal = document.getElementById('modal');
      if (!modal.hidden) {
        const r = modal.firstElementChild.getBoundingClientRect();
        if (r.left < 0 || r.top < 0 || r.right > window.innerWidth || r.bottom > window.innerHeight) problems.push('dialog leaves the window');
        for (const el of modal.querySelectorAll('*')) {
          const e = el.getBoundingClientRect();
          if (e.right > r.right + 0.5 || e.left < r.left - 0.5) problems.push(`dialog ${el.tagName}.${el.className}`);
        }
      }
      return problems;
    });

  for (const languages of [['en-US'], ['ja-JP']]) {
    test(`at 780 × 540 nothing overflows (${languages[0]})`, async () => {
      const kivo = await withState(env, busy(), {
        languages,
        viewport: { width: 780, height: 540 },
        answers: { update_state: { value: UPDATE }, engine_restart: 'manual' },
      });
      await kivo.engine({ event: 'terminated', error: 'engine_terminated: exit code 3221225477' });
      for (const name of ['displays', 'devices', 'settings']) {
        await kivo.show(name);
        assert.deepEqual(await overflow(kivo), [], name);
      }
      await kivo.show('displays');
      const geometry = await kivo.page.evaluate(() => ({
        sidebar: document.querySelector('.sidebar').getBoundingClientRect().width,
        sidebarScrolls: document.querySelector('.sidebar').scrollHeight > document.querySelector('.sidebar').clientHeight,
        mainScrolls: getComputedStyle(document.querySelector('main')).overflowY,
        tileColumns: getComputedStyle(document.querySelector('#page-displays .tiles')).gridTemplateColumns.split(' ').map(parseFloat),
      }));
      assert.equal(geometry.sidebar, 208);
      assert.equal(geometry.sidebarScrolls, false);
      assert.equal(geometry.mainScrolls, 'auto');
      assert.ok(geometry.tileColumns.length >= 1 && geometry.tileColumns.every((w) => w >= 170), String(geometry.tileColumns));

      // Both dialogs fit the smallest window.
      await kivo.show('devices');
      await kivo.page.$eval('[data-revoke]', (b) => b.click());
      assert.deepEqual(await overflow(kivo), [], 'confirmation');
      await kivo.click('[data-confirm="no"]');
      await kivo.state({ ...busy(), pendingPairing: pairing({ name: 'Somebody’s very long headset name' }) });
      assert.equal(await kivo.visible('.sas'), true);
      assert.deepEqual(await overflow(kivo), [], 'pairing');
      await kivo.close();
    });
  }

  test('a wide window fits more tile columns, each at least 170 px', async () => {
    const kivo = await withState(env, snapshot(), { viewport: { width: 1400, height: 800 } });
    const columns = await kivo.page.$eval('#page-displays .tiles', (el) => getComputedStyle(el).gridTemplateColumns.split(' ').map(parseFloat));
    assert.equal(columns.length, 6);
    assert.ok(columns.every((w) => w >= 170));
    await kivo.close();
  });
});

describe('selection and stacking', () => {
  test('only the pairing code and code values can be selected', async () => {
    const kivo = await withState(env, snapshot({ pendingPairing: pairing() }));
    const select = await kivo.page.evaluate(() =>
      ['.brand', '.nav', '#page-settings h1', '#page-settings code', '.sas', '.dialog h3', '[data-pair="allow"]', '.tile'].map(
        (s) => [s, getComputedStyle(document.querySelector(s)).userSelect, getComputedStyle(document.querySelector(s)).cursor],
      ),
    );
    assert.deepEqual(select, [
      ['.brand', 'none', 'default'],
      ['.nav', 'none', 'default'],
      ['#page-settings h1', 'none', 'default'],
      ['#page-settings code', 'text', 'default'],
      ['.sas', 'text', 'default'],
      ['.dialog h3', 'none', 'default'],
      ['[data-pair="allow"]', 'none', 'default'],
      ['.tile', 'none', 'default'],
    ]);
    // Dragging across the page selects nothing.
    await kivo.page.mouse.move(230, 20);
    await kivo.page.mouse.down();
    await kivo.page.mouse.move(900, 300);
    await kivo.page.mouse.up();
    assert.equal(await kivo.page.evaluate(() => String(window.getSelection())), '');
    await kivo.close();
  });

  test('a toast is as wide as its text, centred, and wraps only at 80 % of the window', async () => {
    const long = 'The streaming engine refused the command for a reason that takes many words to tell. '.repeat(4).trim();
    const kivo = await withState(env, snapshot(), { answers: { engine_send: { error: 'engine_not_running' } } });
    const drawn = () =>
      kivo.page.$eval('#toast', (el) => {
        const r = el.getBoundingClientRect();
        return { width: r.width, left: r.left, right: window.innerWidth - r.right, lines: Math.round((r.height - 20) / parseFloat(getComputedStyle(el).lineHeight)) };
      });
    await kivo.click('[data-add="standard"]');
    const short = await drawn();
    assert.ok(short.width < 400, JSON.stringify(short));
    assert.ok(Math.abs(short.left - short.right) <= 1, JSON.stringify(short));
    assert.equal(short.lines, 1);

    await kivo.setAnswer('engine_send', { error: long });
    await kivo.click('[data-add="standard"]');
    assert.equal(await kivo.toast(), long);
    const wide = await drawn();
    assert.equal(await kivo.page.evaluate(() => window.innerWidth), 1000);
    assert.deepEqual({ width: wide.width, left: wide.left, right: wide.right }, { width: 800, left: 100, right: 100 });
    assert.ok(wide.lines >= 2, JSON.stringify(wide));
    await kivo.close();
  });

  test('a toast is drawn above an open dialog', async () => {
    const kivo = await withState(env, snapshot({ pendingPairing: pairing() }), { answers: { engine_send: { error: 'engine_not_running' } } });
    await kivo.click('[data-pair="deny"]');
    const top = await kivo.page.evaluate(() => {
      const r = document.getElementById('toast').getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2).id;
    });
    assert.equal(top, 'toast');
    await kivo.close();
  });
});
