// Serves the page folder the way the desktop program does: the four page files, the start page
// for any other path, and the page's security policy as a real response header on HTML.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const PAGE_DIR = path.resolve(__dirname, '../../../../src');
const PAGE_FILES = ['/index.html', '/style.css', '/i18n.js', '/main.js'];
const TYPES = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript' };

// The policy of the application configuration; the bridge's local origin is ours to name.
const BASE_POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: http://ipc.localhost";

// 'sha256-…' of a script whose CR LF line ends count as LF, as the program stores them.
function scriptDigest(file) {
  const textLf = fs.readFileSync(path.join(PAGE_DIR, file), 'utf8').replace(/\r\n/g, '\n');
  return `'sha256-${crypto.createHash('sha256').update(textLf, 'utf8').digest('base64')}'`;
}

function policy() {
  return `${BASE_POLICY}; script-src 'self' ${scriptDigest('main.js')} ${scriptDigest('i18n.js')}`;
}

// Starts the server on a port the system chooses. `requests` lists every path asked for.
async function startServer() {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://page.localhost');
    requests.push(url.pathname);
    const key = PAGE_FILES.includes(url.pathname) ? url.pathname : '/index.html';
    const ext = path.extname(key);
    const headers = { 'Content-Type': `${TYPES[ext]}; charset=utf-8`, 'Cache-Control': 'no-store' };
    if (ext === '.html') headers['Content-Security-Policy'] = policy();
    res.writeHead(200, headers);
    res.end(fs.readFileSync(path.join(PAGE_DIR, key)));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    policy,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

module.exports = { startServer, scriptDigest, policy, PAGE_DIR, PAGE_FILES };
