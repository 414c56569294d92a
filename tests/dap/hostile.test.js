// Hostile bytes on the port: the server answers with an error or drops the
// connection, and the game runs on and takes the next client.
'use strict';

const assert = require('node:assert');
const net = require('node:net');
const { test } = require('node:test');
const h = require('./harness');

function frame(body) {
  return `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
}

// A raw connection: send(bytes), next() the next parsed message, closed.
function rawClient(port) {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection(port, '127.0.0.1');
    let buffer = Buffer.alloc(0);
    const messages = [];
    const waiters = [];
    let closedResolve;
    const closed = new Promise((r) => { closedResolve = r; });
    socket.on('data', (data) => {
      buffer = Buffer.concat([buffer, data]);
      for (;;) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) break;
        const length = Number(/Content-Length: (\d+)/.exec(buffer.slice(0, end).toString())[1]);
        if (buffer.length < end + 4 + length) break;
        const message = JSON.parse(buffer.slice(end + 4, end + 4 + length).toString());
        buffer = buffer.slice(end + 4 + length);
        const waiter = waiters.shift();
        if (waiter) waiter(message); else messages.push(message);
      }
    });
    socket.on('close', () => closedResolve());
    socket.on('error', () => {});
    socket.on('connect', () => resolve({
      send: (bytes) => socket.write(bytes),
      pause: () => socket.pause(),
      next: () => h.withTimeout(messages.length ? Promise.resolve(messages.shift())
        : new Promise((r) => waiters.push(r)), 5000, 'a message'),
      closed: () => h.withTimeout(closed, 5000, 'the server to close the connection'),
      destroy: () => socket.destroy(),
    }));
    socket.on('error', reject);
  });
}

// The game still serves a proper client afterwards, and its script still runs.
async function stillServes(session) {
  const client = await rawClient(session.port);
  client.send(frame(JSON.stringify({ seq: 1, type: 'request', command: 'initialize', arguments: {} })));
  let response = await client.next();
  while (response.type === 'event') response = await client.next();
  assert.strictEqual(response.success, true);
  client.destroy();
}

test('malformed input gets an error response or a dropped connection, never a crash', async () => {
  const dir = h.makeScripts({ 'main.lua': 'RegisterLuaTick(function() end, 10)\n' });
  const started = await h.startSession(dir, ['--debug-port', '0', 'main.lua']);
  started.dc._socket.destroy();
  try {
    const cases = [
      { name: 'not JSON', bytes: frame('{not json'), expect: 'drop' },
      { name: 'JSON that is no object', bytes: frame('[1,2,3]'), expect: 'drop' },
      { name: 'no Content-Length', bytes: 'X-Other: 1\r\n\r\n{}', expect: 'drop' },
      { name: 'non-numeric Content-Length', bytes: 'Content-Length: abc\r\n\r\n{}', expect: 'drop' },
      { name: 'huge Content-Length', bytes: 'Content-Length: 99999999999\r\n\r\n', expect: 'drop' },
      { name: 'endless header', bytes: 'Content-Length: 2' + ' '.repeat(10000), expect: 'drop' },
      { name: 'short Content-Length', bytes: 'Content-Length: 5\r\n\r\n{"seq":1,"type":"request","command":"threads"}', expect: 'drop' },
      { name: 'unknown command', bytes: frame('{"seq":1,"type":"request","command":"explode"}'), expect: 'error' },
      { name: 'out of order', bytes: frame('{"seq":1,"type":"request","command":"stackTrace","arguments":{"threadId":1}}'), expect: 'error' },
      { name: 'wrong argument types', bytes: frame('{"seq":1,"type":"request","command":"initialize"}') +
          frame('{"seq":2,"type":"request","command":"setBreakpoints","arguments":{"source":7}}'), expect: 'error' },
      { name: 'deeply nested arguments', bytes: frame('{"seq":1,"type":"request","command":"explode","arguments":{"x":' + '['.repeat(200000) + ']'.repeat(200000) + '}}'), expect: 'error' },
      { name: 'a web page\'s fetch', bytes: 'POST http://127.0.0.1:4711/ HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nContent-Length: 45\r\n\r\n{"seq":1,"type":1,"command":"initialize"}', expect: 'drop' },
      { name: 'a type that is no string', bytes: frame('{"seq":1,"type":1,"command":"initialize"}'), expect: 'error' },
      { name: 'a seq that is no number', bytes: frame('{"seq":"1","type":"request","command":"initialize"}'), expect: 'error' },
      { name: 'big but allowed message', bytes: frame(JSON.stringify({ seq: 1, type: 'request', command: 'explode', pad: 'x'.repeat(4 << 20) })), expect: 'error' },
    ];
    for (const c of cases) {
      const client = await rawClient(started.port);
      client.send(c.bytes);
      if (c.expect === 'drop') {
        await client.closed();
      } else {
        let message = await client.next();
        while (message.type === 'event' || (message.command === 'initialize' && message.success)) {
          message = await client.next();
        }
        assert.strictEqual(message.success, false, c.name);
        assert.ok(message.message.length > 0, c.name);
        client.destroy();
      }
      assert.strictEqual(started.runner.exitCode, null, `${c.name}: the game ended`);
    }
    await stillServes(started);
    assert.match(started.output().stderr, /dropped the client: bad or too large Content-Length/);
  } finally {
    await h.endSession(started);
  }
});

test('a client that dies while stopped leaves the game running', async () => {
  const dir = h.makeScripts({ 'main.lua': 'local n = 0\nRegisterLuaTick(function()\n  n = n + 1\nend, 10)\n' });
  const s = await h.startSession(dir, ['--debug-port', '0', 'main.lua']);
  let again;
  try {
    await h.configure(s, { 'main.lua': [3] });
    await h.stopped(s, 'breakpoint');
    s.dc._socket.destroy();
    await new Promise((r) => setTimeout(r, 300));
    assert.strictEqual(s.runner.exitCode, null);
    again = await h.startSession.attach(s);
    await h.configure(again, {});
    await again.dc.pauseRequest({ threadId: 1 });
    await h.stopped(again, 'pause');
  } finally {
    await h.endSession(again);  // its client too
    await h.endSession(s);
  }
});

// A client that stops reading while the game writes never holds the game
// up: what does not fit is left out, and the game ends on time.
test('a client that reads nothing does not hold the game up', async () => {
  const dir = h.makeScripts({
    'main.lua': 'local line = string.rep("x", 1000)\nfor i = 1, 20000 do print(i, line) end\nprint("done")\n',
  });
  const runner = h.spawnRunner(dir, ['--debug-port', '0', '--debug-wait', 'main.lua']);
  let stderr = '';
  let stdoutBytes = 0;
  runner.stdout.on('data', (data) => { stdoutBytes += data.length; });
  const exited = new Promise((resolve) => runner.on('close', resolve));
  try {
    const port = await h.withTimeout(new Promise((resolve) => {
      runner.stderr.on('data', (data) => {
        stderr += data;
        const found = /listening on 127\.0\.0\.1:(\d+)/.exec(stderr);
        if (found) resolve(Number(found[1]));
      });
    }), 20000, 'the runner to listen');
    const client = await rawClient(port);
    client.pause();  // reads nothing from now on
    client.send(frame(JSON.stringify({ seq: 1, type: 'request', command: 'initialize', arguments: {} })));
    client.send(frame(JSON.stringify({ seq: 2, type: 'request', command: 'attach', arguments: {} })));
    client.send(frame(JSON.stringify({ seq: 3, type: 'request', command: 'configurationDone', arguments: {} })));
    const code = await h.withTimeout(exited, 30000, 'the game to end while its client reads nothing');
    assert.strictEqual(code, 0);
    assert.ok(stdoutBytes > 20000 * 1000, `${stdoutBytes} bytes printed`);
    client.destroy();
  } finally {
    if (runner.exitCode === null) runner.kill('SIGKILL');
  }
});
