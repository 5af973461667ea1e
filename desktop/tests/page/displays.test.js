// Displays page: the display list, the set and preset tiles with their glyphs, the limit,
// and the commands with their confirmations.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { setup, withState } = require('./lib/harness');
const { snapshot, display, PRESETS } = require('./lib/fixtures');

let env;
before(async () => {
  env = await setup();
});
after(() => env.close());

// Each tile or card as the user sees it: glyph rows with sizes and highlights, title, sub line.
function readTiles(kivo, selector) {
  return kivo.page.$$eval(selector, (els) =>
    els.map((el) => ({
      rows: Array.from(el.querySelectorAll('.glyphs > div'), (row) =>
        Array.from(row.querySelectorAll('.glyph'), (g) => {
          const r = g.getBoundingClientRect();
          return `${Math.round(r.width)}x${Math.round(r.height)}${g.classList.contains('hl') ? '*' : ''}`;
        }).join(' '),
      ),
      title: el.querySelector('.title').textContent,
      sub: el.querySelector('.sub').textContent,
      disabled: el.disabled,
    })),
  );
}

function readCards(kivo) {
  return kivo.page.$$eval('#page-displays .list > .card', (cards) =>
    cards.map((card) => {
      const g = card.querySelector('.glyph');
      const select = card.querySelector('select');
      return {
        glyph: `${g.style.width}x${g.style.height}${g.classList.contains('hl') ? '*' : ''}`,
        title: card.querySelector('.title').textContent,
        sub: card.querySelector('.sub').textContent,
        tags: Array.from(card.querySelectorAll('.tag'), (t) => `${t.className}:${t.textContent}`),
        options: select ? Array.from(select.options, (o) => `${o.value}=${o.textContent}`) : null,
        remove: [card.querySelector('[data-delete]').dataset.delete, card.querySelector('[data-delete]').dataset.name],
      };
    }),
  );
}

describe('without a snapshot', () => {
  test('only the title and the starting hint', async () => {
    const kivo = await env.open();
    assert.equal(await kivo.page.$eval('#page-displays', (el) => el.innerHTML), '<h1>Displays</h1><p class="hint">Starting…</p>');
    await kivo.close();
  });
});

