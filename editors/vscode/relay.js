// "Listen for the game": the IDE listens and the game dials it
// (orvane --debug-connect HOST:PORT, ORVANE_DEBUG_CONNECT, or a game's own
// call); the first game that connects is joined to a local port that the
// editor's debug session connects to. Bytes pass unchanged both ways.
// Knows nothing of VS Code.
'use strict';

const net = require('node:net');

// Listens on host:port for the game; resolves, once a game has connected,
// with { port, close() }: port is the local port for the editor, where
// everything goes to and from the game. The listener closes after the
// first game; close() ends both connections.
function waitForGame({ host = '127.0.0.1', port, timeoutMs = 0 } = {}, onListening = () => {}) {
  return new Promise((resolve, reject) => {
    const listener = net.createServer();
    let timer = null;
    listener.once('error', reject);
    listener.listen(port, host, () => {
      onListening(listener.address().port);
      if (timeoutMs > 0) {
        timer = setTimeout(() => {
          listener.close();
          reject(new Error(`no game connected to ${host}:${port} in time`));
        }, timeoutMs);
      }
    });
    listener.once('connection', (game) => {
      if (timer) clearTimeout(timer);
      listener.close();
      game.pause();  // what the game sends waits for the editor
      const local = net.createServer((editor) => {
        local.close();
        editor.pipe(game);
        game.pipe(editor);
        game.resume();
        const end = () => { editor.destroy(); game.destroy(); };
        editor.on('close', end);
        game.on('close', end);
        editor.on('error', end);
        game.on('error', end);
      });
      local.listen(0, '127.0.0.1', () => resolve({
        port: local.address().port,
        close: () => { local.close(); game.destroy(); },
      }));
    });
  });
}

module.exports = { waitForGame };
