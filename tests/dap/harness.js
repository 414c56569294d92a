// Starts the runner with its debug server on a free port and connects the
// protocol's test client to it. Every wait is bounded, and the runner is
// killed when a test ends, whatever its outcome.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const RUNNER = process.env.ORVANE_RUNNER;
const RUNNER_PREFIX = process.env.ORVANE_RUNNER_PREFIX ? process.env.ORVANE_RUNNER_PREFIX.split(' ') : [];
const START_TIMEOUT = Number(process.env.ORVANE_DAP_START_TIMEOUT || 20000);
const REQUEST_TIMEOUT = Number(process.env.ORVANE_DAP_TIMEOUT || 5000);

// A fresh directory holding files: { 'name.lua': 'text', ... }.
function makeScripts(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-dap-'));
  for (const [name, text] of Object.entries(files)) {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
  }
  return dir;
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// The runner in dir with args, and with env added to the environment.
function spawnRunner(dir, args, env = {}) {
  return spawn(RUNNER_PREFIX[0] || RUNNER, [...RUNNER_PREFIX.slice(1), ...(RUNNER_PREFIX.length ? [RUNNER] : []), ...args], {
    cwd: dir,
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
}

// Text-mode output of the Windows build ends its lines with CRLF.
const text = (s) => s.replace(/\r\n/g, '\n');

// Runs the runner to its end; { code, stdout, stderr }.
async function runToEnd(dir, args, env) {
  const runner = spawnRunner(dir, args, env);
  let stdout = '';
  let stderr = '';
  runner.stdout.on('data', (data) => { stdout += data; });
  runner.stderr.on('data', (data) => { stderr += data; });
  const code = await withTimeout(new Promise((resolve) => runner.on('close', resolve)), START_TIMEOUT,
    'the runner to end');
  return { code, stdout: text(stdout), stderr: text(stderr) };
}

// Runs the runner in dir with args, waits for the port it logs, and returns
// { runner, port, output(), exited }.
async function startRunner(dir, args, env) {
  const runner = spawnRunner(dir, args, env);
  let stdout = '';
  let stderr = '';
  runner.stdout.on('data', (data) => { stdout += data; });
  const exited = new Promise((resolve) => runner.on('close', (code, signal) => resolve({ code, signal })));
  const port = await withTimeout(new Promise((resolve, reject) => {
    runner.stderr.on('data', (data) => {
      stderr += data;
      const found = /Debug server listening on 127\.0\.0\.1:(\d+)/.exec(stderr);
      if (found) resolve(Number(found[1]));
    });
    runner.on('exit', () => reject(new Error(`runner ended before listening:\n${stderr}`)));
  }), START_TIMEOUT, 'the runner to listen');
  return { runner, port, exited, output: () => ({ stdout: text(stdout), stderr: text(stderr) }) };
}

// Events kept from the moment of connecting: an event that arrives in the
// same packet as a response is emitted before the test can wait for it, and
// the client's own waitForEvent has no timeout on a socket.
const EVENT_TYPES = ['initialized', 'stopped', 'continued', 'output', 'terminated', 'exited'];

class EventLog {
  constructor(dc) {
    this.queues = {};
    this.waiters = {};
    for (const type of EVENT_TYPES) {
      this.queues[type] = [];
      this.waiters[type] = [];
      dc.on(type, (event) => {
        const waiter = this.waiters[type].shift();
        if (waiter) waiter(event); else this.queues[type].push(event);
      });
    }
  }

  // The next event of type not yet taken, waiting at most timeout ms.
  next(type, timeout = REQUEST_TIMEOUT) {
    if (this.queues[type].length > 0) return Promise.resolve(this.queues[type].shift());
    return withTimeout(new Promise((resolve) => this.waiters[type].push(resolve)), timeout,
      `the ${type} event`);
  }
}

// With ORVANE_DAP_RECORD set to a folder, what each client sends is kept
// there, one file per connection: the seeds of the server's fuzz target
// (fuzz/corpus/dap_server_fuzz) are such recordings.
let recordings = 0;
function record(dc) {
  const folder = process.env.ORVANE_DAP_RECORD;
  if (!folder) return;
  const sent = [];
  const write = dc.outputStream.write.bind(dc.outputStream);
  dc.outputStream.write = (data, ...rest) => { sent.push(Buffer.from(data)); return write(data, ...rest); };
  const name = `${path.basename(process.argv[1] || 'session', '.test.js')}-${++recordings}`;
  dc.outputStream.on('close', () => fs.writeFileSync(path.join(folder, name), Buffer.concat(sent)));
}

// A client connected to port: { dc, events }.
async function connectClient(port) {
  const dc = new DebugClient('', '', 'orvane');
  dc.defaultTimeout = REQUEST_TIMEOUT;
  const events = new EventLog(dc);
  await withTimeout(dc.start(port), REQUEST_TIMEOUT, 'connecting');
  record(dc);
  return { dc, events };
}

// A session against a runner in dir: { dc, events, runner, port, dir, ... }.
async function startSession(dir, args, env) {
  const started = await startRunner(dir, args, env);
  return { dir, ...started, ...(await connectClient(started.port)) };
}

// A second client on the runner of session.
startSession.attach = async function attach(session) {
  return { ...session, ...(await connectClient(session.port)) };
};

// Kills what a session left running.
async function endSession(session) {
  if (!session) return;
  try { session.dc._socket && session.dc._socket.destroy(); } catch (e) { /* gone already */ }
  if (session.runner.exitCode === null && session.runner.signalCode === null) {
    session.runner.kill('SIGKILL');
  }
  const ended = await withTimeout(session.exited, 5000, 'the runner to end').then(() => true, () => false);
  if (!ended) {
    // Its pipes would keep this test file running until its timeout.
    session.runner.stdout.destroy();
    session.runner.stderr.destroy();
    session.runner.unref();
  }
}

// Sends the configuration sequence: initialize, attach, breakpoints of
// { file: [lines or {line, condition, ...}] }, exception filters, done.
async function configure(session, breakpoints = {}, filters = []) {
  const { dc, dir } = session;
  await dc.initializeRequest();
  await session.events.next('initialized');
  await dc.attachRequest({ sourceRoot: dir });
  const results = {};
  for (const [file, lines] of Object.entries(breakpoints)) {
    const response = await dc.setBreakpointsRequest({
      source: { path: path.join(dir, file) },
      breakpoints: lines.map((line) => (typeof line === 'number' ? { line } : line)),
    });
    results[file] = response.body.breakpoints;
  }
  await dc.setExceptionBreakpointsRequest({ filters });
  await dc.configurationDoneRequest();
  return results;
}

// Waits for a stop; returns { event, frames }.
async function stopped(session, reason) {
  const { dc } = session;
  const event = await session.events.next('stopped');
  if (reason) require('node:assert').strictEqual(event.body.reason, reason);
  const trace = await dc.stackTraceRequest({ threadId: 1 });
  return { event, frames: trace.body.stackFrames };
}

// The variables of a scope ("Locals", "Upvalues", "Globals") of frame, as
// { name: value }.
async function scopeVariables(dc, frameId, scopeName) {
  const scopes = await dc.scopesRequest({ frameId });
  const scope = scopes.body.scopes.find((s) => s.name === scopeName);
  const variables = await dc.variablesRequest({ variablesReference: scope.variablesReference });
  return Object.fromEntries(variables.body.variables.map((v) => [v.name, v]));
}

module.exports = {
  makeScripts, runToEnd, startRunner, startSession, connectClient, endSession, configure, stopped, scopeVariables,
  withTimeout, spawnRunner, EventLog,
};
