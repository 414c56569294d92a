// Turning the server on through ORVANE_DEBUG_PORT, and a value of it that
// gives no server (a port in use, not a number): logged while the game runs
// on without the server. The option's port in use is in lifecycle.test.js.
'use strict';

const assert = require('node:assert');
const net = require('node:net');
const { test } = require('node:test');
const h = require('./harness');

const SCRIPT = 'print("ran")\n';

// A port that another listener holds for the test's length.
async function takenPort() {
  const blocker = net.createServer();
  await new Promise((resolve, reject) => {
    blocker.once('error', reject);
    blocker.listen(0, '127.0.0.1', resolve);
  });
  return { port: blocker.address().port, release: () => new Promise((r) => blocker.close(r)) };
}

test('an ORVANE_DEBUG_PORT in use or not a number is logged and the script runs on', async () => {
  const dir = h.makeScripts({ 'main.lua': SCRIPT });
  const taken = await takenPort();
  try {
    const result = await h.runToEnd(dir, ['main.lua'], { ORVANE_DEBUG_PORT: String(taken.port) });
    assert.strictEqual(result.code, 0, result.stderr);
    assert.strictEqual(result.stdout, 'ran\n');
    assert.match(result.stderr,
      new RegExp(`Debug server: cannot listen on 127\\.0\\.0\\.1:${taken.port}: .*; the game runs on without it\\n`));
  } finally {
    await taken.release();
  }
  const bad = await h.runToEnd(dir, ['main.lua'], { ORVANE_DEBUG_PORT: 'abc' });
  assert.strictEqual(bad.code, 0);
  assert.strictEqual(bad.stdout, 'ran\n');
  assert.match(bad.stderr, /Debug server: ORVANE_DEBUG_PORT is not a port number: abc\n/);
});

test('ORVANE_DEBUG_PORT starts the server when the host is made', async () => {
  const dir = h.makeScripts({ 'main.lua': 'RegisterLuaTick(function() end, 10)\n' });
  const session = await h.startSession(dir, ['main.lua'], { ORVANE_DEBUG_PORT: '0' });
  try {
    await h.configure(session);
    await session.dc.pauseRequest({ threadId: 1 });
    await h.stopped(session, 'pause');
  } finally {
    await h.endSession(session);
  }
});
