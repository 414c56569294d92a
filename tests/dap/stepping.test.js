// Steps over, in and out, across a tail call and a coroutine resume, and a
// pause of a loop that makes no calls.
'use strict';

const assert = require('node:assert');
const { test } = require('node:test');
const path = require('node:path');
const h = require('./harness');

const SCRIPT = [
  'local function leaf(x)',             // 1
  '  local y = x + 1',                  // 2
  '  return y',                         // 3
  'end',                                // 4
  'local function tail(x)',             // 5
  '  return leaf(x)',                   // 6
  'end',                                // 7
  'local co = coroutine.create(function(a)', // 8
  '  local b = coroutine.yield(a + 1)', // 9
  '  return b',                         // 10
  'end)',                               // 11
  'local r = tail(1)',                  // 12
  'local ok, v = coroutine.resume(co, 5)', // 13
  'print(r, v)',                        // 14
].join('\n') + '\n';

// A session on main.lua (SCRIPT unless given) with breakpoints on its lines
// and the exception filters; body gets the session and the source.
async function session(lines, body, script = SCRIPT, filters = []) {
  const dir = h.makeScripts({ 'main.lua': script });
  const s = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'main.lua']);
  try {
    await h.configure(s, { 'main.lua': lines }, filters);
    await body(s, { path: path.join(dir, 'main.lua') });
  } finally {
    await h.endSession(s);
  }
}

async function step(s, kind) {
  await s.dc[`${kind}Request`]({ threadId: 1 });
  const { frames } = await h.stopped(s, 'step');
  return frames;
}

test('step in through a tail call, out of it, and over the rest', async () => {
  await session([12], async (s) => {
    let frames = (await h.stopped(s, 'breakpoint')).frames;
    assert.strictEqual(frames[0].line, 12);
    frames = await step(s, 'stepIn');
    assert.deepStrictEqual([frames[0].name, frames[0].line], ['tail', 6]);
    frames = await step(s, 'stepIn');
    assert.strictEqual(frames[0].line, 2);  // in leaf, which tail called as a tail call
    assert.strictEqual(frames[1].name, 'main chunk');
    frames = await step(s, 'stepOut');
    assert.deepStrictEqual([frames[0].name, frames[0].line], ['main chunk', 13]);
    frames = await step(s, 'next');
    assert.strictEqual(frames[0].line, 14);  // the coroutine ran without stopping
  });
});

test('step in follows a coroutine resume, step over a yield returns to the resumer', async () => {
  await session([13], async (s) => {
    await h.stopped(s, 'breakpoint');
    let frames = await step(s, 'stepIn');
    assert.strictEqual(frames[0].line, 9);
    frames = await step(s, 'next');
    assert.deepStrictEqual([frames[0].name, frames[0].line], ['main chunk', 14]);
    const locals = await h.scopeVariables(s.dc, frames[0].id, 'Locals');
    assert.strictEqual(locals.v.value, '6');
  });
});

// The console's rule: the tail call is deeper until it returns, so the stop
// comes as leaf returns, on its last line, after it ran.
test('next over a tail call stops as the tail-called function returns', async () => {
  await session([12], async (s) => {
    await h.stopped(s, 'breakpoint');
    await step(s, 'stepIn');
    let frames = await step(s, 'next');
    assert.strictEqual(frames[0].line, 3);
    assert.strictEqual((await h.scopeVariables(s.dc, frames[0].id, 'Locals')).y.value, '2');
    frames = await step(s, 'next');
    assert.deepStrictEqual([frames[0].name, frames[0].line], ['main chunk', 13]);
  });
});

test('step out of a coroutine body goes on in the resumer once it yields', async () => {
  await session([9], async (s) => {
    await h.stopped(s, 'breakpoint');
    const frames = await step(s, 'stepOut');
    assert.deepStrictEqual([frames[0].name, frames[0].line], ['main chunk', 14]);
    assert.strictEqual((await h.scopeVariables(s.dc, frames[0].id, 'Locals')).v.value, '6');
  });
});