describe('tiles', () => {
  test('sets and presets as the engine lists them, with glyphs in their aspect', async () => {
    const kivo = await withState(env, snapshot());
    const [profiles, presets] = await Promise.all([
      readTiles(kivo, '#page-displays [data-profile]'),
      readTiles(kivo, '#page-displays [data-add]'),
    ]);
    assert.deepEqual(profiles, [
      { rows: ['50x28 50x28* 50x28'], title: 'Triple Standard', sub: '1920×1080 ×3', disabled: false },
      { rows: ['50x28 67x28* 50x28'], title: 'Wide Developer', sub: '3440×1440 + 1920×1080 ×2', disabled: false },
      { rows: ['67x28*'], title: 'Single Ultrawide', sub: '3440×1440', disabled: false },
      { rows: ['100x28*'], title: 'Super Ultrawide', sub: '5120×1440 · Experimental', disabled: false },
      { rows: ['32x18 32x18 32x18* 32x18 32x18'], title: 'Five Displays', sub: '1920×1080 ×5 · Experimental', disabled: false },
      {
        rows: ['32x18 32x18 32x18', '32x18 32x18 32x18* 32x18 32x18'],
        title: 'Eight Displays',
        sub: '1920×1080 ×8 · Lab',
        disabled: false,
      },
    ]);
    assert.deepEqual(presets, [
      { rows: ['64x36'], title: 'Standard', sub: '1920×1080', disabled: false },
      { rows: ['58x36'], title: 'Tall', sub: '2560×1600', disabled: false },
      { rows: ['85x36'], title: 'Ultrawide Lite', sub: '2560×1080 · Lightweight', disabled: false },
      { rows: ['86x36'], title: 'Ultrawide', sub: '3440×1440', disabled: false },
      { rows: ['85x24'], title: 'Super Ultrawide', sub: '5120×1440 · Experimental', disabled: false },
    ]);
    assert.equal(await kivo.text('#page-displays h2:last-of-type'), 'Add One at a Time (0 / 8)');
    assert.equal(await kivo.text('#page-displays .empty'), 'No displays yet. Add one below.');
    assert.equal(await kivo.page.$('#page-displays .list'), null);
    await kivo.close();
  });

  test('slots are laid out by place: top row first, middle row from far left to far right', async () => {
    const slot = (name, w, h) => ({ height: h, preset: 'x', slot: name, width: w });
    const profiles = [
      {
        key: 'odd',
        name: 'Odd',
        tier: 'LAB',
        slots: [slot('right', 1920, 1080), slot('pillar', 1080, 1920), slot('center', 3440, 1440), slot('left', 1920, 1080), slot('top-x', 1920, 1080), slot('banner', 1080, 1080)],
      },
      { key: 'named', name: 'Named', tier: 'mvp', slots: [slot('a', 1920, 1080), slot('b', 2560, 1080)] },
    ];
    const kivo = await withState(env, snapshot({ profiles }));
    const [odd, named] = await readTiles(kivo, '#page-displays [data-profile]');
    // Unknown slot names come before the five known places, in the profile's order.
    assert.deepEqual(odd.rows, ['32x18', '10x18 18x18 32x18 43x18* 32x18']);
    assert.equal(odd.sub, '1920×1080 ×3 + 1080×1920 + 3440×1440 + 1080×1080 · Lab');
    assert.deepEqual(named.rows, ['50x28 66x28']);
    assert.equal(named.sub, '1920×1080 + 2560×1080');
    await kivo.close();
  });

  test('a click anywhere on a tile sends its command, with the source type of the test switch', async () => {
    const kivo = await withState(env, snapshot());
    await kivo.click('[data-add="ultrawide"] .glyph');
    await kivo.click('[data-profile="wide-developer"] .title');
    await kivo.show('settings');
    await kivo.click('#usetest');
    await kivo.show('displays');
    await kivo.click('[data-add="standard"]');
    await kivo.click('[data-add="standard"]');
    await kivo.click('[data-profile="eight-displays"] .sub');
    assert.deepEqual(await kivo.sent(), [
      { cmd: 'createDisplay', preset: 'ultrawide', sourceType: 'virtual' },
      { cmd: 'applyProfile', profile: 'wide-developer', sourceType: 'virtual' },
      { cmd: 'createDisplay', preset: 'standard', sourceType: 'test' },
      { cmd: 'createDisplay', preset: 'standard', sourceType: 'test' },
      { cmd: 'applyProfile', profile: 'eight-displays', sourceType: 'test' },
    ]);
    await kivo.close();
  });

  test('at the display limit every preset tile is disabled and the sets stay enabled', async () => {
    const displays = Array.from({ length: 8 }, () => display());
    const kivo = await withState(env, snapshot({ displays }));
    assert.deepEqual(await kivo.page.$$eval('[data-add]', (els) => els.map((e) => e.disabled)), [true, true, true, true, true]);
    assert.deepEqual(await kivo.page.$$eval('[data-profile]', (els) => els.map((e) => e.disabled)), Array(6).fill(false));
    assert.equal(await kivo.text('#page-displays h2:last-of-type'), 'Add One at a Time (8 / 8)');
    await kivo.page.click('[data-add="standard"]', { force: true });
    await kivo.page.$eval('[data-add="tall"] .title', (el) => el.click());
    await kivo.settle();
    assert.deepEqual(await kivo.sent(), []);
    // One fewer display enables them again.
    await kivo.state(snapshot({ displays: displays.slice(1) }));
    assert.deepEqual(await kivo.page.$$eval('[data-add]', (els) => els.map((e) => e.disabled)), Array(5).fill(false));
    await kivo.close();
  });
});

