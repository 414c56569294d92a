// Turning the server on: the environment variable as well as the option,
// and a port that cannot be listened on, which is logged while the game
// runs on without the server.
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

test('a port in use is logged and the script runs on, by option and by ORVANE_DEBUG_PORT', async () => {
  const dir = h.makeScripts({ 'main.lua': SCRIPT });
  const taken = await takenPort();
  try {
    const cases = [
      { name: 'option', args: ['--debug-port', String(taken.port), 'main.lua'], env: {} },
      { name: 'environment', args: ['main.lua'], env: { ORVANE_DEBUG_PORT: String(taken.port) } },
    ];
    for (const c of cases) {
      const result = await h.runToEnd(dir, c.args, c.env);
      assert.strictEqual(result.code, 0, `${c.name}: ${result.stderr}`);
      assert.strictEqual(result.stdout, 'ran\n', c.name);
      assert.match(result.stderr,
        new RegExp(`Debug server: cannot listen on 127\\.0\\.0\\.1:${taken.port}: .*; the game runs on without it\\n`),
        c.name);
    }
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
