// The commands "Take heap snapshot" and "Compare with previous": the game's
// debug server takes a heap snapshot (orvane/takeHeapSnapshot,
// orvane/compareHeapSnapshots), saves its .heapsnapshot where the user
// says (a file name where the game runs) and answers with its summary, or
// the diff with the snapshot before, which opens as a document. VS Code
// itself is passed in, so that the logic runs without it in the tests.
'use strict';

const path = require('node:path');

const REQUESTS = { take: 'orvane/takeHeapSnapshot', compare: 'orvane/compareHeapSnapshots' };

// A file name for the next snapshot, in the workspace's first folder.
function suggestedFile(vscode, now = new Date()) {
  const stamp = now.toISOString().replace(/[:.]/g, '-').slice(0, 19);
  const folder = vscode.workspace.workspaceFolders && vscode.workspace.workspaceFolders[0];
  const name = `heap-${stamp}.heapsnapshot`;
  return folder ? vscode.Uri.file(path.join(folder.uri.fsPath, name)) : vscode.Uri.file(name);
}

// Runs one command on the active Orvane debug session; resolves to the text
// shown, or null when there was nothing to do.
async function runHeapCommand(vscode, kind) {
  const session = vscode.debug.activeDebugSession;
  if (!session || session.type !== 'orvane') {
    vscode.window.showErrorMessage('Orvane: start or attach an Orvane debug session first.');
    return null;
  }
  const target = await vscode.window.showSaveDialog({
    defaultUri: suggestedFile(vscode),
    filters: { 'Heap snapshots': ['heapsnapshot'] },
    saveLabel: 'Save heap snapshot',
  });
  if (!target) return null;
  let body;
  try {
    body = await session.customRequest(REQUESTS[kind], { path: target.fsPath });
  } catch (error) {
    vscode.window.showErrorMessage(`Orvane: ${error.message || error}`);
    return null;
  }
  const document = await vscode.workspace.openTextDocument({ content: body.text, language: 'plaintext' });
  await vscode.window.showTextDocument(document, { preview: false });
  vscode.window.showInformationMessage(`Orvane: heap snapshot saved to ${body.path}; open it in Chrome DevTools' Memory panel.`);
  return body.text;
}

module.exports = { runHeapCommand, suggestedFile, REQUESTS };