// debug.gethook, called in the callee, reports the mask it runs under:
// calls and returns only while no breakpoint could stop there, the line
// events too while one could; never a count (a message interrupts the
// running thread instead).
test('next over a call runs it without line events unless a breakpoint could stop there', async () => {
  const heavy = [
    'local function heavy()',                  // 1
    '  local _, mask, count = debug.gethook()', // 2
    '  seen = mask .. " " .. count',           // 3
    'end',                                     // 4
    'local function never() return 0 end',     // 5
    'heavy()',                                 // 6
    'heavy()',                                 // 7
    'print(seen)',                             // 8
  ].join('\n') + '\n';
  await session([6], async (s, source) => {
    await h.stopped(s, 'breakpoint');
    const seen = async (frames) =>
      (await s.dc.evaluateRequest({ expression: 'seen', frameId: frames[0].id, context: 'watch' })).body.result;
    await s.dc.setBreakpointsRequest({ source, breakpoints: [] });
    let frames = await step(s, 'next');
    assert.strictEqual(frames[0].line, 7);
    assert.strictEqual(await seen(frames), '"cr 0"');
    await s.dc.setBreakpointsRequest({ source, breakpoints: [{ line: 5 }] });
    frames = await step(s, 'next');
    assert.strictEqual(frames[0].line, 8);
    assert.strictEqual(await seen(frames), '"crl 0"');
  }, heavy);
});

// The stop is in pcall's message handler; the step counts from the raising
// frame and goes on once the error has left it.
test('next from an exception stop goes on after the pcall that caught it', async () => {
  const raising = [
    'local function thrower()',   // 1
    '  error("boom")',            // 2
    'end',                        // 3
    'local ok = pcall(thrower)',  // 4
    'print(ok)',                  // 5
  ].join('\n') + '\n';
  await session([], async (s) => {
    assert.strictEqual((await h.stopped(s, 'exception')).frames[0].line, 2);
    const frames = await step(s, 'next');
    assert.deepStrictEqual([frames[0].name, frames[0].line], ['main chunk', 5]);
    assert.strictEqual((await h.scopeVariables(s.dc, frames[0].id, 'Locals')).ok.value, 'false');
  }, raising, ['all']);
});

test('pause stops a loop without calls; continue runs on', async () => {
  const dir = h.makeScripts({ 'spin.lua': 'local n = 0\nwhile true do\n  n = n + 1\nend\n' });
  const s = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'spin.lua']);
  try {
    await h.configure(s);
    // Each pause comes while the loop runs, not before its first line or at
    // once after continue.
    const spin = () => new Promise((r) => setTimeout(r, 100));
    await spin();
    await s.dc.pauseRequest({ threadId: 1 });
    const { frames } = await h.stopped(s, 'pause');
    assert.ok([2, 3].includes(frames[0].line), `line ${frames[0].line}`);
    const first = Number((await h.scopeVariables(s.dc, frames[0].id, 'Locals')).n.value);
    await s.dc.continueRequest({ threadId: 1 });
    await spin();
    await s.dc.pauseRequest({ threadId: 1 });
    const again = await h.stopped(s, 'pause');
    const second = Number((await h.scopeVariables(s.dc, again.frames[0].id, 'Locals')).n.value);
    assert.ok(second > first, `${second} > ${first}`);
  } finally {
    await h.endSession(s);
  }
});

test('pause stops a loop without calls in a coroutine, resumed or wrapped', async () => {
  const body = 'function spinning()\n  local n = 0\n  while true do\n    n = n + 1\n  end\nend\n';
  const starts = {
    resumed: 'coroutine.resume(coroutine.create(spinning))\n',
    wrapped: 'coroutine.wrap(spinning)()\n',
  };
  for (const [how, start] of Object.entries(starts)) {
    const dir = h.makeScripts({ 'spin.lua': body + start });
    const s = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'spin.lua']);
    try {
      await h.configure(s);
      await new Promise((r) => setTimeout(r, 100));
      await s.dc.pauseRequest({ threadId: 1 });
      const { frames } = await h.stopped(s, 'pause');
      assert.ok([3, 4].includes(frames[0].line), `${how}: line ${frames[0].line}`);
    } finally {
      await h.endSession(s);
    }
  }
});

