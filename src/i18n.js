// Texts of the Kivo page in English and Japanese, the language choice, and the translation of
// error strings from the shell and the engine. Leaves one global name behind: i18n.
var i18n = (function () {
  'use strict';

  const en = {
    'nav.displays': 'Displays',
    'nav.devices': 'XR Devices',
    'nav.settings': 'Settings',

    'status.engineStopped': 'Engine stopped',
    'status.starting': 'Starting…',
    'status.connected': '{n} connected',
    'status.waiting': 'Waiting for connection',
    'status.notListening': 'Not listening',

    'banner.engineDown.title': 'The streaming engine isn’t running',
    'banner.engineDown.restart': 'Restart',
    'banner.permission.title': 'Screen Recording permission required',
    'banner.permission.body':
      'Your XR device won’t show any screens until you allow it. In System Settings → Privacy & Security → Screen & System Audio Recording, turn on Kivo.',
    'banner.permission.open': 'Open Settings',
    'banner.noVirtual.title': 'Can’t create virtual displays',
    'banner.noVirtual.windows':
      'The virtual display driver (SudoVDA) wasn’t found. See windows/README.md for setup instructions. Test patterns still work.',
    'banner.noVirtual.mac': 'This version of macOS doesn’t support adding extended displays.',

    'displays.title': 'Displays',
    'displays.hint':
      'Displays you add here appear to this computer as real monitors and are shown in your XR device’s space.',
    'displays.empty': 'No displays yet. Add one below.',
    'displays.testPattern': 'Test pattern',
    'displays.mirror': 'Mirror',
    'displays.streaming': 'Streaming',
    'displays.changeResolution': 'Change resolution…',
    'displays.remove': 'Remove',
    'displays.profiles.title': 'Create a Set',
    'displays.profiles.hint': 'Adds only the displays that are missing. Existing displays are left unchanged.',
    'displays.presets.title': 'Add One at a Time ({count} / {max})',

    'tier.experimental': 'Experimental',
    'tier.lab': 'Lab',
    'tier.fallback': 'Lightweight',

    'devices.title': 'XR Devices',
    'devices.hint':
      'In the app on your XR device, choose this computer (“{host}”) to connect. Both must be on the same network.',
    'devices.connected.title': 'Connected',
    'devices.connected.empty': 'No XR devices are connected.',
    'devices.streams': 'Streaming {n} screens',
    'devices.streams.one': 'Streaming 1 screen',
    'devices.dropped': '{n} dropped frames',
    'devices.paired.title': 'Paired',
    'devices.paired.hint': 'These devices can connect without confirming a code.',
    'devices.paired.empty': 'No paired devices yet.',
    'devices.pairedOn': 'Paired {date}',
    'devices.online': 'Connected',
    'devices.unpair': 'Unpair',

    'settings.title': 'Settings',
    'settings.startup.title': 'Startup',
    'settings.autostart.title': 'Open at login',
    'settings.autostart.sub.macos': 'Kivo starts without a window and stays in the menu bar.',
    'settings.autostart.sub.windows': 'Kivo starts without a window and stays in the system tray.',
    'settings.connection.title': 'Connection',
    'settings.connection.hint':
      'If your XR device can’t find this computer, connect manually using this port number.',
    'settings.connection.name': 'Name',
    'settings.connection.port': 'Port',
    'settings.connection.encryption': 'Encryption',
    'settings.testing.title': 'Testing',
    'settings.useTest.title': 'Create test patterns',
    'settings.useTest.sub':
      'While this is on, new displays show a test video instead of your screen (no Screen Recording permission needed).',
    'settings.quit.title': 'Quitting',
    'settings.quit.sub.macos':
      'Streaming continues after you close the window. To quit completely, choose “Quit” from the Kivo icon in the menu bar. Quitting removes the displays you added (your setup is saved and restored the next time Kivo opens).',
    'settings.quit.sub.windows':
      'Streaming continues after you close the window. To quit completely, choose “Quit” from the Kivo icon in the system tray. Quitting removes the displays you added (your setup is saved and restored the next time Kivo opens).',

    'pairing.title': '“{name}” wants to connect',
    'pairing.body': 'Make sure your XR device shows the same code.',
    'pairing.warning': 'If the codes don’t match, someone else may be trying to connect. Don’t allow it.',
    'pairing.deny': 'Deny',
    'pairing.allow': 'Codes Match — Allow',

    'confirm.cancel': 'Cancel',
    'confirm.remove.title': 'Remove “{name}”?',
    'confirm.remove.body': 'Any windows on this display will be moved to another display.',
    'confirm.remove.ok': 'Remove',
    'confirm.unpair.title': 'Unpair “{name}”?',
    'confirm.unpair.body': 'You’ll need to confirm a code again the next time it connects.',
    'confirm.unpair.ok': 'Unpair',
    'confirm.mode.title': 'Change the resolution?',
    'confirm.mode.body':
      'Window positions and sizes may change. If it fails, the previous resolution is restored.',
    'confirm.mode.ok': 'Change',

    'toast.autostartFailed': 'Couldn’t change the login setting: {error}',

    'error.permission_denied': 'Screen Recording permission hasn’t been granted.',
    'error.limit_reached': 'You’ve reached the maximum number of displays.',
    'error.unsupported': 'This computer can’t create virtual displays.',
    'error.not_found': 'The display or device couldn’t be found.',
    'error.budget_exceeded': 'Too many pixels are being streamed to this device.',
    'error.failed': 'The operation failed.',
    'error.bad_request': 'The operation failed.',
    'error.internal': 'The operation failed.',
    'error.update_check_failed': 'Couldn’t check for updates.',
    'error.update_download_failed': 'Couldn’t download the update.',
    'error.update_install_failed': 'Couldn’t install the update.',
    'error.update_unavailable': 'Updates aren’t available in this build.',
    'error.update_in_progress': 'An update is already in progress.',
    'error.no_update': 'There’s no update to install.',
    'error.engine_not_running': 'The streaming engine isn’t running.',
    'error.engine_not_found': 'The streaming engine couldn’t be found.',
    'error.engine_spawn_failed': 'The streaming engine couldn’t be started.',
    'error.engine_terminated': 'The streaming engine quit unexpectedly.',
    'error.stopped': 'Stopped.',
    'error.withDetail': '{message} ({detail})',

    'update.available.title': 'Kivo {version} is available',
    'update.available.sub':
      'You have {current}. Updating briefly removes your virtual displays and restarts Kivo; they come back automatically.',
    'update.install': 'Update & Restart',
    'update.later': 'Later',
    'update.downloading': 'Downloading the update… {percent}',
    'update.installing': 'Installing… Kivo will restart in a moment.',
    'settings.update.title': 'Updates',
    'settings.update.current': 'Current version: {version}',
    'settings.update.check': 'Check for Updates',
    'settings.update.checking': 'Checking…',
    'settings.update.latest': 'You’re up to date.',
    'settings.update.found': 'Kivo {version} is available.',
    'settings.update.auto': 'Kivo checks for updates automatically and lets you know here when one is ready.',
  };

  const ja = {
    'nav.displays': 'ディスプレイ',
    'nav.devices': 'XR デバイス',
    'nav.settings': '設定',

    'status.engineStopped': 'エンジン停止',
    'status.starting': '起動中…',
    'status.connected': '{n} 台接続中',
    'status.waiting': '接続待ち',
    'status.notListening': '待ち受け停止',

    'banner.engineDown.title': '配信エンジンが動作していません',
    'banner.engineDown.restart': '再起動',
    'banner.permission.title': '画面収録の許可が必要です',
    'banner.permission.body':
      '許可するまで、XR デバイスには画面が表示されません。「システム設定」→「プライバシーとセキュリティ」→「画面収録とシステムオーディオ録音」で Kivo をオンにしてください。',
    'banner.permission.open': '設定を開く',
    'banner.noVirtual.title': '仮想ディスプレイを作成できません',
    'banner.noVirtual.windows':
      '仮想ディスプレイドライバー（SudoVDA）が見つかりません。設定方法は windows/README.md をご覧ください。テストパターンは引き続き使えます。',
    'banner.noVirtual.mac': 'この macOS のバージョンでは、拡張ディスプレイを追加できません。',

    'displays.title': 'ディスプレイ',
    'displays.hint':
      'ここで追加したディスプレイは、このパソコンからは実際のモニターとして扱われ、XR デバイスの空間に表示されます。',
    'displays.empty': 'ディスプレイはまだありません。下から追加してください。',
    'displays.testPattern': 'テストパターン',
    'displays.mirror': 'ミラー',
    'displays.streaming': '配信中',
    'displays.changeResolution': '解像度を変更…',
    'displays.remove': '削除',
    'displays.profiles.title': 'セットで作成',
    'displays.profiles.hint': '足りないディスプレイだけを追加します。今あるディスプレイはそのまま残ります。',
    'displays.presets.title': '1 台ずつ追加（{count} / {max}）',

    'tier.experimental': '実験的',
    'tier.lab': 'Lab',
    'tier.fallback': '軽量',

    'devices.title': 'XR デバイス',
    'devices.hint':
      'XR デバイスのアプリで、このパソコン（「{host}」）を選んで接続してください。両方が同じネットワークにつながっている必要があります。',
    'devices.connected.title': '接続中',
    'devices.connected.empty': '接続中の XR デバイスはありません。',
    'devices.streams': '{n} 画面を配信中',
    'devices.streams.one': '1 画面を配信中',
    'devices.dropped': '{n} フレーム欠落',
    'devices.paired.title': 'ペアリング済み',
    'devices.paired.hint': 'これらのデバイスは、番号を確認せずに接続できます。',
    'devices.paired.empty': 'ペアリング済みのデバイスはまだありません。',
    'devices.pairedOn': '{date} にペアリング',
    'devices.online': '接続中',
    'devices.unpair': 'ペアリングを解除',

    'settings.title': '設定',
    'settings.startup.title': '起動',
    'settings.autostart.title': 'ログイン時に開く',
    'settings.autostart.sub.macos': 'Kivo はウィンドウを開かずに起動し、メニューバーに常駐します。',
    'settings.autostart.sub.windows': 'Kivo はウィンドウを開かずに起動し、通知領域に常駐します。',
    'settings.connection.title': '接続',
    'settings.connection.hint':
      'XR デバイスがこのパソコンを見つけられない場合は、このポート番号を使って手動で接続してください。',
    'settings.connection.name': '名前',
    'settings.connection.port': 'ポート',
    'settings.connection.encryption': '暗号化',
    'settings.testing.title': 'テスト',
    'settings.useTest.title': 'テストパターンを作成',
    'settings.useTest.sub':
      'オンの間は、新しく作るディスプレイに画面の代わりにテスト映像を表示します（画面収録の許可は不要です）。',
    'settings.quit.title': '終了',
    'settings.quit.sub.macos':
      'ウィンドウを閉じても配信は続きます。完全に終了するには、メニューバーの Kivo アイコンから「終了」を選んでください。終了すると、追加したディスプレイは取り外されます（構成は保存され、次に Kivo を開いたときに元に戻ります）。',
    'settings.quit.sub.windows':
      'ウィンドウを閉じても配信は続きます。完全に終了するには、通知領域の Kivo アイコンから「終了」を選んでください。終了すると、追加したディスプレイは取り外されます（構成は保存され、次に Kivo を開いたときに元に戻ります）。',

    'pairing.title': '「{name}」が接続を求めています',
    'pairing.body': 'XR デバイスの画面に、同じ番号が表示されていることを確認してください。',
    'pairing.warning':
      '番号が違う場合は、別の誰かが接続しようとしている可能性があります。許可しないでください。',
    'pairing.deny': '拒否',
    'pairing.allow': '番号が同じなので許可',

    'confirm.cancel': 'キャンセル',
    'confirm.remove.title': '「{name}」を削除しますか？',
    'confirm.remove.body': 'このディスプレイ上のウィンドウは、ほかのディスプレイに移動します。',
    'confirm.remove.ok': '削除',
    'confirm.unpair.title': '「{name}」のペアリングを解除しますか？',
    'confirm.unpair.body': '次に接続するときに、もう一度番号の確認が必要になります。',
    'confirm.unpair.ok': '解除',
    'confirm.mode.title': '解像度を変更しますか？',
    'confirm.mode.body':
      'ウィンドウの位置や大きさが変わることがあります。失敗した場合は、元の解像度に戻ります。',
    'confirm.mode.ok': '変更',

    'toast.autostartFailed': 'ログイン時の起動設定を変更できませんでした: {error}',

    'error.permission_denied': '画面収録が許可されていません。',
    'error.limit_reached': 'ディスプレイ数の上限に達しています。',
    'error.unsupported': 'このパソコンでは仮想ディスプレイを作成できません。',
    'error.not_found': '対象のディスプレイまたはデバイスが見つかりません。',
    'error.budget_exceeded': 'このデバイスへ配信する画素数が多すぎます。',
    'error.failed': '失敗しました。',
    'error.bad_request': '失敗しました。',
    'error.internal': '失敗しました。',
    'error.update_check_failed': 'アップデートを確認できませんでした。',
    'error.update_download_failed': 'アップデートをダウンロードできませんでした。',
    'error.update_install_failed': 'アップデートをインストールできませんでした。',
    'error.update_unavailable': 'このビルドではアップデートを利用できません。',
    'error.update_in_progress': 'アップデートはすでに進行中です。',
    'error.no_update': 'インストールできるアップデートがありません。',
    'error.engine_not_running': '配信エンジンが起動していません。',
    'error.engine_not_found': '配信エンジンが見つかりません。',
    'error.engine_spawn_failed': '配信エンジンを起動できません。',
    'error.engine_terminated': '配信エンジンが終了しました。',
    'error.stopped': '停止しました。',
    'error.withDetail': '{message}（{detail}）',

    'update.available.title': 'Kivo {version} が利用できます',
    'update.available.sub':
      '今は {current} です。更新すると、仮想ディスプレイをいったん外して Kivo を再起動します。ディスプレイは自動で元に戻ります。',
    'update.install': '更新して再起動',
    'update.later': 'あとで',
    'update.downloading': 'アップデートをダウンロードしています… {percent}',
    'update.installing': 'インストールしています… まもなく Kivo が再起動します。',
    'settings.update.title': 'アップデート',
    'settings.update.current': '現在のバージョン: {version}',
    'settings.update.check': 'アップデートを確認',
    'settings.update.checking': '確認しています…',
    'settings.update.latest': '最新のバージョンです。',
    'settings.update.found': 'Kivo {version} が利用できます。',
    'settings.update.auto': 'アップデートは自動で確認し、新しいバージョンがあればここでお知らせします。',
  };

  // The detail of these codes says nothing a user can act on, so only the message is shown.
  const WITHOUT_DETAIL = ['permission_denied', 'limit_reached', 'unsupported'];

  const has = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

  function preferredLanguage() {
    const nav = typeof navigator === 'object' && navigator ? navigator : {};
    const list = nav.languages;
    if (list && list.length > 0 && list[0]) return String(list[0]);
    if (nav.language) return String(nav.language);
    return 'en';
  }

  const lang = /^ja(?![A-Za-z0-9_])/i.test(preferredLanguage()) ? 'ja' : 'en';
  const table = lang === 'ja' ? ja : en;

  function lookup(key) {
    if (has(table, key)) return table[key];
    if (has(en, key)) return en[key];
    return String(key);
  }

  function t(key, params) {
    const text = lookup(key);
    if (params === undefined || params === null) return text;
    // One pass, left to right: an inserted value is never read as a placeholder.
    return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) =>
      has(params, name) && params[name] !== undefined ? String(params[name]) : whole,
    );
  }

  function describeError(text) {
    const raw = text === null || text === undefined ? '' : String(text);
    const match = /^([a-z_]+)(?::\s*([\s\S]*))?$/.exec(raw.trim());
    if (!match || !has(en, 'error.' + match[1])) return raw;
    const code = match[1];
    const detail = match[2] || '';
    const message = t('error.' + code);
    if (detail === '' || WITHOUT_DETAIL.includes(code)) return message;
    return t('error.withDetail', { message: message.replace(/[.。]$/, ''), detail });
  }

  if (typeof document === 'object' && document && document.documentElement) {
    document.documentElement.lang = lang;
  }

  return Object.freeze({ lang, t, describeError });
})();
