// Opens a profile in speedscope (the npm package's web app) in headless
// Chromium, served from 127.0.0.1 only. Shared by the format tests and the
// flame-graph picture of the docs. Chromium is found on PATH or in
// ORVANE_CHROMIUM; Playwright drives it.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const { execFileSync } = require('child_process');

function findChromium() {
  if (process.env.ORVANE_CHROMIUM) return process.env.ORVANE_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch (error) {
      // not this one
    }
  }
  return null;
}

function serve(profilePath) {
  const release = path.join(path.dirname(require.resolve('speedscope/package.json')), 'dist', 'release');
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(request.url.split(/[?#]/)[0]);
    const file = name === '/profile' ? profilePath : path.join(release, path.normalize(name));
    if (file !== profilePath && !file.startsWith(release)) {
      response.writeHead(403);
      response.end();
      return;
    }
    fs.readFile(file, (error, data) => {
      response.writeHead(error ? 404 : 200);
      response.end(error ? undefined : data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs use(page, messages) with the profile loaded; messages collects the
// page's console lines and errors.
async function withProfilePage(profilePath, use, viewport = { width: 1400, height: 800 }) {
  const { chromium } = require('playwright-core');
  const executablePath = findChromium();
  if (!executablePath) throw new Error('no chromium on PATH (or in ORVANE_CHROMIUM)');
  const server = await serve(profilePath);
  const browser = await chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await browser.newPage({ viewport });
    const messages = [];
    page.on('console', (message) => messages.push(message.text()));
    page.on('pageerror', (error) => messages.push('error: ' + error.message));
    const base = `http://127.0.0.1:${server.address().port}`;
    const title = path.basename(profilePath);
    await page.goto(`${base}/index.html#profileURL=${encodeURIComponent(base + '/profile')}&title=${title}`);
    await page.waitForFunction((expected) => document.title.startsWith(expected), title, { timeout: 20000 });
    return await use(page, messages);
  } finally {
    await browser.close();
    server.close();
  }
}

module.exports = { findChromium, withProfilePage };
