// Starts the orvane runner for a "launch" configuration: the script with
// its arguments, the runner's options, and a debug server on a free port
// that waits for the IDE; resolves with the port once the runner names it.
// Knows nothing of VS Code, so that it is tested with the protocol's test
// client alone.
'use strict';

const { spawn } = require('node:child_process');

const LISTENING = /Debug server listening on 127\.0\.0\.1:(\d+)/;

// The runner's command line for a configuration: its own options first,
// then the script and the script's arguments.
function runnerArguments(configuration) {
  const options = [...(configuration.runnerArgs || []), '--debug-port', '0', '--debug-wait'];
  if (!configuration.program) throw new Error('a launch configuration needs "program": the script to run');
  return [...options, configuration.program, ...(configuration.args || [])];
}

// Starts the runner; resolves with { runner, port }. Everything the runner
// writes goes to onOutput(text, stream) as it comes. Rejects when the runner
// cannot start, ends before it listens, or says nothing for timeoutMs.
function launch(configuration, onOutput = () => {}, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    const command = configuration.runtimeExecutable || 'orvane';
    let runner;
    try {
      runner = spawn(command, runnerArguments(configuration), {
        cwd: configuration.cwd || undefined,
        env: { ...process.env, ...(configuration.env || {}) },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
    } catch (error) {
      reject(error);
      return;
    }
    let log = '';
    let settled = false;
    const settle = (error, port) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (error) {
        if (runner.exitCode === null) runner.kill();
        reject(error);
      } else {
        resolve({ runner, port });
      }
    };
    const timer = setTimeout(() => settle(new Error(`${command} did not start its debug server in time:\n${log}`)),
      timeoutMs);
    runner.on('error', (error) => settle(new Error(`cannot start ${command}: ${error.message}`)));
    runner.on('exit', (code) => settle(new Error(`${command} ended with ${code} before it listened:\n${log}`)));
    runner.stdout.on('data', (data) => onOutput(data.toString(), 'stdout'));
    runner.stderr.on('data', (data) => {
      const text = data.toString();
      onOutput(text, 'stderr');
      log += text;
      const found = LISTENING.exec(log);
      if (found) settle(null, Number(found[1]));
    });
  });
}

module.exports = { launch, runnerArguments };
