// Every message the server sends in a conversation that touches most of
// the protocol, checked against the protocol's own types
// (@vscode/debugprotocol) by the TypeScript compiler: each response as the
// response type of its command (an error as ErrorResponse), each event as
// its event type. An unknown field, a missing one or one of the wrong type
// fails the check.
'use strict';

const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const h = require('./harness');

const SCRIPT = [
  'local chunk = loadstring("local n = ...\\nreturn n + 1\\n")',  // 1
  'local t = { 10, 20, name = "n", ["\\214\\208"] = true }',      // 2
  'local function f(x)',                                          // 3
  '  local y = x * 2',                                            // 4
  '  return y',                                                   // 5
  'end',                                                          // 6
  'print("out", chunk(f(1)))',                                    // 7
  'error("the end")',                                             // 8
].join('\n') + '\n';

function typeName(message) {
  const capital = (name) => name.charAt(0).toUpperCase() + name.slice(1);
  if (message.type === 'event') return `${capital(message.event)}Event`;
  return message.success ? `${capital(message.command)}Response` : 'ErrorResponse';
}

test('what the server sends has the protocol\'s types', async () => {
  const dir = h.makeScripts({ 'main.lua': SCRIPT });
  const s = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'main.lua']);
  const received = [];
  const dispatch = s.dc.dispatch.bind(s.dc);
  s.dc.dispatch = (body) => { received.push(JSON.parse(body)); dispatch(body); };
  try {
    const { dc } = s;
    await dc.initializeRequest();
    await s.events.next('initialized');
    await dc.attachRequest({ sourceRoot: dir });
    await dc.setBreakpointsRequest({ source: { path: path.join(dir, 'main.lua') },
      breakpoints: [{ line: 5 }, { line: 9 }, { line: 7, logMessage: 'y is {y}' }] });
    await dc.setExceptionBreakpointsRequest({ filters: ['uncaught'] });
    await dc.configurationDoneRequest();
    const { frames } = await h.stopped(s, 'breakpoint');
    await dc.threadsRequest();
    const scopes = (await dc.scopesRequest({ frameId: frames[0].id })).body.scopes;
    const locals = await dc.variablesRequest({ variablesReference: scopes[0].variablesReference });
    await dc.variablesRequest({ variablesReference: scopes[1].variablesReference });
    const caller = (await dc.scopesRequest({ frameId: frames[1].id })).body.scopes;
    const outer = await dc.variablesRequest({ variablesReference: caller[0].variablesReference });
    const table = outer.body.variables.find((v) => v.name === 't');
    await dc.variablesRequest({ variablesReference: table.variablesReference, filter: 'named' });
    await dc.evaluateRequest({ expression: 'y + 1', frameId: frames[0].id, context: 'watch' });
    await dc.evaluateRequest({ expression: 'x', frameId: frames[0].id, context: 'hover' });
    await assert.rejects(dc.evaluateRequest({ expression: 'y +', frameId: frames[0].id, context: 'repl' }));
    await dc.setVariableRequest({ variablesReference: locals.body.variables.length ? scopes[0].variablesReference : 0,
      name: 'y', value: 'y * 10' });
    await dc.customRequest('completions', { text: 'string.fo', column: 10, frameId: frames[0].id });
    await dc.nextRequest({ threadId: 1 });
    await h.stopped(s, 'step');
    await dc.stepInRequest({ threadId: 1 });
    const stepped = await h.stopped(s);
    const chunk = stepped.frames.find((frame) => frame.source && frame.source.sourceReference);
    if (chunk) await dc.sourceRequest({ source: chunk.source, sourceReference: chunk.source.sourceReference });
    await dc.stepOutRequest({ threadId: 1 });
    await h.stopped(s);
    await dc.continueRequest({ threadId: 1 });
    const exception = await h.stopped(s, 'exception');
    await dc.stackTraceRequest({ threadId: 1, startFrame: 0, levels: 1 });
    assert.ok(exception.frames.length > 0);
    await dc.continueRequest({ threadId: 1 });
    await s.events.next('terminated');
  } finally {
    await h.endSession(s);
  }

  // One declaration per message, checked by tsc beside the installed types.
  const nodeDir = path.dirname(process.env.NODE_PATH.split(path.delimiter)[0]);
  const work = fs.mkdtempSync(path.join(nodeDir, 'typecheck-'));
  const declarations = received.map((message, i) =>
    `export const m${i}: DebugProtocol.${typeName(message)} = ${JSON.stringify(message)};`);
  fs.writeFileSync(path.join(work, 'messages.ts'),
    `import { DebugProtocol } from '@vscode/debugprotocol';\n${declarations.join('\n')}\n`);
  const tsc = path.join(nodeDir, 'node_modules', 'typescript', 'bin', 'tsc');
  const checked = spawnSync(process.execPath, [tsc, '--noEmit', '--strict', '--skipLibCheck', 'messages.ts'],
    { cwd: work, encoding: 'utf8' });
  const kinds = new Set(received.map(typeName));
  fs.rmSync(work, { recursive: true, force: true });
  assert.strictEqual(checked.status, 0, checked.stdout + checked.stderr);
  for (const kind of ['InitializeResponse', 'StackTraceResponse', 'VariablesResponse', 'EvaluateResponse',
    'CompletionsResponse', 'StoppedEvent', 'OutputEvent', 'ErrorResponse', 'ExitedEvent', 'TerminatedEvent']) {
    assert.ok(kinds.has(kind), `no ${kind} among ${[...kinds].join(', ')}`);
  }
});
