// Attaching anywhere: to a game that never returns from its Lua, to a game
// that dials the IDE instead of listening, to a listening address guarded
// by a token (in a network namespace of the test's own), a second client
// and a second start, and a hundred attach cycles with bounded memory.
'use strict';

const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const net = require('node:net');
const path = require('node:path');
const { test } = require('node:test');
const { DebugClient } = require('@vscode/debugadapter-testsupport');
const h = require('./harness');

const UNDER_WINE = Boolean(process.env.ORVANE_RUNNER_PREFIX);
// What a hung game takes at the most to answer and to pause (Wine adds its
// own latency to every socket operation).
const ANSWER_MS = UNDER_WINE ? 1000 : 100;

const HUNG = {
  'a loop without calls': 'local x = 0\nwhile true do\n  x = x + 1\nend\n',
  'a loop that makes calls': 'local function f(x) return x + 1 end\nlocal x = 0\nwhile true do\n  x = f(x)\nend\n',
  'a tick that never returns': 'RegisterLuaTick(function()\n  local x = 0\n  while true do x = x + 1 end\nend, 0)\n',
  'a loop in a coroutine': 'coroutine.wrap(function()\n  local x = 0\n  while true do x = x + 1 end\nend)()\n',
};

for (const [name, script] of Object.entries(HUNG)) {
  test(`a client of a hung game (${name}) is answered and pauses in time`, async () => {
    const dir = h.makeScripts({ 'main.lua': script });
    const s = await h.startSession(dir, ['--debug-port', '0', '--fast', 'main.lua']);
    try {
      await new Promise((r) => setTimeout(r, 300));  // the loop runs
      let started = Date.now();
      await s.dc.initializeRequest();
      const answered = Date.now() - started;
      await s.events.next('initialized');
      await s.dc.attachRequest({ sourceRoot: dir });
      await s.dc.configurationDoneRequest();
      started = Date.now();
      await s.dc.pauseRequest({ threadId: 1 });
      const { frames } = await h.stopped(s, 'pause');
      const paused = Date.now() - started;
      assert.ok(answered <= ANSWER_MS, `initialize took ${answered} ms`);
      assert.ok(paused <= ANSWER_MS, `pause took ${paused} ms`);
      assert.ok(frames.length > 0);
      await s.dc.continueRequest({ threadId: 1 });
    } finally {
      await h.endSession(s);
    }
  });
}

// A listener of the test's own stands for an IDE waiting for the game.
function listen() {
  return new Promise((resolve) => {
    const server = net.createServer();
    const sockets = [];
    const waiters = [];
    server.on('connection', (socket) => {
      const waiter = waiters.shift();
      if (waiter) waiter(socket); else sockets.push(socket);
    });
    server.listen(0, '127.0.0.1', () => resolve({
      port: server.address().port,
      next: () => h.withTimeout(sockets.length ? Promise.resolve(sockets.shift())
        : new Promise((r) => waiters.push(r)), 10000, 'the game to connect'),
      close: () => new Promise((r) => server.close(r)),
    }));
  });
}

// A protocol client on a socket the game opened: { dc, events }.
function clientOn(socket) {
  const dc = new DebugClient('', '', 'orvane');
  dc.defaultTimeout = Number(process.env.ORVANE_DAP_TIMEOUT || 5000);
  const events = new h.EventLog(dc);
  dc.connect(socket, socket);
  return { dc, events };
}

test('the game dials an IDE that listens, again until one does, and never stops for it', async () => {
  const dir = h.makeScripts({ 'main.lua': 'local n = 0\nfor i = 1, 3 do\n  n = n + i\nend\nprint("total", n)\n' });
  // Nobody listens: the game runs to its end all the same.
  const free = await listen();
  await free.close();
  const alone = await h.runToEnd(dir, ['--debug-connect', `127.0.0.1:${free.port}`, 'main.lua']);
  assert.strictEqual(alone.code, 0, alone.stderr);
  assert.match(alone.stdout, /total\t6/);
  assert.doesNotMatch(alone.stderr, /refused|cannot/);
  // The IDE starts listening after the game began to try.
  const port = free.port;
  const runner = h.spawnRunner(dir, ['--debug-connect', `127.0.0.1:${port}`, '--debug-wait', 'main.lua']);
  let stdout = '';
  runner.stdout.on('data', (data) => { stdout += data; });
  const exited = new Promise((resolve) => runner.on('close', resolve));
  let ide;
  try {
    await new Promise((r) => setTimeout(r, 1500));
    ide = await new Promise((resolve) => {
      const server = net.createServer();
      server.listen(port, '127.0.0.1', () => resolve(server));
    });
    const socket = await h.withTimeout(new Promise((r) => ide.once('connection', r)), 10000, 'the game to connect');
    const { dc, events } = clientOn(socket);
    await dc.initializeRequest();
    await dc.attachRequest({ sourceRoot: dir });
    await dc.setBreakpointsRequest({ source: { path: path.join(dir, 'main.lua') }, breakpoints: [{ line: 3 }] });
    await dc.configurationDoneRequest();
    const stop = await events.next('stopped');
    assert.strictEqual(stop.body.reason, 'breakpoint');
    await dc.setBreakpointsRequest({ source: { path: path.join(dir, 'main.lua') }, breakpoints: [] });
    await dc.continueRequest({ threadId: 1 });
    assert.strictEqual(await h.withTimeout(exited, 10000, 'the game to end'), 0);
    assert.match(stdout, /total\t6/);
  } finally {
    if (runner.exitCode === null) runner.kill('SIGKILL');
    if (ide) ide.close();
  }
});

