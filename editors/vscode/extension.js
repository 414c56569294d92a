// The orvane debug type: the game itself is the debug adapter, serving the
// protocol on a local port; this extension only tells VS Code where it is,
// and gives the commands that profile the attached game: "Start profiling"
// and "Stop profiling", which saves a .cpuprofile and opens it in VS Code's
// profile viewer.
'use strict';

const path = require('path');
const vscode = require('vscode');

function orvaneSession() {
  const session = vscode.debug.activeDebugSession;
  if (!session || session.type !== 'orvane') {
    vscode.window.showErrorMessage('Orvane: attach to a game first (no Orvane debug session is active).');
    return null;
  }
  return session;
}

async function startProfiling() {
  const session = orvaneSession();
  if (!session) return;
  const rate = vscode.workspace.getConfiguration('orvane').get('profileRate', 1000);
  try {
    await session.customRequest('orvaneStartProfile', { sampleRate: rate });
    vscode.window.setStatusBarMessage('Orvane: profiling...', 3000);
  } catch (error) {
    vscode.window.showErrorMessage('Orvane: ' + error.message);
  }
}

// The profile goes beside the workspace's files (or into the temporary
// folder without a workspace), named by the time it was taken.
function profileUri() {
  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  const folder = vscode.workspace.workspaceFolders && vscode.workspace.workspaceFolders[0];
  const name = `orvane-${stamp}.cpuprofile`;
  return folder ? vscode.Uri.joinPath(folder.uri, name) : vscode.Uri.file(path.join(require('os').tmpdir(), name));
}

async function stopProfiling() {
  const session = orvaneSession();
  if (!session) return;
  try {
    const body = await session.customRequest('orvaneStopProfile', {});
    const uri = profileUri();
    await vscode.workspace.fs.writeFile(uri, Buffer.from(body.profile, 'utf8'));
    await vscode.commands.executeCommand('vscode.open', uri);
  } catch (error) {
    vscode.window.showErrorMessage('Orvane: ' + error.message);
  }
}

function activate(context) {
  const factory = {
    createDebugAdapterDescriptor(session) {
      const configuration = session.configuration;
      return new vscode.DebugAdapterServer(configuration.port || 4711, configuration.host || '127.0.0.1');
    },
  };
  context.subscriptions.push(vscode.debug.registerDebugAdapterDescriptorFactory('orvane', factory));
  context.subscriptions.push(vscode.commands.registerCommand('orvane.startProfiling', startProfiling));
  context.subscriptions.push(vscode.commands.registerCommand('orvane.stopProfiling', stopProfiling));
}

function deactivate() {}

module.exports = { activate, deactivate };
