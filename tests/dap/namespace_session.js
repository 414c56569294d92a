// Run inside a network namespace whose loopback device also holds
// 10.211.0.1 (attach.test.js makes it): the runner listens there with a
// token, a client that brings it stops at a breakpoint, and one that does
// not is refused. Prints what it saw; exits non-zero on a failure.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');
const h = require('./harness');

const ADDRESS = '10.211.0.1';

async function client(port) {
  const dc = new DebugClient('', '', 'orvane');
  dc.defaultTimeout = 5000;
  dc.events = new h.EventLog(dc);
  await new Promise((resolve, reject) => {
    const socket = require('node:net').createConnection(port, ADDRESS, () => { dc.connect(socket, socket); resolve(); });
    socket.on('error', reject);
    dc._socket = socket;
  });
  return dc;
}

(async () => {
  const dir = h.makeScripts({ 'main.lua': 'local n = 0\nfor i = 1, 3 do\n  n = n + i\nend\n' });
  const runner = h.spawnRunner(dir, ['--debug-port', '0', '--debug-listen', ADDRESS, '--debug-wait', 'main.lua'],
    { ORVANE_DEBUG_TOKEN: 'namespace token' });
  let stderr = '';
  const port = await h.withTimeout(new Promise((resolve) => {
    runner.stderr.on('data', (data) => {
      stderr += data;
      const found = /Debug server listening on 10\.211\.0\.1:(\d+)/.exec(stderr);
      if (found) resolve(Number(found[1]));
    });
  }), 20000, 'the runner to listen');
  try {
    const stranger = await client(port);
    await stranger.initializeRequest();
    await assert.rejects(stranger.attachRequest({}), /token/);
    const dc = await client(port);
    await dc.initializeRequest();
    await dc.attachRequest({ token: 'namespace token', sourceRoot: dir });
    await dc.setBreakpointsRequest({ source: { path: path.join(dir, 'main.lua') }, breakpoints: [{ line: 3 }] });
    await dc.configurationDoneRequest();
    const stop = await dc.events.next('stopped');
    const trace = await dc.stackTraceRequest({ threadId: 1 });
    // Written at once: process.exit would cut off what console.log left in its pipe.
    fs.writeSync(1, `stopped at ${trace.body.stackFrames[0].line} through ${ADDRESS} (${stop.body.reason})\n`);
    assert.match(stderr, /refused a client/);
    runner.kill('SIGKILL');
    process.exit(0);
  } catch (error) {
    fs.writeSync(1, `failed: ${error.stack}\n${stderr}\n`);
    runner.kill('SIGKILL');
    process.exit(1);
  }
})();
