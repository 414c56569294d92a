// The leak of examples/heap/leak.lua, found through memlab's heap analysis:
// the runner writes the snapshots, memlab reads them, and its own retained
// sizes and shortest paths must find the leaked enemies and what holds them.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { getFullHeapFromFile } = require('@memlab/heap-analysis');

const RUNNER = process.env.ORVANE_RUNNER;
const RUNNER_PREFIX = process.env.ORVANE_RUNNER_PREFIX ? process.env.ORVANE_RUNNER_PREFIX.split(' ') : [];
const EXAMPLE = path.join(__dirname, '..', '..', '..', 'examples', 'heap', 'leak.lua');

function runExample() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-heap-'));
  fs.copyFileSync(EXAMPLE, path.join(dir, 'leak.lua'));
  const command = RUNNER_PREFIX.length ? RUNNER_PREFIX[0] : RUNNER;
  const args = [...RUNNER_PREFIX.slice(1), ...(RUNNER_PREFIX.length ? [RUNNER] : []),
    '--heap-track', '--frames', '1', '--heap-snapshot', 'end.heapsnapshot', 'leak.lua'];
  const output = execFileSync(command, args, { cwd: dir, encoding: 'utf8', timeout: 120000 });
  return { dir, output };
}

// The path from memlab's root to node, as the names of its edges.
function retainerPath(node) {
  const names = [];
  for (let at = node; at && at.pathEdge; at = at.pathEdge.fromNode) names.unshift(String(at.pathEdge.name_or_index));
  return names;
}

test('memlab finds the leaked enemies and the registry entries that hold them', async () => {
  const { dir, output } = runExample();
  assert.match(output, /registry\[\d+\]<upvalue enemy>/);
  const heap = await getFullHeapFromFile(path.join(dir, 'level2.heapsnapshot'));
  const enemies = [];
  heap.nodes.forEach(node => { if (node.type === 'object' && node.name === 'Enemy') enemies.push(node); });
  assert.strictEqual(enemies.length, 2000, 'two levels of 1000 enemies, none freed');

  // Each enemy is alive through a tick's function in the registry and its upvalue.
  for (const enemy of [enemies[0], enemies[999], enemies[1999]]) {
    const names = retainerPath(enemy);
    assert.strictEqual(names[0], 'registry', names.join(' / '));
    assert.ok(names.includes('enemy'), names.join(' / '));
    const holder = enemy.pathEdge.fromNode;  // the upvalue cell
    assert.ok(holder.retainedSize >= enemy.retainedSize);
  }
  // The registry retains the leak: more than the enemies' own bytes.
  const registry = heap.nodes.get(0).references.find(edge => edge.name_or_index === 'registry').toNode;
  const enemyBytes = enemies.reduce((sum, enemy) => sum + enemy.self_size, 0);
  assert.ok(registry.retainedSize > enemyBytes, `${registry.retainedSize} > ${enemyBytes}`);
  fs.rmSync(dir, { recursive: true, force: true });
});

test('the comparison of the two levels shows the new enemies by id', async () => {
  const { dir } = runExample();
  const first = await getFullHeapFromFile(path.join(dir, 'level1.heapsnapshot'));
  const second = await getFullHeapFromFile(path.join(dir, 'level2.heapsnapshot'));
  const before = new Set();
  first.nodes.forEach(node => before.add(node.id));
  let added = 0;
  second.nodes.forEach(node => { if (!before.has(node.id) && node.name === 'Enemy' && node.type === 'object') ++added; });
  assert.strictEqual(added, 1000, 'the second level added 1000 enemies');
  fs.rmSync(dir, { recursive: true, force: true });
});
