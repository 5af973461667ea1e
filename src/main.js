// The Kivo window: keeps what the shell tells about the engine and updates, draws the three
// pages, the status line, the banners and the dialogs from it, and turns clicks into shell
// commands. Everything reaches the native side through the global kivoBridge.
(function () {
  'use strict';

  const { t, describeError, lang } = i18n;
  const bridge = window.kivoBridge;

  // ---- Module state (nothing survives a reload; the shell holds the truth) ----

  let state = null; // last state snapshot from the engine
  let engineError = null; // why the engine is not running
  let snapshotStale = false; // the snapshot belongs to an engine that has ended
  let useTest = false;
  let autostart = false;
  let confirmDialog = null; // {title, body, label, action}
  const waiting = new Map(); // command id -> "cmd"
  let update = null;
  let updateDismissed = null;
  let updateProgress = null; // null, {downloaded, total} or "installing"
  let updateCheck = null; // null, "checking", "latest", "found" or an error text
  let appVersion = '';
  let toastTimer = null;

  // A result can overtake the answer of the engine_send that caused it. Such results wait here
  // until that answer names their id; once no send is unanswered, nothing can claim them.
  const earlyResults = new Map(); // command id -> result payload
  const EARLY_RESULTS_MAX = 256;
  let sendsInFlight = 0;

  // Engine events seen since the start-up request for engine_state went out: its answer is
  // older than they are and must not undo them.
  let stateFromEvent = false;
  let errorFromEvent = false;

  // The pairing request already answered here, so its buttons stay disabled until it changes.
  let answeredPairing = null;

  const SEP = lang === 'ja' ? ' ・ ' : ' · ';
  const MIDDLE_SLOTS = ['far-left', 'left', 'center', 'right', 'far-right'];
  const TIER_LABELS = new Set(['experimental', 'lab', 'fallback']);

  // ---- Small helpers ----

  const $ = (id) => document.getElementById(id);

  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  // Values that go out into a data attribute and come back in a command. Markup cannot carry
  // NUL or a lone CR, so those (and the escape character itself) travel as %XX.
  const dataValue = (value) => esc(text(value).replace(/[%\0\r]/g, (c) => `%${c.charCodeAt(0).toString(16).padStart(2, '0')}`));

  const decodeData = (value) => value.replace(/%(00|0d|25)/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));

  function readData(el, name) {
    const value = el.getAttribute(name);
    return value === null ? null : decodeData(value);
  }

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const list = (v) => (Array.isArray(v) ? v.filter(isObject) : []);
  const text = (v) => (v === null || v === undefined ? '' : String(v));

  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return text(err);
  }

  function platform() {
    if (state && typeof state.platform === 'string' && state.platform !== '') return state.platform;
    return navigator.userAgent.includes('Windows') ? 'windows' : 'macos';
  }

  function invoke(command, args) {
    try {
      return Promise.resolve(bridge.invoke(command, args || {}));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  // ---- Drawing without destroying what the user is using ----
  //
  // Each draw builds markup text and then changes only the nodes that differ, so an open
  // list, a focused control or a button under a pressed mouse survives a redraw that does
  // not touch it. A new node takes over the next old node of the same kind (tag, id and
  // data-key), so a row, tag or card that appears or goes away leaves its neighbours alone.

  function patch(element, html) {
    const template = document.createElement('template');
    template.innerHTML = html;
    patchChildren(element, template.content);
  }

  function patchChildren(parent, next) {
    const current = Array.from(parent.childNodes);
    let cursor = 0;
    const wanted = Array.from(next.childNodes).map((node) => {
      for (let i = cursor; i < current.length; i++) {
        if (sameKind(current[i], node)) {
          cursor = i + 1;
          return patchNode(current[i], node);
        }
      }
      return node;
    });
    const kept = new Set(wanted);
    for (const old of current) if (!kept.has(old)) parent.removeChild(old);
    wanted.forEach((node, i) => {
      const at = parent.childNodes[i] || null;
      if (node !== at) parent.insertBefore(node, at);
    });
  }

  function sameKind(a, b) {
    if (a.nodeType !== b.nodeType || a.nodeName !== b.nodeName) return false;
    if (a.nodeType !== Node.ELEMENT_NODE) return true;
    return a.getAttribute('data-key') === b.getAttribute('data-key') && a.id === b.id;
  }

  function patchNode(node, next) {
    if (node.nodeType !== Node.ELEMENT_NODE) {
      if (node.nodeValue !== next.nodeValue) node.nodeValue = next.nodeValue;
      return node;
    }
    if (node.isEqualNode(next)) return node;
    for (const attr of Array.from(node.attributes)) {
      if (!next.hasAttribute(attr.name)) setAttribute(node, attr.name, null);
    }
    for (const attr of Array.from(next.attributes)) {
      if (node.getAttribute(attr.name) !== attr.value) setAttribute(node, attr.name, attr.value);
    }
    patchChildren(node, next);
    return node;
  }

  function setAttribute(node, name, value) {
    if (value === null) node.removeAttribute(name);
    else node.setAttribute(name, value);
    // Once a user has ticked a box its attribute no longer moves it; the model has to.
    if (name === 'checked' && node.nodeName === 'INPUT') node.checked = value !== null;
  }

  // ---- Shell commands ----

  function send(command) {
    sendsInFlight += 1;
    return invoke('engine_send', { command }).then(
      (id) => {
        const early = earlyResults.get(id);
        earlyResults.delete(id);
        sendSettled();
        if (early) showResult(early);
        else waiting.set(id, command.cmd);
        return true;
      },
      (err) => {
        sendSettled();
        toast(describeError(errorText(err)));
        return false;
      },
    );
  }

  function sendSettled() {
    sendsInFlight -= 1;
    if (sendsInFlight === 0) earlyResults.clear();
  }

  function onResult(payload) {
    const id = payload.id;
    if (typeof id !== 'number') return; // the shell's own quit line has no id
    if (waiting.has(id)) {
      waiting.delete(id);
      showResult(payload);
      return;
    }
    if (sendsInFlight === 0) return;
    if (earlyResults.size >= EARLY_RESULTS_MAX) earlyResults.delete(earlyResults.keys().next().value);
    earlyResults.set(id, payload);
  }

  function showResult(payload) {
    if (payload.ok !== false) return;
    const error = typeof payload.error === 'string' ? payload.error : '';
    toast(error !== '' ? describeError(error) : t('error.failed'));
  }

  function toast(message) {
    const el = $('toast');
    el.textContent = message;
    el.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      el.hidden = true;
    }, 5000);
  }

  // ---- Events from the shell ----

  function onEngine(payload) {
    if (!isObject(payload)) return;
    switch (payload.event) {
      case 'state':
        if (!isObject(payload.state)) return;
        state = payload.state;
        forgetAnsweredPairing();
        engineError = null;
        snapshotStale = false;
        stateFromEvent = true;
        errorFromEvent = true;
        break;
      case 'result':
        onResult(payload);
        break;
      case 'terminated':
      case 'fatal': {
        const error = typeof payload.error === 'string' ? payload.error : '';
        engineError = error !== '' ? error : t('error.stopped');
        snapshotStale = true;
        errorFromEvent = true;
        break;
      }
      default:
        break;
    }
    render();
  }

  function onUpdate(payload) {
    if (!isObject(payload)) return;
    update = payload;
    if (updateDismissed !== null && updateDismissed === payload.version) updateDismissed = null;
    render();
  }

  function onUpdateProgress(payload) {
    if (!isObject(payload)) return;
    const { downloaded, total } = payload;
    const finished = typeof total === 'number' && total !== 0 && typeof downloaded === 'number' && downloaded >= total;
    updateProgress = finished ? 'installing' : { downloaded, total };
    renderBanners();
  }

  function onUpdateChecked(payload) {
    if (!isObject(payload)) return;
    const error = text(payload.error);
    if (error !== '') updateCheck = describeError(error);
    else updateCheck = payload.found === true ? 'found' : 'latest';
    const settings = document.querySelector('.nav[data-page="settings"]');
    if (settings) settings.click();
    render();
  }

  function subscribe(event, handler) {
    const wrapped = (message) => handler(isObject(message) ? message.payload : undefined);
    try {
      Promise.resolve(bridge.listen(event, wrapped)).catch(() => {});
    } catch (err) {
      // Without the subscription the page still draws what the start-up requests bring.
    }
  }

  // ---- Start-up ----

  async function start() {
    stateFromEvent = false;
    errorFromEvent = false;
    let status;
    try {
      status = await invoke('engine_state');
    } catch (err) {
      return;
    }
    if (isObject(status)) {
      if (!stateFromEvent && isObject(status.state)) state = status.state;
      if (!errorFromEvent) {
        engineError = typeof status.error === 'string' && status.error !== '' ? status.error : null;
        snapshotStale = engineError !== null;
      }
    }
    try {
      autostart = (await invoke('plugin:autostart|is_enabled')) === true;
    } catch (err) {
      // Unknown: the switch shows off.
    }
    try {
      appVersion = text(await bridge.getVersion());
    } catch (err) {
      // Unknown: the settings page shows a dash.
    }
    try {
      const pending = await invoke('update_state');
      if (isObject(pending)) update = pending;
    } catch (err) {
      // No update known.
    }
    render();
  }

  // ---- User actions ----

  function attr(el, name) {
    const value = readData(el, name);
    return value !== null && value !== '' ? value : null;
  }

  function onClick(event) {
    const target = event.target;
    const button = target instanceof Element ? target.closest('button') : null;
    if (!button || button.disabled) return;
    if (button.classList.contains('nav')) return navigate(button);
    const add = attr(button, 'data-add');
    if (add !== null) return send({ cmd: 'createDisplay', preset: add, sourceType: sourceType() });
    const profile = attr(button, 'data-profile');
    if (profile !== null) return send({ cmd: 'applyProfile', profile, sourceType: sourceType() });
    const del = attr(button, 'data-delete');
    if (del !== null) return confirmRemove(del, readData(button, 'data-name'));
    const revoke = attr(button, 'data-revoke');
    if (revoke !== null) return confirmUnpair(revoke, readData(button, 'data-name'));
    const confirm = attr(button, 'data-confirm');
    if (confirm !== null) return resolveConfirm(confirm === 'yes');
    const pair = attr(button, 'data-pair');
    if (pair !== null) return answerPairing(button, pair === 'allow');
    switch (attr(button, 'data-act')) {
      case 'permission':
        return send({ cmd: 'requestScreenCapture' });
      case 'update-install':
        return installUpdate();
      case 'update-later':
        return postponeUpdate();
      case 'update-check':
        return checkUpdate();
      case 'restart':
        return restartEngine();
      default:
        return undefined;
    }
  }

  function onChange(event) {
    const el = event.target;
    if (!(el instanceof Element)) return;
    if (el.id === 'usetest') {
      useTest = el.checked;
    } else if (el.id === 'autostart') {
      switchAutostart(el.checked);
    } else if (el.hasAttribute('data-mode') && el.value !== '') {
      confirmModeChange(el);
    }
  }

  const sourceType = () => (useTest ? 'test' : 'virtual');

  function navigate(button) {
    const page = button.getAttribute('data-page');
    for (const nav of document.querySelectorAll('.nav')) nav.classList.toggle('active', nav === button);
    for (const section of document.querySelectorAll('.page')) section.hidden = section.id !== 'page-' + page;
  }

  function restartEngine() {
    engineError = null;
    render();
    invoke('engine_restart').catch((err) => {
      engineError = errorText(err) || t('error.stopped');
      snapshotStale = true;
      render();
    });
  }

  // ---- Confirmations ----

  function openConfirm(record) {
    confirmDialog = record;
    renderModal();
  }

  function confirmRemove(displayId, name) {
    openConfirm({
      title: t('confirm.remove.title', { name: text(name) }),
      body: t('confirm.remove.body'),
      label: t('confirm.remove.ok'),
      action: () => send({ cmd: 'deleteDisplay', displayId }),
    });
  }

  function confirmUnpair(identityKey, name) {
    openConfirm({
      title: t('confirm.unpair.title', { name: text(name) }),
      body: t('confirm.unpair.body'),
      label: t('confirm.unpair.ok'),
      action: () => send({ cmd: 'revokeClient', identityKey }),
    });
  }

  function confirmModeChange(select) {
    const displayId = readData(select, 'data-mode');
    const preset = decodeData(select.value);
    select.selectedIndex = 0;
    openConfirm({
      title: t('confirm.mode.title'),
      body: t('confirm.mode.body'),
      label: t('confirm.mode.ok'),
      action: () => send({ cmd: 'updateDisplayMode', displayId, preset }),
    });
  }

  function resolveConfirm(yes) {
    const record = confirmDialog;
    confirmDialog = null;
    if (yes && record) record.action();
    renderModal();
  }

  // ---- Pairing ----

  const pairingKey = (deviceId, sas) => JSON.stringify([text(deviceId), text(sas)]);

  function pendingPairing() {
    if (!state || engineError !== null || snapshotStale) return null;
    return isObject(state.pendingPairing) ? state.pendingPairing : null;
  }

  // A new snapshot whose request differs from the one answered (another one, or none) ends
  // the wait; the same request keeps its buttons disabled.
  function forgetAnsweredPairing() {
    const request = isObject(state.pendingPairing) ? state.pendingPairing : null;
    if (!request || pairingKey(request.deviceId, request.sas) !== answeredPairing) answeredPairing = null;
  }

  function answerPairing(button, approve) {
    const deviceId = text(readData(button, 'data-id'));
    const sas = text(readData(button, 'data-sas'));
    const key = pairingKey(deviceId, sas);
    answeredPairing = key;
    renderModal();
    send({ cmd: 'respondPairing', deviceId, approve, sas }).then((delivered) => {
      // An answer that never reached the engine can be given again.
      if (!delivered && answeredPairing === key) {
        answeredPairing = null;
        renderModal();
      }
    });
  }

  // ---- Settings actions ----

  async function switchAutostart(wanted) {
    let failure = null;
    try {
      await invoke(wanted ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
      autostart = wanted;
    } catch (err) {
      failure = errorText(err);
    }
    // Show what the system holds now, whichever way the call went.
    try {
      autostart = (await invoke('plugin:autostart|is_enabled')) === true;
    } catch (err) {
      // Keep what the call told.
    }
    const box = $('autostart');
    if (box) box.checked = autostart;
    if (failure !== null) toast(t('toast.autostartFailed', { error: failure }));
  }

  function postponeUpdate() {
    updateDismissed = update ? update.version : null;
    renderBanners();
  }

  async function installUpdate() {
    updateProgress = { downloaded: 0, total: 0 };
    render();
    try {
      await invoke('update_install');
    } catch (err) {
      updateProgress = null;
      toast(describeError(errorText(err)));
      render();
    }
  }

  async function checkUpdate() {
    updateCheck = 'checking';
    render();
    try {
      const found = await invoke('update_check');
      if (isObject(found)) {
        update = found;
        updateDismissed = null;
        updateCheck = 'found';
      } else {
        updateCheck = 'latest';
      }
    } catch (err) {
      updateCheck = describeError(errorText(err));
    }
    render();
  }

  // ---- Drawing ----

  function render() {
    renderStatus();
    renderBanners();
    renderDisplays();
    renderDevices();
    renderSettings();
    renderModal();
  }

  function renderStatus() {
    let dot;
    let label;
    const clients = state ? list(state.clients) : [];
    if (engineError !== null) [dot, label] = ['bad', t('status.engineStopped')];
    else if (!state) [dot, label] = ['warn', t('status.starting')];
    else if (clients.length > 0) [dot, label] = ['ok', t('status.connected', { n: clients.length })];
    else if (state.listening === true) [dot, label] = ['warn', t('status.waiting')];
    else [dot, label] = ['bad', t('status.notListening')];
    patch($('status'), `<span class="dot ${dot}"></span>${esc(label)}`);
  }

  function banner(kind, title, sub, extra, buttons) {
    return (
      `<div class="banner ${kind}"><div class="grow"><div class="title">${esc(title)}</div>` +
      `<div class="sub">${esc(sub)}</div>${extra}</div>${buttons}</div>`
    );
  }

  function renderBanners() {
    let html = '';
    if (engineError !== null) {
      const restart = `<button class="btn" data-act="restart">${esc(t('banner.engineDown.restart'))}</button>`;
      html += banner('bad', t('banner.engineDown.title'), describeError(engineError), '', restart);
    }
    if (state && state.screenCapturePermission === false) {
      const open = `<button class="btn primary" data-act="permission">${esc(t('banner.permission.open'))}</button>`;
      html += banner('warn', t('banner.permission.title'), t('banner.permission.body'), '', open);
    }
    if (state && state.virtualDisplaySupported === false) {
      const body = state.platform === 'windows' ? t('banner.noVirtual.windows') : t('banner.noVirtual.mac');
      html += banner('bad', t('banner.noVirtual.title'), body, '', '');
    }
    if (update && (updateProgress !== null || updateDismissed !== update.version)) html += updateBanner();
    patch($('banners'), html);
  }

  function updateBanner() {
    const busy = updateProgress !== null;
    let sub;
    if (updateProgress === 'installing') sub = t('update.installing');
    else if (busy) sub = t('update.downloading', { percent: percentText(updateProgress) });
    else sub = t('update.available.sub', { current: text(update.current) });
    const notes = text(update.notes);
    const extra = !busy && notes !== '' ? `<div class="notes">${esc(notes)}</div>` : '';
    let buttons = '';
    if (!busy) buttons += `<button class="btn" data-act="update-later">${esc(t('update.later'))}</button>`;
    buttons +=
      `<button class="btn primary" data-act="update-install"${busy ? ' disabled' : ''}>` +
      `${esc(t('update.install'))}</button>`;
    return banner('info', t('update.available.title', { version: text(update.version) }), sub, extra, buttons);
  }

  // floor(downloaded × 100 / total) in whole numbers: floating point would show 29 of 100 as 28 %.
  function percentText(progress) {
    const { downloaded, total } = progress;
    if (typeof total !== 'number' || total === 0 || typeof downloaded !== 'number') return '';
    if (Number.isSafeInteger(downloaded) && Number.isSafeInteger(total) && downloaded >= 0 && total > 0) {
      return `${(BigInt(downloaded) * 100n) / BigInt(total)}%`;
    }
    const percent = Math.floor((downloaded * 100) / total);
    return Number.isFinite(percent) ? `${percent}%` : '';
  }

  // A display drawn as a rectangle of its aspect ratio, `height` pixels high; one wider than
  // `maxWidth` is scaled down as a whole, so that it keeps its shape.
  function glyph(w, h, height, highlighted, maxWidth = Infinity) {
    const ratio = Number(w) / Number(h);
    const valid = Number.isFinite(ratio) && ratio > 0;
    let width = valid ? Math.round(height * ratio) : height;
    if (width > maxWidth) {
      width = maxWidth;
      height = Math.max(1, Math.round(maxWidth / ratio));
    }
    return `<span class="glyph${highlighted ? ' hl' : ''}" style="width:${width}px;height:${height}px"></span>`;
  }

  // The width of a display card's glyph box (`.thumb` in the stylesheet).
  const THUMB_WIDTH = 84;

  const aspect = (w, h) => Number(w) / Number(h);

  function tierLabel(tier) {
    const name = text(tier).toLowerCase();
    return TIER_LABELS.has(name) ? t('tier.' + name) : '';
  }

  const size = (item) => `${text(item.width)}×${text(item.height)}`;

  function renderDisplays() {
    const page = $('page-displays');
    if (!state) {
      patch(page, `<h1>${esc(t('displays.title'))}</h1><p class="hint">${esc(t('status.starting'))}</p>`);
      return;
    }
    const displays = list(state.displays);
    const presets = list(state.presets);
    const profiles = list(state.profiles);
    let html = `<h1>${esc(t('displays.title'))}</h1><p class="hint">${esc(t('displays.hint'))}</p>`;
    html +=
      displays.length > 0
        ? `<div class="list">${displays.map((d) => displayCard(d, presets)).join('')}</div>`
        : `<div class="empty">${esc(t('displays.empty'))}</div>`;
    html += `<h2>${esc(t('displays.profiles.title'))}</h2><p class="hint">${esc(t('displays.profiles.hint'))}</p>`;
    html += `<div class="tiles">${profiles.map(profileTile).join('')}</div>`;
    const full = displays.length >= Number(state.maxDisplays);
    html += `<h2>${esc(t('displays.presets.title', { count: displays.length, max: state.maxDisplays }))}</h2>`;
    html += `<div class="tiles">${presets.map((p) => presetTile(p, full)).join('')}</div>`;
    patch(page, html);
  }

  function displayCard(d, presets) {
    const id = text(d.displayId);
    const title = text(d.name) !== '' ? text(d.name) : id;
    const streaming = d.streaming === true;
    let sub = size(d);
    if (d.sourceType === 'test') sub += SEP + t('displays.testPattern');
    else if (d.sourceType === 'existing') sub += SEP + t('displays.mirror');
    let html =
      `<div class="card row" data-key="${esc('d:' + id)}">` +
      `<div class="thumb">${glyph(d.width, d.height, aspect(d.width, d.height) > 2 ? 30 : 40, streaming, THUMB_WIDTH)}</div>` +
      `<div class="grow"><div class="title">${esc(title)}</div><div class="sub">${esc(sub)}</div></div>`;
    if (streaming) html += `<span class="tag live">${esc(t('displays.streaming'))}</span>`;
    if (d.state !== 'active' && text(d.state) !== '') html += `<span class="tag">${esc(d.state)}</span>`;
    if (d.sourceType === 'virtual') html += resolutionList(id, d, presets);
    html +=
      `<button class="btn danger" data-delete="${dataValue(id)}" data-name="${dataValue(title)}">` +
      `${esc(t('displays.remove'))}</button></div>`;
    return html;
  }

  function resolutionList(id, d, presets) {
    const label = t('displays.changeResolution');
    let html = `<select data-mode="${dataValue(id)}" aria-label="${esc(label)}"><option value="">${esc(label)}</option>`;
    for (const p of presets) {
      if (Number(p.width) === Number(d.width) && Number(p.height) === Number(d.height)) continue;
      html += `<option value="${dataValue(p.key)}">${esc(`${text(p.name)} ${size(p)}`)}</option>`;
    }
    return html + '</select>';
  }

  function profileTile(profile) {
    const slots = list(profile.slots);
    const top = slots.filter((s) => text(s.slot).startsWith('top'));
    const rank = (s) => MIDDLE_SLOTS.indexOf(text(s.slot));
    const middle = slots.filter((s) => !text(s.slot).startsWith('top')).sort((a, b) => rank(a) - rank(b));
    const height = top.length > 0 || middle.length > 3 ? 18 : 28;
    let rows = '';
    if (top.length > 0) rows += `<div>${top.map((s) => glyph(s.width, s.height, height, false)).join('')}</div>`;
    rows += `<div>${middle.map((s) => glyph(s.width, s.height, height, s.slot === 'center')).join('')}</div>`;
    const counts = new Map();
    for (const s of slots) counts.set(size(s), (counts.get(size(s)) || 0) + 1);
    let sub = Array.from(counts, ([label, n]) => (n > 1 ? `${label} ×${n}` : label)).join(' + ');
    const tier = tierLabel(profile.tier);
    if (tier !== '') sub += SEP + tier;
    return (
      `<button class="tile" data-key="${esc('p:' + text(profile.key))}" data-profile="${dataValue(profile.key)}">` +
      `<div class="glyphs">${rows}</div><div class="title">${esc(profile.name)}</div>` +
      `<div class="sub">${esc(sub)}</div></button>`
    );
  }

  function presetTile(preset, full) {
    const height = aspect(preset.width, preset.height) > 3 ? 24 : 36;
    let sub = size(preset);
    const tier = tierLabel(preset.tier);
    if (tier !== '') sub += SEP + tier;
    return (
      `<button class="tile" data-key="${esc('s:' + text(preset.key))}" data-add="${dataValue(preset.key)}"` +
      `${full ? ' disabled' : ''}><div class="glyphs"><div>${glyph(preset.width, preset.height, height, false)}` +
      `</div></div><div class="title">${esc(preset.name)}</div><div class="sub">${esc(sub)}</div></button>`
    );
  }

  function pairedDate(seconds) {
    const date = new Date(Number(seconds) * 1000);
    if (typeof seconds !== 'number' || Number.isNaN(date.getTime())) return '-';
    return new Intl.DateTimeFormat(lang).format(date);
  }

  function renderDevices() {
    const page = $('page-devices');
    let html = `<h1>${esc(t('devices.title'))}</h1>`;
    if (!state) {
      patch(page, html);
      return;
    }
    const clients = list(state.clients);
    const trusted = list(state.trustedClients);
    html += `<p class="hint">${esc(t('devices.hint', { host: text(state.hostName) }))}</p>`;
    html += `<h2>${esc(t('devices.connected.title'))}</h2>`;
    html +=
      clients.length > 0
        ? `<div class="list">${clients.map(connectedCard).join('')}</div>`
        : `<div class="empty">${esc(t('devices.connected.empty'))}</div>`;
    html += `<h2>${esc(t('devices.paired.title'))}</h2><p class="hint">${esc(t('devices.paired.hint'))}</p>`;
    const online = new Set(clients.map((c) => text(c.deviceId)));
    html +=
      trusted.length > 0
        ? `<div class="list">${trusted.map((c) => pairedCard(c, online)).join('')}</div>`
        : `<div class="empty">${esc(t('devices.paired.empty'))}</div>`;
    patch(page, html);
  }

  function connectedCard(client) {
    let sub = client.streamCount === 1 ? t('devices.streams.one') : t('devices.streams', { n: text(client.streamCount) });
    if (client.droppedFrames !== 0 && text(client.droppedFrames) !== '') {
      sub += SEP + t('devices.dropped', { n: text(client.droppedFrames) });
    }
    return (
      `<div class="card row"><span class="dot ok"></span>` +
      `<div class="grow"><div class="title">${esc(client.name)}</div><div class="sub">${esc(sub)}</div></div></div>`
    );
  }

  function pairedCard(client, online) {
    let sub = t('devices.pairedOn', { date: pairedDate(client.pairedAt) });
    if (online.has(text(client.deviceId))) sub += SEP + t('devices.online');
    return (
      `<div class="card row" data-key="${esc('t:' + text(client.identityKey))}">` +
      `<div class="grow"><div class="title">${esc(client.name)}</div><div class="sub">${esc(sub)}</div></div>` +
      `<button class="btn danger" data-revoke="${dataValue(client.identityKey)}" data-name="${dataValue(client.name)}">` +
      `${esc(t('devices.unpair'))}</button></div>`
    );
  }

  function renderSettings() {
    const os = platform() === 'windows' ? 'windows' : 'macos';
    const dash = (v) => (text(v) !== '' ? text(v) : '-');
    const checkBusy = updateCheck === 'checking' || updateProgress !== null;
    let html = `<h1>${esc(t('settings.title'))}</h1>`;
    html +=
      `<h2>${esc(t('settings.startup.title'))}</h2><div class="card">` +
      switchLabel('autostart', autostart, t('settings.autostart.title'), t('settings.autostart.sub.' + os)) +
      '</div>';
    const kv = (label, value) => `<span>${esc(label)}: <code>${esc(value)}</code></span>`;
    html +=
      `<h2>${esc(t('settings.connection.title'))}</h2><div class="card">` +
      `<div class="sub">${esc(t('settings.connection.hint'))}</div><div class="kv">` +
      kv(t('settings.connection.name'), state ? dash(state.hostName) : '-') +
      kv(t('settings.connection.port'), state ? dash(state.port) : '-') +
      kv(t('settings.connection.encryption'), 'AES-256-GCM') +
      '</div></div>';
    html +=
      `<h2>${esc(t('settings.testing.title'))}</h2><div class="card">` +
      switchLabel('usetest', useTest, t('settings.useTest.title'), t('settings.useTest.sub')) +
      '</div>';
    html +=
      `<h2>${esc(t('settings.update.title'))}</h2><div class="card"><div class="row-between"><div>` +
      `<div class="title">${esc(t('settings.update.current', { version: dash(appVersion) }))}</div>` +
      `<div class="sub">${esc(updateLine())}</div></div>` +
      `<button class="btn" data-act="update-check"${checkBusy ? ' disabled' : ''}>` +
      `${esc(t('settings.update.check'))}</button></div></div>`;
    html +=
      `<h2>${esc(t('settings.quit.title'))}</h2><div class="card">` +
      `<div class="sub">${esc(t('settings.quit.sub.' + os))}</div></div>`;
    patch($('page-settings'), html);
  }

  function switchLabel(id, checked, title, sub) {
    return (
      `<label class="switch"><input type="checkbox" id="${id}"${checked ? ' checked' : ''}>` +
      `<div><div class="title">${esc(title)}</div><div class="sub">${esc(sub)}</div></div></label>`
    );
  }

  function updateLine() {
    if (updateCheck === null) return t('settings.update.auto');
    if (updateCheck === 'checking') return t('settings.update.checking');
    if (updateCheck === 'latest') return t('settings.update.latest');
    if (updateCheck === 'found') return t('settings.update.found', { version: text(update && update.version) });
    return updateCheck;
  }

  function renderModal() {
    const modal = $('modal');
    const request = pendingPairing();
    if (request) {
      modal.hidden = false;
      patch(modal, pairingDialog(request, answeredPairing === pairingKey(request.deviceId, request.sas)));
      return;
    }
    if (confirmDialog) {
      modal.hidden = false;
      patch(modal, confirmDialogMarkup(confirmDialog));
      return;
    }
    modal.hidden = true;
    patch(modal, '');
  }

  function pairingDialog(request, answered) {
    const sas = text(request.sas);
    const shown = `${sas.slice(0, 3)} ${sas.slice(3)}`;
    const title = t('pairing.title', { name: text(request.name) });
    const data = `data-id="${dataValue(request.deviceId)}" data-sas="${dataValue(sas)}"${answered ? ' disabled' : ''}`;
    return (
      `<div class="dialog" role="dialog" aria-modal="true" aria-label="${esc(title)}">` +
      `<h3>${esc(title)}</h3><div>${esc(t('pairing.body'))}</div>` +
      `<div class="sas">${esc(shown)}</div><div class="sub">${esc(t('pairing.warning'))}</div>` +
      `<div class="actions"><button class="btn" data-pair="deny" ${data}>${esc(t('pairing.deny'))}</button>` +
      `<button class="btn primary" data-pair="allow" ${data}>${esc(t('pairing.allow'))}</button></div></div>`
    );
  }

  function confirmDialogMarkup(record) {
    return (
      `<div class="dialog" role="dialog" aria-modal="true" aria-label="${esc(record.title)}">` +
      `<h3>${esc(record.title)}</h3><div>${esc(record.body)}</div>` +
      `<div class="actions"><button class="btn" data-confirm="no">${esc(t('confirm.cancel'))}</button>` +
      `<button class="btn primary" data-confirm="yes">${esc(record.label)}</button></div></div>`
    );
  }

  // ---- Start ----

  document.addEventListener('click', onClick);
  document.addEventListener('change', onChange);
  subscribe('engine', onEngine);
  subscribe('update', onUpdate);
  subscribe('update-progress', onUpdateProgress);
  subscribe('update-checked', onUpdateChecked);
  for (const el of document.querySelectorAll('[data-i18n]')) el.textContent = t(el.getAttribute('data-i18n'));
  start();
})();
