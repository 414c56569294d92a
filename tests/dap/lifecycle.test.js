// The session's life: initialize, attach, configuration, threads, the end of
// the script and the client leaving while the script is stopped.
'use strict';

const assert = require('node:assert');
const { test } = require('node:test');
const h = require('./harness');

const LOOP = 'for i = 1, 3 do\n  local x = i * 2\n  print("line", x)\nend\n';

test('initialize states capabilities; the script runs to its end after configurationDone', async () => {
  const dir = h.makeScripts({ 'main.lua': LOOP });
  const session = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'main.lua']);
  try {
    const { dc } = session;
    const init = await dc.initializeRequest();
    assert.strictEqual(init.body.supportsConfigurationDoneRequest, true);
    assert.strictEqual(init.body.supportsConditionalBreakpoints, true);
    assert.deepStrictEqual(init.body.exceptionBreakpointFilters.map((f) => f.filter), ['all', 'uncaught']);
    await session.events.next('initialized');
    await dc.launchRequest({ sourceRoot: dir });
    const threads = await dc.threadsRequest();
    assert.deepStrictEqual(threads.body.threads, [{ id: 1, name: 'main' }]);
    await dc.configurationDoneRequest();
    await session.events.next('terminated');
    const outputs = [];
    while (session.events.queues.output.length > 0) outputs.push((await session.events.next('output')).body);
    const exit = await h.withTimeout(session.exited, 5000, 'runner exit');
    assert.strictEqual(exit.code, 0);
    assert.match(session.output().stdout, /line\t2\nline\t4\nline\t6\n/);
    assert.ok(outputs.some((o) => o.category === 'stdout' && o.output === 'line\t6\n'));
    assert.ok(outputs.some((o) => o.category === 'console' && o.output === 'Debug server: a client attached\n'),
      JSON.stringify(outputs));
  } finally {
    await h.endSession(session);
  }
});

test('requests before initialize and unknown requests get error responses', async () => {
  const dir = h.makeScripts({ 'main.lua': LOOP });
  const session = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'main.lua']);
  try {
    const { dc } = session;
    await assert.rejects(dc.threadsRequest(), /initialize comes first/);
    await dc.initializeRequest();
    await assert.rejects(dc.customRequest('frobnicate', {}), /unknown request frobnicate/);
    await assert.rejects(dc.stackTraceRequest({ threadId: 1 }), /running/);
    await dc.configurationDoneRequest();
    await session.events.next('terminated');
  } finally {
    await h.endSession(session);
  }
});
