// Breakpoints and what a stop shows: the stack, the scopes and their
// variables, conditions, hit counts and log points, lines without code.
'use strict';

const assert = require('node:assert');
const path = require('node:path');
const { test } = require('node:test');
const h = require('./harness');

const SCRIPT = [
  'local shared = "up"',                       // 1
  'function add(a, b)',                        // 2
  '  local sum = a + b',                       // 3
  '  local t = { 10, 20, name = "n", ["a b"] = true, [5.5] = shared }', // 4
  '  return sum, t',                           // 5
  'end',                                       // 6
  '',                                          // 7
  '-- a comment',                              // 8
  'for i = 1, 5 do',                           // 9
  '  add(i, 100)',                             // 10
  'end',                                       // 11
  'print("done")',                             // 12
].join('\n') + '\n';

async function run(breakpoints, body) {
  const dir = h.makeScripts({ 'scripts/main.lua': SCRIPT });
  const session = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'scripts/main.lua']);
  try {
    const results = await h.configure(session, breakpoints);
    await body(session, results);
  } finally {
    await h.endSession(session);
  }
}

test('a breakpoint stops with the stack, locals, upvalues and lazy tables', async () => {
  await run({ 'scripts/main.lua': [5] }, async (session) => {
    const { dc, dir } = session;
    const { frames } = await h.stopped(session, 'breakpoint');
    assert.strictEqual(frames[0].name, 'add');
    assert.strictEqual(frames[0].line, 5);
    assert.strictEqual(frames[0].source.path, path.join(dir, 'scripts', 'main.lua'));
    assert.strictEqual(frames[1].line, 10);
    assert.strictEqual(frames[1].name, 'main chunk');

    const locals = await h.scopeVariables(dc, frames[0].id, 'Locals');
    assert.deepStrictEqual(Object.keys(locals), ['a', 'b', 'sum', 't']);
    assert.strictEqual(locals.a.value, '1');
    assert.strictEqual(locals.sum.value, '101');
    assert.strictEqual(locals.t.type, 'table');
    const children = await dc.variablesRequest({ variablesReference: locals.t.variablesReference });
    assert.deepStrictEqual(children.body.variables.map((v) => [v.name, v.value]),
      [['[1]', '10'], ['[2]', '20'], ['["a b"]', 'true'], ['[5.5]', '"up"'], ['name', '"n"']]);

    const upvalues = await h.scopeVariables(dc, frames[1].id, 'Upvalues');
    assert.deepStrictEqual(upvalues, {});
    const globals = await h.scopeVariables(dc, frames[0].id, 'Globals');
    assert.strictEqual(globals.add.type, 'function');
    await dc.continueRequest({ threadId: 1 });
    await h.stopped(session, 'breakpoint');
  });
});

test('lines without code are not verified; others are', async () => {
  await run({ 'scripts/main.lua': [7, 8, 3] }, async (session, results) => {
    const { dc } = session;
    const [blank, comment, code] = results['scripts/main.lua'];
    assert.strictEqual(blank.verified, false);
    assert.match(blank.message, /No code on line 7/);
    assert.strictEqual(comment.verified, false);
    assert.strictEqual(code.verified, true);
    const { event, frames } = await h.stopped(session, 'breakpoint');
    assert.deepStrictEqual(event.body.hitBreakpointIds, [code.id]);
    assert.strictEqual(frames[0].line, 3);
  });
});

test('condition, hit count and log point', async () => {
  const breakpoints = {
    'scripts/main.lua': [
      { line: 3, condition: 'a == 3' },
      { line: 5, hitCondition: '4' },
      { line: 12, logMessage: 'finished after {i} with {shared}' },
    ],
  };
  await run(breakpoints, async (session) => {
    const { dc } = session;
    const outputs = [];
    dc.on('output', (event) => outputs.push(event.body.output));
    let stop = await h.stopped(session, 'breakpoint');
    assert.strictEqual(stop.frames[0].line, 3);
    let locals = await h.scopeVariables(dc, stop.frames[0].id, 'Locals');
    assert.strictEqual(locals.a.value, '3');
    await dc.continueRequest({ threadId: 1 });
    stop = await h.stopped(session, 'breakpoint');
    assert.strictEqual(stop.frames[0].line, 5);
    locals = await h.scopeVariables(dc, stop.frames[0].id, 'Locals');
    assert.strictEqual(locals.a.value, '4');
    await dc.continueRequest({ threadId: 1 });
    await session.events.next('terminated');
    assert.ok(outputs.includes('finished after nil with up\n'), JSON.stringify(outputs));
  });
});

