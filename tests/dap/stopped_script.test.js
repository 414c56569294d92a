// Evaluation in a frame, assignments, exception stops, a script served only
// from a zip archive, output events, and a client that leaves mid-stop.
'use strict';

const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');
const h = require('./harness');

const SCRIPT = [
  'local limit = 10',                         // 1
  'local function scale(k)',                  // 2
  '  local t = { k = k }',                    // 3
  '  return k * limit, t',                    // 4
  'end',                                      // 5
  'local a, t = scale(3)',                    // 6
  'print("result", a, t.k)',                  // 7
].join('\n') + '\n';

async function stoppedAt(files, script, breakpoints, filters, body) {
  const dir = h.makeScripts(files);
  const s = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', script]);
  try {
    await h.configure(s, breakpoints, filters);
    await body(s);
  } finally {
    await h.endSession(s);
  }
}

test('evaluate sees locals and upvalues of the selected frame; setVariable changes them', async () => {
  await stoppedAt({ 'main.lua': SCRIPT }, 'main.lua', { 'main.lua': [4] }, [], async (s) => {
    const { dc } = s;
    const { frames } = await h.stopped(s, 'breakpoint');
    const top = frames[0].id;
    const evaluated = await dc.evaluateRequest({ expression: 'k * limit + 1', frameId: top, context: 'watch' });
    assert.strictEqual(evaluated.body.result, '31');
    const table = await dc.evaluateRequest({ expression: 't', frameId: top, context: 'hover' });
    assert.ok(table.body.variablesReference > 0);
    const callerView = await dc.evaluateRequest({ expression: 'type(scale)', frameId: frames[1].id, context: 'repl' });
    assert.strictEqual(callerView.body.result, '"function"');
    await assert.rejects(dc.evaluateRequest({ expression: 'nil + 1', frameId: top, context: 'repl' }), /arithmetic/);

    const scopes = await dc.scopesRequest({ frameId: top });
    const locals = scopes.body.scopes.find((x) => x.name === 'Locals');
    const upvalues = scopes.body.scopes.find((x) => x.name === 'Upvalues');
    const set = await dc.setVariableRequest({ variablesReference: locals.variablesReference, name: 'k', value: 'k + 1' });
    assert.strictEqual(set.body.value, '4');
    await dc.setVariableRequest({ variablesReference: upvalues.variablesReference, name: 'limit', value: '100' });
    const t = (await h.scopeVariables(dc, top, 'Locals')).t;
    await dc.setVariableRequest({ variablesReference: t.variablesReference, name: 'k', value: '"changed"' });
    await assert.rejects(dc.setVariableRequest({ variablesReference: locals.variablesReference, name: 'nope', value: '1' }), /no variable nope/);
    await dc.continueRequest({ threadId: 1 });
    await s.events.next('terminated');
    await h.withTimeout(s.exited, 5000, 'runner exit');
    assert.match(s.output().stdout, /result\t400\tchanged\n/);
  });
});

const RAISING = [
  'local function inner(t)',       // 1
  '  return t.field.x',            // 2
  'end',                           // 3
  'local function thrower()',      // 4
  '  error("boom")',               // 5
  'end',                           // 6
  'pcall(thrower)',                // 7
  'inner({})',                     // 8
].join('\n') + '\n';

test('an uncaught error stops at the frame that raised it', async () => {
  await stoppedAt({ 'main.lua': RAISING }, 'main.lua', {}, ['uncaught'], async (s) => {
    const { event, frames } = await h.stopped(s, 'exception');
    assert.match(event.body.text, /attempt to index field 'field'/);
    assert.deepStrictEqual([frames[0].name, frames[0].line], ['inner', 2]);
    const locals = await h.scopeVariables(s.dc, frames[0].id, 'Locals');
    assert.strictEqual(locals.t.type, 'table');
    await s.dc.continueRequest({ threadId: 1 });
    await s.events.next('terminated');
    await h.withTimeout(s.exited, 5000, 'runner exit');
    assert.match(s.output().stdout, /attempt to index field 'field'/);
  });
});

test('"all script errors" also stops at an error that pcall catches, in the raising function', async () => {
  await stoppedAt({ 'main.lua': RAISING }, 'main.lua', {}, ['all'], async (s) => {
    let stop = await h.stopped(s, 'exception');
    assert.match(stop.event.body.text, /boom/);
    assert.strictEqual(stop.frames[0].line, 5);  // thrower, unnamed: pcall called it
    await s.dc.continueRequest({ threadId: 1 });
    stop = await h.stopped(s, 'exception');
    assert.deepStrictEqual([stop.frames[0].name, stop.frames[0].line], ['inner', 2]);
    await s.dc.continueRequest({ threadId: 1 });
    await s.events.next('terminated');
  });
});

test('a script only in a zip archive is served through source', async () => {
  const text = 'local x = 1\nprint("packed", x)\n';
  const dir = h.makeScripts({ 'src/scripts/ai.lua': text });
  execFileSync('zip', ['-q', '-r', path.join(dir, 'game.zip'), 'scripts'], { cwd: path.join(dir, 'src') });
  const s = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', '--pack', 'game.zip', 'scripts/ai.lua']);
  try {
    const { dc } = s;
    await dc.initializeRequest();
    await s.events.next('initialized');
    await dc.launchRequest({ sourceRoot: dir, stopOnEntry: true });
    await dc.configurationDoneRequest();
    const { frames } = await h.stopped(s, 'entry');
    assert.strictEqual(frames[0].source.path, undefined);
    assert.ok(frames[0].source.sourceReference > 0);
    const source = await dc.sourceRequest({ source: frames[0].source, sourceReference: frames[0].source.sourceReference });
    assert.strictEqual(source.body.content, text);
    const set = await dc.setBreakpointsRequest({ source: frames[0].source, breakpoints: [{ line: 2 }, { line: 3 }] });
    assert.deepStrictEqual(set.body.breakpoints.map((b) => b.verified), [true, false]);
    await dc.continueRequest({ threadId: 1 });
    const stop = await h.stopped(s, 'breakpoint');
    assert.strictEqual(stop.frames[0].line, 2);
  } finally {
    await h.endSession(s);
  }
});

test('a client that leaves while stopped lets the script run on', async () => {
  const files = { 'main.lua': SCRIPT + 'print("still running")\n' };
  await stoppedAt(files, 'main.lua', { 'main.lua': [7] }, [], async (s) => {
    const { dc } = s;
    await h.stopped(s, 'breakpoint');
    await dc.disconnectRequest({});
    const exit = await h.withTimeout(s.exited, 5000, 'runner exit');
    assert.strictEqual(exit.code, 0);
    assert.match(s.output().stdout, /result\t30\t3\nstill running\n/);
    assert.match(s.output().stderr, /Debug server: the client left/);
  });
});
