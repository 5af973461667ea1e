// Opens the page in Debian's headless Chromium with the fake bridge, and gives the tests a
// small vocabulary: emit engine events, read what the page sent, click, read texts. Every
// page records its script errors, console errors and policy violations; `close` fails the
// test when there was any.
'use strict';

const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');
const { installFakeBridge } = require('./fake-bridge');
const { startServer } = require('./server');

const CHROMIUM = process.env.KIVO_CHROMIUM || '/usr/bin/chromium';

// Playwright gives every launch a fresh temporary profile (its own --user-data-dir).
async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// One browser, one page server and one reusable tab for a test file. Each `open` loads the
// page anew in that tab (a fresh document, fresh bridge); a fresh tab costs a renderer start.
async function setup() {
  const [browser, server] = await Promise.all([launchBrowser(), startServer()]);
  let shared = null;
  let loads = 0;
  return {
    browser,
    server,
    async open(options = {}) {
      loads += 1;
      if (options.clock) return KivoPage.open(await KivoPage.newTab(browser, options), server, options, loads);
      if (!shared) shared = await KivoPage.newTab(browser, options);
      return KivoPage.open(shared, server, options, loads);
    },
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

// The fake bridge reads its script from the address's fragment, so one tab serves every test.
const BRIDGE_FROM_ADDRESS = `if (window === window.top) (${installFakeBridge})(JSON.parse(decodeURIComponent(location.hash.slice(1))));`;

class KivoPage {
  static async newTab(browser, options) {
    const context = await browser.newContext({
      viewport: { width: 1000, height: 700 },
      locale: 'en-US',
      timezoneId: 'UTC',
    });
    const page = await context.newPage();
    page.setDefaultTimeout(10000);
    if (options.clock) {
      await page.clock.install({ time: new Date('2026-01-05T12:00:00Z') });
      await page.clock.pauseAt(new Date('2026-01-05T12:00:01Z'));
    }
    await page.addInitScript(BRIDGE_FROM_ADDRESS);
    const tab = { context, page, problems: [], owned: Boolean(options.clock) };
    page.on('pageerror', (err) => tab.problems.push(`page error: ${err.message}`));
    page.on('console', (msg) => {
      if (msg.type() === 'error') tab.problems.push(`console error: ${msg.text()}`);
    });
    page.on('request', (req) => {
      const url = new URL(req.url());
      if (url.protocol !== 'http:' || url.hostname !== '127.0.0.1') tab.problems.push(`foreign request: ${req.url()}`);
    });
    return tab;
  }

  constructor(tab) {
    this.tab = tab;
    this.page = tab.page;
  }

  // options: answers (command -> {value}|{error}|'manual'|'counter'), languages, language,
  // colorScheme, viewport, ready (wait for the first draw; default true), clock (own tab
  // with a controlled clock).
  static async open(tab, server, options, load) {
    tab.problems.length = 0;
    const kivo = new KivoPage(tab);
    await tab.page.setViewportSize(options.viewport || { width: 1000, height: 700 });
    await tab.page.emulateMedia({ colorScheme: options.colorScheme || 'light' });
    const config = {
      answers: options.answers || {},
      languages: options.languages === undefined && options.language === undefined ? ['en-US'] : options.languages,
      language: options.language === undefined ? 'en-US' : options.language,
      firstCommandId: options.firstCommandId,
    };
    await tab.page.goto(`${server.url}/index.html?load=${load}#${encodeURIComponent(JSON.stringify(config))}`);
    if (options.ready !== false) await kivo.waitDrawn();
    return kivo;
  }

  async waitDrawn() {
    await this.page.waitForFunction(() => document.getElementById('page-settings').childElementCount > 0);
  }

  // Lets pending promise continuations run: two turns of a message channel, which a
  // controlled clock does not hold back.
  async settle() {
    for (let i = 0; i < 2; i++) {
      await this.page.evaluate(
        () =>
          new Promise((resolve) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve();
            channel.port2.postMessage(0);
          }),
      );
    }
  }

  async emit(event, payload) {
    await this.page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
    await this.settle();
  }

  engine(payload) {
    return this.emit('engine', payload);
  }

  state(snapshot) {
    return this.engine({ event: 'state', state: snapshot });
  }

  async calls(command) {
    const all = await this.page.evaluate(() => window.__fake.calls());
    return command === undefined ? all : all.filter((c) => c.command === command);
  }

  // The bridge commands the page asked the shell to write to the engine, in order.
  async sent() {
    return (await this.calls('engine_send')).map((c) => c.args.command);
  }

  async setAnswer(command, scripted) {
    await this.page.evaluate(([c, s]) => window.__fake.setAnswer(c, s), [command, scripted]);
  }

  async pending() {
    return this.page.evaluate(() => window.__fake.pending());
  }

  async resolve(command, value) {
    await this.page.evaluate(([c, v]) => window.__fake.settle(c, { value: v }), [command, value]);
    await this.settle();
  }

  async reject(command, error) {
    await this.page.evaluate(([c, e]) => window.__fake.settle(c, { error: e }), [command, error]);
    await this.settle();
  }

  async click(selector) {
    await this.page.click(selector);
    await this.settle();
  }

  async text(selector) {
    return this.page.$eval(selector, (el) => el.textContent);
  }

  async texts(selector) {
    return this.page.$$eval(selector, (els) => els.map((el) => el.textContent));
  }

  async visible(selector) {
    return this.page.isVisible(selector);
  }

  async toast() {
    return this.page.$eval('#toast', (el) => (el.hidden ? null : el.textContent));
  }

  async hideToast() {
    await this.page.evaluate(() => {
      document.getElementById('toast').hidden = true;
    });
  }

  // The markup of the whole window, to tell whether an event changed anything.
  async markup() {
    return this.page.evaluate(() => document.body.innerHTML);
  }

  async show(pageName) {
    await this.click(`.nav[data-page="${pageName}"]`);
  }

  // Ends the test's use of the page; fails when the page had an error or a policy violation.
  async close() {
    await this.settle();
    const violations = await this.page.evaluate(() => window.__fake.violations());
    const problems = [...this.tab.problems, ...violations.map((v) => `policy violation: ${v}`)];
    if (this.tab.owned) await this.tab.context.close();
    assert.deepEqual(problems, []);
  }
}

// Opens the page as the shell would after the engine's first snapshot.
function withState(env, state, options = {}) {
  const answers = { engine_state: { value: { error: null, state } }, ...(options.answers || {}) };
  return env.open({ ...options, answers });
}

module.exports = { setup, withState };
