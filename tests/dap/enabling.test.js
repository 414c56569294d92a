// Values of ORVANE_DEBUG_PORT that give no server (a port in use, not a
// number): logged while the game runs on without the server. The variable
// that starts one, and the option's port in use, are in lifecycle.test.js.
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
