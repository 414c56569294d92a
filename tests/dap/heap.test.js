// The heap requests of the VS Code commands "Take heap snapshot" and
// "Compare with previous": a snapshot saved where the client says, its
// summary, the diff with the one before, and failures that leave the game
// running.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const h = require('./harness');

const SCRIPT = [
  'Enemy = {__name = "Enemy"}',                                         // 1
  'Kept = {}',                                                          // 2
  'for i = 1, 5 do Kept[i] = setmetatable({}, Enemy) end',              // 3
  'local first = true',                                                 // 4
  'for i = 6, 505 do Kept[i] = setmetatable({}, Enemy) end',            // 5
  'print("done", #Kept)',                                               // 6
].join('\n') + '\n';

test('a snapshot at a stop is saved and summed up; the next one is compared with it', async () => {
  const dir = h.makeScripts({ 'main.lua': SCRIPT });
  const s = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'main.lua']);
  try {
    const { dc } = s;
    await h.configure(s, { 'main.lua': [4, 6] });
    await h.stopped(s, 'breakpoint');
    await assert.rejects(dc.customRequest('orvane/compareHeapSnapshots', {}), /no earlier heap snapshot to compare with/);
    const file = path.join(dir, 'first.heapsnapshot');
    const taken = await dc.customRequest('orvane/takeHeapSnapshot', { path: file });
    assert.match(taken.body.text, /^Heap snapshot 1: /);
    assert.match(taken.body.text, / 5 +[\d,]+ +Enemy \(table\)\n/);
    assert.strictEqual(taken.body.path, file);
    assert.strictEqual(fs.readFileSync(file, 'utf8').slice(0, 20), '{"snapshot":{"meta":');

    await dc.continueRequest({ threadId: 1 });
    await h.stopped(s, 'breakpoint');
    const compared = await dc.customRequest('orvane/compareHeapSnapshots', {});
    assert.match(compared.body.text, /^Heap diff of snapshots 1 and 2: /);
    assert.match(compared.body.text, / 500 +[\d,]+ +Enemy \(table\)\n/);
    assert.strictEqual(compared.body.path, undefined);

    // A file that cannot be written is an error response; the game runs on.
    const missing = path.join(dir, 'no such folder', 'x.heapsnapshot');
    await assert.rejects(dc.customRequest('orvane/takeHeapSnapshot', { path: missing }), /cannot open .*x\.heapsnapshot/);
    await assert.rejects(dc.customRequest('orvane/takeHeapSnapshot', { path: 7 }), /path/);
    await dc.continueRequest({ threadId: 1 });
    await s.events.next('terminated');
    await h.withTimeout(s.exited, 5000, 'runner exit');
    assert.match(s.output().stdout, /done\t505\n/);
  } finally {
    await h.endSession(s);
  }
});
