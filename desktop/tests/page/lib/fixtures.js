// State snapshots as the engine writes them: the fixed preset and set tables, and builders
// for displays, headsets and pairing requests.
'use strict';

const PRESETS = [
  { aspect: '16:9', height: 1080, key: 'standard', name: 'Standard', tier: 'mvp', width: 1920 },
  { aspect: '16:10', height: 1600, key: 'tall', name: 'Tall', tier: 'optional', width: 2560 },
  { aspect: '21:9', height: 1080, key: 'ultrawide-lite', name: 'Ultrawide Lite', tier: 'fallback', width: 2560 },
  { aspect: '21:9', height: 1440, key: 'ultrawide', name: 'Ultrawide', tier: 'official', width: 3440 },
  { aspect: '32:9', height: 1440, key: 'super-ultrawide', name: 'Super Ultrawide', tier: 'experimental', width: 5120 },
];

const SIZE = Object.fromEntries(PRESETS.map((p) => [p.key, [p.width, p.height]]));
const slot = (preset, name) => ({ height: SIZE[preset][1], preset, slot: name, width: SIZE[preset][0] });
const standard = (...names) => names.map((n) => slot('standard', n));

const PROFILES = [
  { key: 'triple-standard', name: 'Triple Standard', slots: standard('center', 'left', 'right'), tier: 'mvp' },
  {
    key: 'wide-developer',
    name: 'Wide Developer',
    slots: [slot('ultrawide', 'center'), slot('standard', 'left'), slot('standard', 'right')],
    tier: 'official',
  },
  { key: 'single-ultrawide', name: 'Single Ultrawide', slots: [slot('ultrawide', 'center')], tier: 'official' },
  { key: 'super-ultrawide', name: 'Super Ultrawide', slots: [slot('super-ultrawide', 'center')], tier: 'experimental' },
  {
    key: 'five-displays',
    name: 'Five Displays',
    slots: standard('center', 'left', 'right', 'far-left', 'far-right'),
    tier: 'experimental',
  },
  {
    key: 'eight-displays',
    name: 'Eight Displays',
    slots: standard('center', 'left', 'right', 'far-left', 'far-right', 'top-left', 'top-center', 'top-right'),
    tier: 'lab',
  },
];

function snapshot(overrides = {}) {
  return {
    clients: [],
    displays: [],
    hostId: '4f1c2a9e-8d3b-4c5a-9e7f-0a1b2c3d4e5f',
    hostName: 'STUDIO-PC',
    listening: true,
    maxDisplays: 8,
    pendingPairing: null,
    platform: 'windows',
    port: 47800,
    presets: PRESETS,
    profiles: PROFILES,
    screenCapturePermission: true,
    trustedClients: [],
    virtualDisplayStatus: '',
    virtualDisplaySupported: true,
    ...overrides,
  };
}

let serial = 0;
function display(overrides = {}) {
  serial += 1;
  return {
    displayId: `vd-${String(serial).padStart(8, '0')}`,
    fps: 60,
    height: 1080,
    layoutSlot: null,
    name: `XR Standard ${serial}`,
    sourceType: 'virtual',
    state: 'active',
    streaming: false,
    width: 1920,
    ...overrides,
  };
}

function client(overrides = {}) {
  return { deviceId: 'quest-1', droppedFrames: 0, id: 1, name: 'Quest 3', streamCount: 0, ...overrides };
}

function trusted(overrides = {}) {
  return {
    deviceId: 'quest-1',
    identityKey: 'MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEq1',
    name: 'Quest 3',
    pairedAt: 1767614400, // 2026-01-05 12:00 UTC
    ...overrides,
  };
}

function pairing(overrides = {}) {
  return { deviceId: 'visionpro-7', name: 'Vision Pro', sas: '042917', ...overrides };
}

module.exports = { PRESETS, PROFILES, snapshot, display, client, trusted, pairing };