test('a breakpoint set on another spelling of the path binds', async () => {
  const dir = h.makeScripts({ 'scripts/main.lua': SCRIPT });
  const session = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'scripts/main.lua']);
  try {
    const { dc } = session;
    await dc.initializeRequest();
    await session.events.next('initialized');
    await dc.attachRequest({ sourceRoot: dir.toUpperCase() + '\\' });
    const set = await dc.setBreakpointsRequest({
      source: { path: dir.toUpperCase() + '\\Scripts\\MAIN.lua' }, breakpoints: [{ line: 3 }] });
    assert.strictEqual(set.body.breakpoints[0].verified, true);
    await dc.configurationDoneRequest();
    const { frames } = await h.stopped(session, 'breakpoint');
    assert.strictEqual(frames[0].line, 3);
  } finally {
    await h.endSession(session);
  }
});

for (const [where, start] of [['the main thread', 'spin()'], ['a coroutine', 'coroutine.wrap(spin)()']]) {
  test(`in ${where}: a breakpoint set while its loop runs, and one in a module the script calls, both stop`, async () => {
    const dir = h.makeScripts({
      'lib.lua': [
        'local M = {}',              // 1
        'function M.helper(x)',      // 2
        '  return x * 2',            // 3
        'end',                       // 4
        'function M.target(x)',      // 5
        '  local y = M.helper(x)',   // 6
        '  return y + 1',            // 7
        'end',                       // 8
        'return M',                  // 9
      ].join('\n') + '\n',
      'spin.lua': [
        'local lib = dofile("lib.lua")',  // 1
        'local function spin()',          // 2
        '  local n = 0',                  // 3
        '  while true do',                // 4
        '    n = n + 1',                  // 5
        '    if n % 1000 == 0 then lib.helper(n) end', // 6
        '    if n % 100000 == 0 then lib.target(n) end', // 7
        '  end',                          // 8
        'end',                            // 9
        start,                            // 10
      ].join('\n') + '\n',
    });
    const s = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'spin.lua']);
    try {
      await h.configure(s);
      await new Promise((r) => setTimeout(r, 100));
      // spin() runs already; its line 5 is reached on the next iteration.
      await s.dc.setBreakpointsRequest({ source: { path: path.join(dir, 'spin.lua') }, breakpoints: [{ line: 5 }] });
      const atLoop = await h.stopped(s, 'breakpoint');
      assert.strictEqual(atLoop.frames[0].line, 5);
      await s.dc.setBreakpointsRequest({ source: { path: path.join(dir, 'spin.lua') }, breakpoints: [] });
      await s.dc.setBreakpointsRequest({ source: { path: path.join(dir, 'lib.lua') }, breakpoints: [{ line: 7 }] });
      await s.dc.continueRequest({ threadId: 1 });
      const inModule = await h.stopped(s, 'breakpoint');
      assert.deepStrictEqual(inModule.frames.slice(0, 2).map((f) => [f.name, f.line]), [['target', 7], [atLoop.frames[0].name, 7]]);
    } finally {
      await h.endSession(s);
    }
  });
}

// Every resume path reaches a breakpoint in the coroutine's body, whatever
// function resumes it and whenever it was made or kept: a client attaches
// to a game whose ticks already run.
const RESUME_PATHS = [
  ['a coroutine.resume kept at load time, called from a tick',
    'local resume = coroutine.resume\nlocal co = coroutine.create(body)\n' +
    'RegisterLuaTick(function() resume(co) end, 0)'],
  ['a coroutine.wrap function made before the client attached',
    'local step = coroutine.wrap(body)\nRegisterLuaTick(function() step() end, 0)'],
  ['a coroutine.wrap function made after the client attached, kept in a local',
    'local step\nRegisterLuaTick(function() step = step or coroutine.wrap(body) step() end, 0)'],
  ['a coroutine.resume kept in a local after the client attached',
    'local co = coroutine.create(body)\n' +
    'RegisterLuaTick(function() local resume = coroutine.resume resume(co) end, 0)'],
];
for (const [name, start] of RESUME_PATHS) {
  test(`a breakpoint in a coroutine stops: ${name}`, async () => {
    const dir = h.makeScripts({
      'game.lua': [
        'local function body()',          // 1
        '  while true do',                // 2
        '    local inside = 1',           // 3
        '    coroutine.yield()',          // 4
        '  end',                          // 5
        'end',                            // 6
        start,                            // 7...
      ].join('\n') + '\n',
    });
    const s = await h.startSession(dir, ['--debug-port', '0', '--fps', '200', 'game.lua']);
    try {
      await new Promise((r) => setTimeout(r, 100));  // the ticks run already
      await h.configure(s, { 'game.lua': [3] });
      const { frames } = await h.stopped(s, 'breakpoint');
      assert.strictEqual(frames[0].line, 3);
      assert.strictEqual(frames.length, 1);  // the coroutine's own stack
      const next = await s.dc.nextRequest({ threadId: 1 }).then(() => h.stopped(s, 'step'));
      assert.strictEqual(next.frames[0].line, 4);
    } finally {
      await h.endSession(s);
    }
  });
}
