// A big array in the variables view: the client is told its length and asks
// for it page by page, apart from its named keys; a small one comes whole, or
// in the pages a client asks for without a filter.
'use strict';

const assert = require('node:assert');
const { test } = require('node:test');
const h = require('./harness');

const SCRIPT = [
  'local big = {}',                          // 1
  'for i = 1, 250 do big[i] = i * 2 end',    // 2
  'big.name = "big"',                        // 3
  'local small = { 7, 8, tag = true }',      // 4
  'print(#big, #small)',                     // 5
].join('\n') + '\n';

test('arrays longer than 100 entries come in pages, their named keys apart', async () => {
  const dir = h.makeScripts({ 'main.lua': SCRIPT });
  const s = await h.startSession(dir, ['--debug-port', '0', '--debug-wait', 'main.lua']);
  try {
    await h.configure(s, { 'main.lua': [5] });
    const { dc } = s;
    const { frames } = await h.stopped(s, 'breakpoint');
    const locals = await h.scopeVariables(dc, frames[0].id, 'Locals');
    assert.strictEqual(locals.big.indexedVariables, 250);
    assert.strictEqual(locals.small.indexedVariables, undefined);

    const page = await dc.variablesRequest({
      variablesReference: locals.big.variablesReference, filter: 'indexed', start: 100, count: 50,
    });
    const entries = page.body.variables.map((v) => [v.name, v.value]);
    assert.strictEqual(entries.length, 50);
    assert.deepStrictEqual(entries[0], ['[101]', '202']);
    assert.deepStrictEqual(entries[49], ['[150]', '300']);
    const named = await dc.variablesRequest({ variablesReference: locals.big.variablesReference, filter: 'named' });
    assert.deepStrictEqual(named.body.variables.map((v) => [v.name, v.value]), [['name', '"big"']]);

    const whole = await dc.variablesRequest({ variablesReference: locals.small.variablesReference });
    assert.deepStrictEqual(whole.body.variables.map((v) => [v.name, v.value]),
      [['[1]', '7'], ['[2]', '8'], ['tag', 'true']]);
    // Without a filter, start and count page through all the children.
    for (const [start, count, expected] of [[1, 1, [['[2]', '8']]], [2, 5, [['tag', 'true']]], [3, 1, []]]) {
      const part = await dc.variablesRequest({ variablesReference: locals.small.variablesReference, start, count });
      assert.deepStrictEqual(part.body.variables.map((v) => [v.name, v.value]), expected, `start ${start}`);
    }
    await dc.continueRequest({ threadId: 1 });
    await s.events.next('terminated');
  } finally {
    await h.endSession(s);
  }
});
