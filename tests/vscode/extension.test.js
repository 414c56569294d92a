// The VS Code extension's work without VS Code: "launch" starts the runner
// with the script, its arguments and the runner's options and attaches,
// and "listen" waits for a game that dials the editor; both are driven by
// the protocol's test client to a breakpoint. The heap commands run on a
// stand-in for VS Code whose debug session is the test client.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { DebugClient } = require('@vscode/debugadapter-testsupport');
const h = require('../dap/harness');
const { launch, runnerArguments } = require('../../editors/vscode/launcher');
const { waitForGame } = require('../../editors/vscode/relay');
const { runHeapCommand } = require('../../editors/vscode/heap_commands');

const SCRIPT = 'local total = 0\nfor i = 1, select("#", ...) do\n  total = total + tonumber((select(i, ...)))\nend\nprint("total", total)\n';
const PREFIX = process.env.ORVANE_RUNNER_PREFIX ? process.env.ORVANE_RUNNER_PREFIX.split(' ') : [];

// The runner as a configuration names it; under Wine through its loader.
function runtime(configuration) {
  if (PREFIX.length === 0) return { ...configuration, runtimeExecutable: process.env.ORVANE_RUNNER };
  return { ...configuration, runtimeExecutable: PREFIX[0],
    runnerArgs: [...PREFIX.slice(1), process.env.ORVANE_RUNNER, ...(configuration.runnerArgs || [])] };
}

async function client(port) {
  const dc = new DebugClient('', '', 'orvane');
  dc.defaultTimeout = Number(process.env.ORVANE_DAP_TIMEOUT || 5000);
  const events = new h.EventLog(dc);
  await h.withTimeout(dc.start(port), 5000, 'connecting');
  return { dc, events };
}

// Runs the script to a breakpoint on line 3, reads i there, and on to its end.
async function debugToEnd({ dc, events }, dir) {
  await dc.initializeRequest();
  await events.next('initialized');
  await dc.attachRequest({ sourceRoot: dir });
  await dc.setBreakpointsRequest({ source: { path: path.join(dir, 'main.lua') }, breakpoints: [{ line: 3 }] });
  await dc.configurationDoneRequest();
  await events.next('stopped');
  const frames = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
  const i = await dc.evaluateRequest({ expression: 'i', frameId: frames[0].id, context: 'watch' });
  await dc.setBreakpointsRequest({ source: { path: path.join(dir, 'main.lua') }, breakpoints: [] });
  await dc.continueRequest({ threadId: 1 });
  await events.next('terminated');
  return i.body.result;
}

test('the runner\'s command line: its options, the debug server, the script and its arguments', () => {
  assert.deepStrictEqual(runnerArguments({ program: 'main.lua', args: ['1', '2'], runnerArgs: ['--fast'] }),
    ['--fast', '--debug-port', '0', '--debug-wait', 'main.lua', '1', '2']);
  assert.throws(() => runnerArguments({}), /program/);
});

test('launch starts the runner with the script and attaches to it', async () => {
  const dir = h.makeScripts({ 'main.lua': SCRIPT });
  let output = '';
  const { runner, port } = await launch(runtime({ program: 'main.lua', args: ['20', '22'], cwd: dir, runnerArgs: ['--fast'] }),
    (text) => { output += text; });
  const exited = new Promise((resolve) => runner.on('close', resolve));
  try {
    const session = await client(port);
    assert.strictEqual(await debugToEnd(session, dir), '1');
    assert.strictEqual(await h.withTimeout(exited, 10000, 'the runner to end'), 0);
    assert.match(output.replace(/\r\n/g, '\n'), /total\t42\n/);
  } finally {
    if (runner.exitCode === null) runner.kill();
  }
});