test('coroutine functions give the same results and errors while a client is attached', async () => {
  const script = [
    'local wrapped = coroutine.wrap(function() error("inside") end)',
    'print(pcall(function() local r = wrapped() return r end))',
    'print(pcall(wrapped))',
    'print(pcall(function() return coroutine.resume(42) end))',
    'local co = coroutine.create(function(a) local b = coroutine.yield(a * 2) return b + 1 end)',
    'print(coroutine.resume(co, 5))',
    'print(coroutine.resume(co, 7))',
    'print(coroutine.resume(co))',
    'local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end)',
    'print(gen(), gen(), gen())',
  ].join('\n') + '\n';
  const dir = h.makeScripts({ 'co.lua': script });
  const plain = await h.runToEnd(dir, ['co.lua']);
  assert.strictEqual(plain.code, 0, plain.stderr);
  assert.match(plain.stdout, /^false\tco\.lua:2: co\.lua:1: inside\n/);
  const s = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'co.lua']);
  try {
    await h.configure(s);
    assert.deepStrictEqual(await s.exited, { code: 0, signal: null });
    assert.strictEqual(s.output().stdout, plain.stdout);
  } finally {
    await h.endSession(s);
  }
});

// Breakpoints stop in whichever coroutine runs their line, and steps follow
// resumes and yields: the stops of each command, from a first breakpoint.
const THREADS = [
  'local function inner()',            // 1
  '  return 1',                        // 2
  'end',                               // 3
  'local function outer()',            // 4
  '  return inner()',                  // 5
  'end',                               // 6
  'local function body()',             // 7
  '  local inside = 1',                // 8
  '  coroutine.yield()',               // 9
  '  print("co again")',               // 10
  'end',                               // 11
  'local co = coroutine.create(body)', // 12
  'local x = outer()',                 // 13
  'coroutine.resume(co)',              // 14
  'coroutine.resume(co)',              // 15
  'print("done")',                     // 16
].join('\n') + '\n';
const THREAD_CASES = [
  ['next on the last line of a tail-called function goes on in the caller', [13],
    [['stepIn', 'step', 5], ['stepIn', 'step', 2], ['next', 'step', 14]]],
  ['a breakpoint in a coroutine stops after continue', [13, 8], [['continue', 'breakpoint', 8]]],
  ['a breakpoint in a coroutine stops while stepping over its resume', [14, 8],
    [['next', 'breakpoint', 8]]],
  ['after a continue during which a coroutine ran, step in enters its next resume', [13, 15],
    [['continue', 'breakpoint', 15], ['stepIn', 'step', 10]]],
  ['a breakpoint on a coroutine\'s first line stops once', [14, 8],
    [['stepIn', 'breakpoint', 8], ['continue', 'terminated']]],
  ['next on a yield goes on in the resumer', [9], [['next', 'step', 15]]],
  ['step out from a stop at a tail return goes on in the caller', [13],
    [['stepIn', 'step', 5], ['next', 'step', 2], ['stepOut', 'step', 14]]],
];
for (const [name, lines, commands] of THREAD_CASES) {
  test(name, async () => {
    await session(lines, async (s) => {
      await h.stopped(s, 'breakpoint');
      for (const [command, reason, line] of commands) {
        await s.dc[`${command}Request`]({ threadId: 1 });
        if (reason === 'terminated') {
          await s.events.next('terminated');
          assert.strictEqual(s.events.queues.stopped.length, 0);
          continue;
        }
        const { frames } = await h.stopped(s, reason);
        assert.strictEqual(frames[0].line, line, `${command}: ${JSON.stringify(frames.map((f) => [f.name, f.line]))}`);
      }
    }, THREADS);
  });
}
