// Draws docs/memory.md's picture of a leak hunt from a real snapshot: the
// .heapsnapshot of examples/heap/leak.lua read by memlab's heap analysis,
// the retainers of one leaked enemy (memlab's shortest path) beside the
// objects with the largest retained sizes (memlab's dominators), as an HTML
// page for headless Chromium to render. Usage: node heap_picture.js SNAPSHOT OUT.html
'use strict';

const fs = require('node:fs');
const { getFullHeapFromFile } = require('@memlab/heap-analysis');

function escape(text) {
  return String(text).replace(/[&<>"]/g, c => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' }[c]));
}

function bytes(count) {
  return count >= 1024 * 1024 ? `${(count / 1048576).toFixed(1)} MB`
    : count >= 1024 ? `${(count / 1024).toFixed(1)} KB` : `${count} B`;
}

// The names along memlab's shortest path to node, as _G.World.entities.
function pathOf(node) {
  const names = [];
  for (let at = node; at && at.pathEdge; at = at.pathEdge.fromNode) names.unshift(String(at.pathEdge.name_or_index));
  return names.join('.');
}

function label(node) {
  return node.type === 'string' ? `"${node.name.slice(0, 24)}"` : node.name;
}

async function main() {
  const [snapshotFile, outFile] = process.argv.slice(2);
  const heap = await getFullHeapFromFile(snapshotFile);
  const enemies = [];
  heap.nodes.forEach(node => { if (node.type === 'object' && node.name === 'Enemy') enemies.push(node); });
  const enemy = enemies[enemies.length - 1];
  const path = [];
  for (let at = enemy; at; at = at.pathEdge ? at.pathEdge.fromNode : null)
    path.unshift({ node: at, edge: at.pathEdge ? at.pathEdge.name_or_index : '' });

  const retainerRows = path.map((step, depth) => `
      <tr><td class="edge" style="padding-left:${8 + depth * 16}px">${escape(step.edge)}</td>
        <td><b>${escape(label(step.node))}</b> <span class="id">@${step.node.id}</span></td>
        <td>${escape(step.node.type)}</td><td class="num">${bytes(step.node.self_size)}</td>
        <td class="num">${bytes(step.node.retainedSize)}</td></tr>`).join('');

  const largest = [];
  heap.nodes.forEach(node => { if (node.id > 1 && node.type !== 'synthetic') largest.push(node); });
  largest.sort((a, b) => b.retainedSize - a.retainedSize);
  const top = largest.slice(0, 6);
  const scale = top[0].retainedSize;
  const dominatorRows = top.map(node => `
      <tr><td><b>${escape(label(node))}</b> <span class="id">@${node.id}</span> <span class="edge">${escape(pathOf(node))}</span></td>
        <td class="bar"><div style="width:${(100 * node.retainedSize / scale).toFixed(1)}%"></div></td>
        <td class="num">${bytes(node.retainedSize)}</td></tr>`).join('');

  const html = `<!doctype html><html><head><meta charset="utf-8"><style>
    body { font: 13px/1.45 system-ui, sans-serif; margin: 18px 22px; color: #202124; background: #fff; }
    h1 { font-size: 17px; margin: 0 0 2px; } p.sub { margin: 0 0 14px; color: #5f6368; }
    h2 { font-size: 14px; margin: 0 0 6px; }
    .cols { display: flex; gap: 28px; } .col { flex: 1; }
    table { border-collapse: collapse; width: 100%; }
    th, td { padding: 3px 8px; border-bottom: 1px solid #e8eaed; text-align: left; white-space: nowrap; }
    th { font-weight: 600; color: #5f6368; background: #f8f9fa; }
    .num { text-align: right; font-variant-numeric: tabular-nums; }
    .id { color: #80868b; } .edge { color: #a142f4; font-family: monospace; }
    .tree { font-family: inherit; } .bar { width: 32%; } .bar div { height: 11px; background: #1a73e8; border-radius: 2px; }
  </style></head><body>
    <h1>Why is this enemy alive?</h1>
    <p class="sub">level2.heapsnapshot of examples/heap/leak.lua, read by memlab's heap analysis:
      ${heap.nodes.length.toLocaleString('en')} nodes, ${enemies.length.toLocaleString('en')} objects of class Enemy, none freed.</p>
    <div class="cols">
      <div class="col"><h2>Retainers: the shortest path from the roots</h2>
        <table><tr><th>reference</th><th>object</th><th>type</th><th class="num">own</th><th class="num">retained</th></tr>${retainerRows}</table></div>
      <div class="col"><h2>Dominators: the largest retained sizes</h2>
        <table><tr><th>object</th><th></th><th class="num">retained</th></tr>${dominatorRows}</table></div>
    </div></body></html>`;
  fs.writeFileSync(outFile, html);
}

main().catch(error => { console.error(error); process.exit(1); });