test('a token guards the server: an attach without it is refused and dropped', async () => {
  const dir = h.makeScripts({ 'main.lua': 'RegisterLuaTick(function() end, 10)\n' });
  const s = await h.startSession(dir, ['--debug-port', '0', 'main.lua'], { ORVANE_DEBUG_TOKEN: 'open sesame' });
  let good;
  try {
    await s.dc.initializeRequest();
    await assert.rejects(s.dc.threadsRequest(), /token/);
    await assert.rejects(s.dc.attachRequest({ token: 'guess' }), /token/);
    await h.withTimeout(new Promise((r) => s.dc._socket.once('close', r)), 5000, 'the drop');
    good = await h.startSession.attach(s);
    await good.dc.initializeRequest();
    await good.dc.attachRequest({ token: 'open sesame', sourceRoot: dir });
    await good.events.next('initialized');
    await good.dc.configurationDoneRequest();
    assert.deepStrictEqual((await good.dc.threadsRequest()).body.threads, [{ id: 1, name: 'main' }]);
    assert.match(s.output().stderr, /refused a client: its attach brought no token or a wrong one/);
    assert.doesNotMatch(s.output().stderr, /open sesame/);
  } finally {
    await h.endSession(good);
    await h.endSession(s);
  }
});

test('an address other machines reach is refused without a token', async () => {
  const dir = h.makeScripts({ 'main.lua': 'print("ran")\n' });
  const result = await h.runToEnd(dir, ['--debug-port', '0', '--debug-listen', '0.0.0.0', 'main.lua']);
  assert.strictEqual(result.code, 0);
  assert.match(result.stderr, /refusing to listen on 0\.0\.0\.0:0 without a token/);
  assert.match(result.stdout, /ran/);
});

// A namespace of the test's own, whose loopback device also holds
// 10.211.0.1: the server listens on an address that is no loopback one,
// and nothing outside the namespace can reach it.
test('a token-guarded address other than the loopback serves a client that brings the token', { skip: UNDER_WINE }, async (t) => {
  const probe = spawnSync('unshare', ['-rn', 'true']);
  if (probe.status !== 0) {
    t.skip('no network namespace can be made here');
    return;
  }
  const script = path.join(__dirname, 'namespace_session.js');
  const result = spawnSync('unshare', ['-rn', 'sh', '-c',
    `ip link set lo up && ip addr add 10.211.0.1/32 dev lo && exec "${process.execPath}" "${script}"`],
  { encoding: 'utf8', timeout: 60000, env: process.env });
  assert.strictEqual(result.status, 0, result.stdout + result.stderr);
  assert.match(result.stdout, /stopped at 3 through 10\.211\.0\.1/);
});

test('a second client is answered with an error while the first is served on', async () => {
  const dir = h.makeScripts({ 'main.lua': 'RegisterLuaTick(function() end, 10)\n' });
  const s = await h.startSession(dir, ['--debug-port', '0', 'main.lua']);
  let second;
  try {
    await h.configure(s);
    second = await h.startSession.attach(s);
    await assert.rejects(second.dc.initializeRequest(), /Another client is debugging this game/);
    assert.deepStrictEqual((await s.dc.threadsRequest()).body.threads, [{ id: 1, name: 'main' }]);
    assert.match(s.output().stderr, /refused a second client from 127\.0\.0\.1:\d+: one is attached/);
  } finally {
    await h.endSession(second);
    await h.endSession(s);
  }
});

test('a second start keeps the running server and its port', async () => {
  const dir = h.makeScripts({ 'main.lua': 'print("ran")\n' });
  const result = await h.runToEnd(dir, ['--debug-port', '0', 'main.lua'], { ORVANE_DEBUG_PORT: '0' });
  assert.strictEqual(result.code, 0, result.stderr);
  assert.strictEqual(result.stderr.match(/Debug server listening/g).length, 1, result.stderr);
  assert.match(result.stdout, /ran/);
});

test('a hundred attach cycles, each with a breakpoint hit, keep the game\'s memory bounded', async () => {
  const dir = h.makeScripts({
    'main.lua': 'local hits = 0\nRegisterLuaTick(function()\n  hits = hits + 1\nend, 1)\n',
  });
  const s = await h.startSession(dir, ['--debug-port', '0', 'main.lua']);
  let client = s;
  const memory = [];
  const resident = [];  // the process's, on Linux
  const rss = () => {
    try {
      return Number(/VmRSS:\s+(\d+) kB/.exec(require('node:fs').readFileSync(`/proc/${s.runner.pid}/status`, 'utf8'))[1]);
    } catch (e) {
      return null;
    }
  };
  try {
    for (let cycle = 1; cycle <= 100; ++cycle) {
      if (cycle > 1) client = await h.startSession.attach(s);
      await h.configure(client, { 'main.lua': [3] });
      const { frames } = await h.stopped(client, 'breakpoint');
      if (cycle % 10 === 0) {
        const counted = await client.dc.evaluateRequest({
          expression: 'collectgarbage("collect") or collectgarbage("count")', frameId: frames[0].id, context: 'repl' });
        memory.push(Number(counted.body.result));
        resident.push(rss());
      }
      await client.dc.disconnectRequest({});
      await h.withTimeout(new Promise((r) => client.dc._socket.once('close', r)), 5000, 'the departure');
    }
    // The VM's memory after ten cycles and after a hundred: no growth per cycle.
    assert.ok(memory[memory.length - 1] < memory[0] + 64, JSON.stringify(memory));
    // And the process's: what the first cycles take stays (about 4 MB), then flat.
    if (!UNDER_WINE && resident[0] !== null) {
      assert.ok(resident[resident.length - 1] < resident[0] + 8192, `resident kB: ${JSON.stringify(resident)}`);
    }
    assert.strictEqual(s.runner.exitCode, null);
  } finally {
    await h.endSession(client);
    await h.endSession(s);
  }
});
