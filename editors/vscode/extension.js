// The orvane debug type: the game itself is the debug adapter, serving the
// protocol on a port. "attach" connects to a game that listens, "launch"
// starts the orvane runner with a script and attaches to it, and "attach"
// with "listen" waits for a game that dials the editor. The work is in
// launcher.js and relay.js, the heap commands' in heap_commands.js; this
// file only ties them to VS Code, and gives the commands "Start profiling"
// and "Stop profiling", which saves the game's profile as a .cpuprofile and
// opens it in VS Code's profile viewer.
'use strict';

const os = require('os');
const path = require('path');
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

function orvaneSession() {
  const session = vscode.debug.activeDebugSession;
  if (session && session.type === 'orvane') return session;
  vscode.window.showErrorMessage('Orvane: attach to a game first (no Orvane debug session is active).');
  return null;
}

async function startProfiling() {
  const session = orvaneSession();
  if (!session) return;
  const sampleRate = vscode.workspace.getConfiguration('orvane').get('profileRate', 1000);
  try {
    await session.customRequest('orvane/startProfile', { sampleRate });
    vscode.window.setStatusBarMessage('Orvane: profiling', 3000);
  } catch (error) {
    vscode.window.showErrorMessage('Orvane: ' + error.message);
  }
}

// The profile goes into the workspace's first folder (the temporary folder
// without one), named by the time it was taken.
function profileUri() {
  const name = `orvane-${new Date().toISOString().replace(/[:.]/g, '-')}.cpuprofile`;
  const folder = vscode.workspace.workspaceFolders && vscode.workspace.workspaceFolders[0];
  return folder ? vscode.Uri.joinPath(folder.uri, name) : vscode.Uri.file(path.join(os.tmpdir(), name));
}

async function stopProfiling() {
  const session = orvaneSession();
  if (!session) return;
  try {
    const body = await session.customRequest('orvane/stopProfile', {});
    const uri = profileUri();
    await vscode.workspace.fs.writeFile(uri, Buffer.from(body.profile, 'utf8'));
    await vscode.commands.executeCommand('vscode.open', uri);
  } catch (error) {
    vscode.window.showErrorMessage('Orvane: ' + error.message);
  }
}

function activate(context) {
  context.subscriptions.push(
    vscode.commands.registerCommand('orvane.startProfiling', startProfiling),
    vscode.commands.registerCommand('orvane.stopProfiling', stopProfiling));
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
