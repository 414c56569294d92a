// The runner profiles the example game into each format, and a reader that
// nobody here wrote reads it: speedscope's V8 CPU profile importer, a model
// of Chrome trace events, and speedscope's collapsed-stack importer running
// in headless Chromium.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { register } = require('node:module');
const { pathToFileURL } = require('node:url');
const test = require('node:test');

const { withProfilePage } = require('./speedscope_page');

// The speedscope fork's library is ESM without file extensions.
register(pathToFileURL(path.join(__dirname, 'resolve_js.mjs')));

const game = path.join(__dirname, '..', '..', '..', 'examples', 'profiling', 'game.lua');
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-profile-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

function profile(name) {
  const file = path.join(folder, name);
  const prefix = process.env.ORVANE_RUNNER_PREFIX ? [process.env.ORVANE_RUNNER_PREFIX] : [];
  const command = [...prefix, process.env.ORVANE_RUNNER, '--fast', '--profile', file, game];
  const output = execFileSync(command[0], command.slice(1), { cwd: folder }).toString();
  assert.match(output, /last hud/);
  return file;
}

test('the V8 CPU profile imports into speedscope with the game\'s functions', async () => {
  // ES modules ignore NODE_PATH: the package is found as CommonJS finds it.
  const { importFromChromeCPUProfile } = await import(pathToFileURL(require.resolve('@elg/speedscope')));
  const imported = importFromChromeCPUProfile(JSON.parse(fs.readFileSync(profile('game.cpuprofile'), 'utf8')));
  assert.strictEqual(imported.getWeightUnit(), 'microseconds');
  const self = new Map();
  imported.forEachFrame((frame) => self.set(frame.name, frame.getSelfWeight()));
  // think runs in the enemies' coroutines.
  for (const name of ['findPath', 'move', 'formatHud', 'think']) assert.ok(self.has(name), name);
  // Moving 3000 entities is the heaviest work by construction (a loaded
  // machine may put its delayed samples in native code ahead of it).
  const heaviest = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 3).map((entry) => entry[0]);
  assert.ok(heaviest.includes('move'), heaviest.join(', '));
});

test('the trace events build a model: ticks inside frames on one track, samples on another', () => {
  const { buildModel } = require('@tracerbench/trace-model');
  const trace = JSON.parse(fs.readFileSync(profile('game.json'), 'utf8'));
  const model = buildModel(trace.traceEvents);
  const threads = model.processes[0].threads;
  assert.deepStrictEqual(threads.map((thread) => thread.name), ['Frames and spans', 'Lua samples']);
  const ticks = threads[0].events.filter((event) => event.name === 'tick Movement');
  assert.strictEqual(ticks.length, 600);
  for (const tick of ticks) assert.match(tick.parent.name, /^frame \d+$/);
  assert.ok(threads[1].events.some((event) => event.name.startsWith('findPath')));
  assert.strictEqual(trace.otherData.droppedSamples, 0);
});

test('the folded stacks import into speedscope as collapsed stacks', async () => {
  const file = profile('game.folded');
  await withProfilePage(file, async (page, messages) => {
    assert.ok(messages.includes('Importing as collapsed stack format'), messages.join('\n'));
    assert.ok(!messages.some((message) => message.startsWith('error: ')), messages.join('\n'));
    await page.getByText('Sandwich').click();
    const table = await page.evaluate(() => document.body.innerText);
    for (const name of ['tick Hud', 'findPath', 'move (']) assert.ok(table.includes(name), name);
  });
});
