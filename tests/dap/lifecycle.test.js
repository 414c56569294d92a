// The session's life: initialize, attach, configuration, threads, the end of
// the script and the client leaving while the script is stopped.
'use strict';

const assert = require('node:assert');
const { test } = require('node:test');
const h = require('./harness');

const LOOP = 'for i = 1, 3 do\n  local x = i * 2\n  print("line", x)\nend\n';

test('initialize states capabilities and comes first; the script runs to its end after configurationDone', async () => {
  const dir = h.makeScripts({ 'main.lua': LOOP });
  const session = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'main.lua']);
  try {
    const { dc } = session;
    const init = await dc.initializeRequest();
    assert.strictEqual(init.seq, 1, 'nothing may precede the response to initialize');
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
    assert.ok(!outputs.some((o) => /a client attached/.test(o.output)), JSON.stringify(outputs));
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

test('a port in use is a log line, and the script runs without the server', async () => {
  const dir = h.makeScripts({ 'main.lua': 'print("ran")\n' });
  const first = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'main.lua']);
  try {
    const { spawnSync } = require('node:child_process');
    const prefix = process.env.ORVANE_RUNNER_PREFIX ? [process.env.ORVANE_RUNNER_PREFIX] : [];
    const command = prefix.length ? prefix[0] : process.env.ORVANE_RUNNER;
    const args = [...(prefix.length ? [process.env.ORVANE_RUNNER] : []), '--debug-port', String(first.port), 'main.lua'];
    const second = spawnSync(command, args, { cwd: dir, encoding: 'utf8', timeout: 20000 });
    assert.strictEqual(second.status, 0);
    assert.match(second.stderr, new RegExp(`Debug server: cannot listen on 127\\.0\\.0\\.1:${first.port}: .*; the game runs on without it`));
    assert.match(second.stdout, /ran/);
  } finally {
    await h.endSession(first);
  }
});

test('ORVANE_DEBUG_PORT starts the server when the host is made', async () => {
  const dir = h.makeScripts({ 'main.lua': 'local n = 0\nRegisterLuaTick(function()\n  n = n + 1\nend, 10)\n' });
  const session = await h.startSession(dir, ['main.lua'], { ORVANE_DEBUG_PORT: '0' });
  try {
    await h.configure(session, { 'main.lua': [3] });
    const { frames } = await h.stopped(session, 'breakpoint');
    assert.strictEqual(frames[0].line, 3);
  } finally {
    await h.endSession(session);
  }
});

// The process's end as the client hears it: exited with the status the
// runner ends with (1 after a script error), then terminated.
test('exited carries the exit status and comes before terminated', async () => {
  const dir = h.makeScripts({ 'main.lua': 'error("the script fails")\n' });
  const session = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'main.lua']);
  try {
    const order = [];
    session.dc.on('exited', () => order.push('exited'));
    session.dc.on('terminated', () => order.push('terminated'));
    await h.configure(session);
    const output = await session.events.next('output');
    const exited = await session.events.next('exited');
    await session.events.next('terminated');
    assert.strictEqual(exited.body.exitCode, 1);
    assert.deepStrictEqual(order, ['exited', 'terminated']);
    assert.strictEqual((await h.withTimeout(session.exited, 5000, 'runner exit')).code, 1);
    assert.ok(output.body.category === 'stderr' || output.body.category === 'console', JSON.stringify(output.body));
  } finally {
    await h.endSession(session);
  }
});

test('terminate answers, then the terminated event; the game runs on', async () => {
  const dir = h.makeScripts({ 'main.lua': 'RegisterLuaTick(function() end, 10)\n' });
  const session = await h.startSession(dir, ['--debug-port', '0', 'main.lua']);
  try {
    await h.configure(session);
    await session.dc.terminateRequest({});
    await session.events.next('terminated');
    await new Promise((r) => setTimeout(r, 200));
    assert.strictEqual(session.runner.exitCode, null);
  } finally {
    await h.endSession(session);
  }
});

test('--no-debug-env makes the runner refuse ORVANE_DEBUG_PORT', async () => {
  const dir = h.makeScripts({ 'main.lua': 'print("ran")\n' });
  const result = await h.runToEnd(dir, ['--no-debug-env', 'main.lua'], { ORVANE_DEBUG_PORT: '0' });
  assert.strictEqual(result.code, 0);
  assert.strictEqual(result.stdout, 'ran\n');
  assert.doesNotMatch(result.stderr, /Debug server/);
});