test('launch says why when the runner cannot start its server', async () => {
  const dir = h.makeScripts({ 'main.lua': SCRIPT });
  await assert.rejects(launch(runtime({ program: 'main.lua', cwd: dir, runnerArgs: ['--no-such-option'] })),
    /ended with 2 before it listened[\s\S]*unknown option --no-such-option/);
  await assert.rejects(launch({ program: 'main.lua', cwd: dir, runtimeExecutable: path.join(dir, 'no-runner') }),
    /cannot start/);
});

test('listen waits for the game that dials the editor and joins it to the debug session', async () => {
  const dir = h.makeScripts({ 'main.lua': SCRIPT });
  let runner;
  const relay = await waitForGame({ host: '127.0.0.1', port: 0 }, (port) => {
    runner = h.spawnRunner(dir, ['--debug-connect', `127.0.0.1:${port}`, '--debug-wait', '--fast', 'main.lua', '5']);
  });
  const exited = new Promise((resolve) => runner.on('close', resolve));
  try {
    const session = await client(relay.port);
    assert.strictEqual(await debugToEnd(session, dir), '1');
    assert.strictEqual(await h.withTimeout(exited, 10000, 'the game to end'), 0);
  } finally {
    relay.close();
    if (runner.exitCode === null) runner.kill();
  }
});

// The parts of VS Code the heap commands use, recording what they show; the
// debug session forwards to the test client, as VS Code's customRequest does.
function fakeVscode(dc, dir, saveAs) {
  const shown = { documents: [], errors: [], notes: [] };
  const vscode = {
    Uri: { file: (fsPath) => ({ fsPath }) },
    workspace: {
      workspaceFolders: [{ uri: { fsPath: dir } }],
      openTextDocument: async ({ content }) => ({ content }),
    },
    window: {
      showSaveDialog: async ({ defaultUri }) => (saveAs === undefined ? defaultUri : saveAs),
      showTextDocument: async (document) => { shown.documents.push(document.content); },
      showErrorMessage: (text) => { shown.errors.push(text); },
      showInformationMessage: (text) => { shown.notes.push(text); },
    },
    debug: {
      activeDebugSession: dc && {
        type: 'orvane',
        customRequest: (command, args) => dc.customRequest(command, args).then((response) => response.body),
      },
    },
  };
  return { vscode, shown };
}

test('the heap commands save a snapshot at a stop and show its summary, then the diff with it', async () => {
  const dir = h.makeScripts({ 'main.lua': 'Kept = {}\nfor i = 1, 50 do Kept[i] = {} end\nlocal stop = 1\nprint("end")\n' });
  const s = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'main.lua']);
  try {
    await h.configure(s, { 'main.lua': [3] });
    await h.stopped(s, 'breakpoint');
    const { vscode, shown } = fakeVscode(s.dc, dir);
    assert.match(await runHeapCommand(vscode, 'take'), /^Heap snapshot 1: /);
    assert.match(shown.documents[0], /^Heap snapshot 1: /);
    assert.match(shown.notes[0], /saved to .*heap-.*\.heapsnapshot/);
    assert.ok(fs.readdirSync(dir).some((name) => name.endsWith('.heapsnapshot')));
    assert.match(await runHeapCommand(vscode, 'compare'), /^Heap diff of snapshots 1 and 2: /);

    // A cancelled dialog does nothing; a failure is shown, not thrown.
    assert.strictEqual(await runHeapCommand(fakeVscode(s.dc, dir, null).vscode, 'take'), null);
    const failing = fakeVscode(s.dc, dir, { fsPath: path.join(dir, 'missing', 'x.heapsnapshot') });
    assert.strictEqual(await runHeapCommand(failing.vscode, 'take'), null);
    assert.match(failing.shown.errors[0], /^Orvane: cannot open /);
    const alone = fakeVscode(null, dir);
    assert.strictEqual(await runHeapCommand(alone.vscode, 'take'), null);
    assert.match(alone.shown.errors[0], /start or attach an Orvane debug session/);
  } finally {
    await h.endSession(s);
  }
});
