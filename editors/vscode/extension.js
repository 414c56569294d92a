// The orvane debug type: the game itself is the debug adapter, serving the
// protocol on a local port; this extension only tells VS Code where it is.
'use strict';

const vscode = require('vscode');

function activate(context) {
  const factory = {
    createDebugAdapterDescriptor(session) {
      const configuration = session.configuration;
      return new vscode.DebugAdapterServer(configuration.port || 4711, configuration.host || '127.0.0.1');
    },
  };
  context.subscriptions.push(vscode.debug.registerDebugAdapterDescriptorFactory('orvane', factory));
}

function deactivate() {}

module.exports = { activate, deactivate };
