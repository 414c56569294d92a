// Renders the flame graph of docs/profiling.md: the example game profiled
// by the runner into a .cpuprofile, opened in speedscope's "Left Heavy"
// view in headless Chromium, saved as a PNG.
// Usage: ORVANE_RUNNER=path/to/orvane node render_flame_graph.js OUT.png
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const { withProfilePage } = require('./speedscope_page');

async function main() {
  const output = path.resolve(process.argv[2] || 'flame-graph.png');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-picture-'));
  const repository = path.join(__dirname, '..', '..', '..');
  const profile = path.join(folder, 'game.cpuprofile');
  execFileSync(process.env.ORVANE_RUNNER, ['--fast', '--profile', profile, 'examples/profiling/game.lua'],
    { cwd: repository, stdio: 'inherit' });
  try {
    await withProfilePage(profile, async (page) => {
      await page.getByText('Left Heavy').click();
      await page.waitForTimeout(500);
      await page.screenshot({ path: output });
    }, { width: 1200, height: 420 });
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  console.log('wrote ' + output);
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
