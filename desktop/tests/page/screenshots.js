// Writes the review screenshots in screenshots/: the window at its default size in the light
// and dark palettes, in English and Japanese. Run by hand (npm run screenshots) after a change
// to the page's look, and look at the pictures before committing them.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { setup, withState } = require('./lib/harness');
const { snapshot, display, client, trusted, pairing } = require('./lib/fixtures');

const OUT = path.join(__dirname, 'screenshots');

function scene() {
  return snapshot({
    displays: [
      display({ name: 'XR Ultrawide 1', width: 3440, height: 1440, streaming: true }),
      display({ name: 'XR Standard 2' }),
      display({ name: 'XR Test Standard 3', sourceType: 'test', streaming: true }),
      display({ name: 'XR Tall 4', width: 2560, height: 1600, state: 'inactive' }),
    ],
    clients: [client({ name: 'Quest 3', streamCount: 2, droppedFrames: 14 })],
    trustedClients: [trusted({ name: 'Quest 3' }), trusted({ deviceId: 'vp', name: 'Vision Pro', identityKey: 'K2', pairedAt: 1765000000 })],
    virtualDisplaySupported: true,
  });
}

const UPDATE = { current: '0.2.0', date: null, notes: 'Faster pairing.\nSharper text on ultrawide displays.', version: '0.3.0' };

const shots = [
  { name: 'displays-light-en', colorScheme: 'light', languages: ['en-US'], view: 'displays' },
  { name: 'displays-dark-en', colorScheme: 'dark', languages: ['en-US'], view: 'displays' },
  { name: 'displays-light-ja', colorScheme: 'light', languages: ['ja-JP'], view: 'displays' },
  { name: 'displays-dark-ja', colorScheme: 'dark', languages: ['ja-JP'], view: 'displays' },
  { name: 'pairing-light-en', colorScheme: 'light', languages: ['en-US'], view: 'pairing' },
  { name: 'pairing-dark-ja', colorScheme: 'dark', languages: ['ja-JP'], view: 'pairing' },
  { name: 'settings-dark-en', colorScheme: 'dark', languages: ['en-US'], view: 'settings' },
  { name: 'settings-light-ja', colorScheme: 'light', languages: ['ja-JP'], view: 'settings' },
];

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  const env = await setup();
  try {
    for (const shot of shots) {
      const kivo = await withState(env, scene(), {
        colorScheme: shot.colorScheme,
        languages: shot.languages,
        answers: { update_state: { value: UPDATE }, 'plugin:autostart|is_enabled': { value: true } },
      });
      if (shot.view === 'pairing') {
        await kivo.show('devices');
        await kivo.state({ ...scene(), pendingPairing: pairing() });
      } else if (shot.view === 'settings') {
        await kivo.click('[data-act="update-later"]');
        await kivo.show('settings');
      }
      await kivo.page.screenshot({ path: path.join(OUT, `${shot.name}.png`) });
      await kivo.close();
      console.log(`screenshots/${shot.name}.png`);
    }
  } finally {
    await env.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