describe('display cards', () => {
  test('each kind of display with its size, tags, resolution list and remove button', async () => {
    const displays = [
      display({ displayId: 'vd-00000001', name: 'XR Standard 1' }),
      display({ displayId: 'vd-00000002', name: 'XR Ultrawide 2', width: 3440, height: 1440, streaming: true }),
      display({ displayId: 'test-0000003', name: 'XR Test Standard 3', sourceType: 'test', state: 'active' }),
      display({ displayId: 'mirror-00004', name: '', sourceType: 'existing', width: 2560, height: 1440 }),
      display({ displayId: 'vd-00000005', name: 'Odd', width: 1000, height: 1000, state: 'inactive' }),
      display({ displayId: 'vd-00000006', name: 'Broken', state: 'error' }),
    ];
    const kivo = await withState(env, snapshot({ displays }));
    const all = PRESETS.map((p) => `${p.key}=${p.name} ${p.width}×${p.height}`);
    const change = '=Change resolution…';
    assert.deepEqual(await readCards(kivo), [
      { glyph: '71px x40px', title: 'XR Standard 1', sub: '1920×1080', tags: [], options: [change, ...all.slice(1)], remove: ['vd-00000001', 'XR Standard 1'] },
      {
        glyph: '72px x30px*',
        title: 'XR Ultrawide 2',
        sub: '3440×1440',
        tags: ['tag live:Streaming'],
        options: [change, ...all.filter((o) => !o.startsWith('ultrawide='))],
        remove: ['vd-00000002', 'XR Ultrawide 2'],
      },
      { glyph: '71px x40px', title: 'XR Test Standard 3', sub: '1920×1080 · Test pattern', tags: [], options: null, remove: ['test-0000003', 'XR Test Standard 3'] },
      { glyph: '71px x40px', title: 'mirror-00004', sub: '2560×1440 · Mirror', tags: [], options: null, remove: ['mirror-00004', 'mirror-00004'] },
      { glyph: '40px x40px', title: 'Odd', sub: '1000×1000', tags: ['tag:inactive'], options: [change, ...all], remove: ['vd-00000005', 'Odd'] },
      { glyph: '71px x40px', title: 'Broken', sub: '1920×1080', tags: ['tag:error'], options: [change, ...all.slice(1)], remove: ['vd-00000006', 'Broken'] },
    ].map((c) => ({ ...c, glyph: c.glyph.replace(' x', 'x') })));
    assert.equal(await kivo.text('#page-displays h2:last-of-type'), 'Add One at a Time (6 / 8)');
    await kivo.close();
  });

  test('a glyph wider than its box is scaled down whole and keeps the display\'s shape', async () => {
    const sizes = [[5120, 1440], [3440, 1440], [1080, 1920]];
    const kivo = await withState(env, snapshot({ displays: sizes.map(([width, height]) => display({ width, height })) }));
    const drawn = await kivo.page.$$eval('#page-displays .card .thumb', (boxes) =>
      boxes.map((box) => {
        const g = box.querySelector('.glyph').getBoundingClientRect();
        const b = box.getBoundingClientRect();
        return { width: g.width, height: g.height, inside: g.left >= b.left && g.right <= b.right };
      }),
    );
    // 32:9 at 30 px high would be 107 px wide: the whole glyph shrinks to the 84 px box.
    assert.deepEqual(drawn.map((g) => `${g.width}x${g.height}`), ['84x24', '72x30', '23x40']);
    drawn.forEach((g, i) => {
      const ratio = sizes[i][0] / sizes[i][1];
      assert.ok(g.inside, `glyph ${i} inside its box`);
      // Whole pixels: off by at most a rounding of the height.
      assert.ok(Math.abs(g.width / g.height - ratio) / ratio < 0.025, `glyph ${i}: ${g.width}x${g.height} for ${ratio}`);
    });
    await kivo.close();
  });

  test('Japanese separates the parts of a line with its own separator', async () => {
    const kivo = await withState(env, snapshot({ displays: [display({ sourceType: 'test' })] }), { languages: ['ja-JP'] });
    assert.equal(await kivo.text('#page-displays .list .sub'), '1920×1080 ・ テストパターン');
    assert.equal(await kivo.text('[data-add="ultrawide-lite"] .sub'), '2560×1080 ・ 軽量');
    assert.equal(await kivo.text('#page-displays h2:last-of-type'), '1 台ずつ追加（1 / 8）');
    await kivo.close();
  });
});

