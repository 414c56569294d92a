// The orvane debug type: the game itself is the debug adapter, serving the
// protocol on a port. "attach" connects to a game that listens, "launch"
// starts the orvane runner with a script and attaches to it, and "attach"
// with "listen" waits for a game that dials the editor. The work is in
// launcher.js and relay.js, the heap commands' in heap_commands.js; this
// file only ties them to VS Code.
'use strict';

const vscode = require('vscode');
const { launch } = require('./launcher');
const { waitForGame } = require('./relay');
const { runHeapCommand } = require('./heap_commands');

const runners = new Map();  // debug session id -> the runner it launched

function outputChannel() {
  if (!outputChannel.channel) outputChannel.channel = vscode.window.createOutputChannel('Orvane');
  return outputChannel.channel;
}

async function adapterFor(session) {
  const configuration = session.configuration;
  if (configuration.request === 'launch') {
    const { runner, port } = await launch(configuration, (text) => outputChannel().append(text));
    runners.set(session.id, runner);
    return new vscode.DebugAdapterServer(port, '127.0.0.1');
  }
  if (configuration.listen) {
    const host = configuration.listen.host || '127.0.0.1';
    const port = configuration.listen.port || 4711;
    const relay = await vscode.window.withProgress(
      { location: vscode.ProgressLocation.Notification, title: `Waiting for the game to connect to ${host}:${port}` },
      () => waitForGame({ host, port }));
    return new vscode.DebugAdapterServer(relay.port, '127.0.0.1');
  }
  return new vscode.DebugAdapterServer(configuration.port || 4711, configuration.host || '127.0.0.1');
}

function activate(context) {
  context.subscriptions.push(
    vscode.debug.registerDebugAdapterDescriptorFactory('orvane', { createDebugAdapterDescriptor: adapterFor }),
    vscode.commands.registerCommand('orvane.takeHeapSnapshot', () => runHeapCommand(vscode, 'take')),
    vscode.commands.registerCommand('orvane.compareHeapSnapshots', () => runHeapCommand(vscode, 'compare')),
    vscode.debug.onDidTerminateDebugSession((session) => {
      const runner = runners.get(session.id);
      runners.delete(session.id);
      if (runner && runner.exitCode === null) runner.kill();
    }));
}

function deactivate() {
  for (const runner of runners.values()) if (runner.exitCode === null) runner.kill();
  runners.clear();
}

module.exports = { activate, deactivate };