describe('confirmations', () => {
  const shownDialog = (kivo) =>
    kivo.page.evaluate(() => {
      const modal = document.getElementById('modal');
      if (modal.hidden) return null;
      return {
        title: modal.querySelector('h3').textContent,
        body: modal.querySelector('h3 + div').textContent,
        buttons: Array.from(modal.querySelectorAll('button'), (b) => `${b.dataset.confirm}:${b.textContent}`),
      };
    });

  test('removing asks first; cancel sends nothing, confirm sends deleteDisplay', async () => {
    const displays = [display({ displayId: 'vd-12345678', name: 'Desk' }), display({ displayId: 'test-87654321', name: '' })];
    const kivo = await withState(env, snapshot({ displays }));
    await kivo.click('[data-delete="vd-12345678"]');
    assert.deepEqual(await shownDialog(kivo), {
      title: 'Remove “Desk”?',
      body: 'Any windows on this display will be moved to another display.',
      buttons: ['no:Cancel', 'yes:Remove'],
    });
    await kivo.click('[data-confirm="no"]');
    assert.equal(await shownDialog(kivo), null);
    assert.deepEqual(await kivo.sent(), []);

    await kivo.click('[data-delete="test-87654321"]');
    assert.equal((await shownDialog(kivo)).title, 'Remove “test-87654321”?');
    await kivo.click('[data-confirm="yes"]');
    assert.equal(await shownDialog(kivo), null);
    assert.deepEqual(await kivo.sent(), [{ cmd: 'deleteDisplay', displayId: 'test-87654321' }]);
    await kivo.close();
  });

  test('choosing a resolution asks first, and the list goes back to its first entry', async () => {
    const kivo = await withState(env, snapshot({ displays: [display({ displayId: 'vd-0000aaaa' })] }));
    await kivo.page.selectOption('select[data-mode="vd-0000aaaa"]', 'ultrawide');
    await kivo.settle();
    assert.equal(await kivo.page.$eval('select[data-mode]', (el) => [el.selectedIndex, el.value].join()), '0,');
    assert.deepEqual(await shownDialog(kivo), {
      title: 'Change the resolution?',
      body: 'Window positions and sizes may change. If it fails, the previous resolution is restored.',
      buttons: ['no:Cancel', 'yes:Change'],
    });
    // A redraw while the question is open keeps it.
    await kivo.state(snapshot({ displays: [display({ displayId: 'vd-0000aaaa', streaming: true })] }));
    await kivo.click('[data-confirm="yes"]');
    assert.deepEqual(await kivo.sent(), [{ cmd: 'updateDisplayMode', displayId: 'vd-0000aaaa', preset: 'ultrawide' }]);

    // The empty first entry asks nothing.
    await kivo.page.selectOption('select[data-mode]', 'tall');
    await kivo.click('[data-confirm="no"]');
    await kivo.page.selectOption('select[data-mode]', '');
    await kivo.settle();
    assert.equal(await shownDialog(kivo), null);
    assert.equal((await kivo.sent()).length, 1);
    await kivo.close();
  });

  test('opening another confirmation replaces the pending one', async () => {
    const displays = [display({ displayId: 'vd-1', name: 'One' }), display({ displayId: 'vd-2', name: 'Two' })];
    const kivo = await withState(env, snapshot({ displays }));
    await kivo.page.selectOption('select[data-mode="vd-1"]', 'tall');
    await kivo.settle();
    // The overlay covers the page, so the button is clicked from script.
    await kivo.page.$eval('[data-delete="vd-2"]', (el) => el.click());
    await kivo.settle();
    assert.equal((await shownDialog(kivo)).title, 'Remove “Two”?');
    await kivo.click('[data-confirm="yes"]');
    assert.deepEqual(await kivo.sent(), [{ cmd: 'deleteDisplay', displayId: 'vd-2' }]);
    await kivo.close();
  });
});
