// P5 in the real window: the page reads one 300 MB file from the media folder in the windows the
// local transcription uses, through the "asset" scheme and, in the same run, from a loopback HTTP
// server (range_server.py). Prints MB/s of each and the ratio (goal: asset >= 1x server).
// Run under a display: xvfb-run -a dbus-run-session -- node bench/asset/inpage_bench.mjs [MiB]
// (uses build/bin/vorn-bench-asset, whose page policy allows the loopback server; VORN_BINARY overrides)
import { spawn } from 'node:child_process';
import { mkdirSync, openSync, writeSync, closeSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import net from 'node:net';

import { makeHome, startVorn } from '../../tests/e2e/lib/driver.mjs';
import { readInWindowsScript } from '../../tests/e2e/asset_page.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const MiB = 1024 * 1024;
const size = Number(process.argv[2] || 300) * MiB;
const rounds = 3;

function writeFile(path) {
  const fd = openSync(path, 'w');
  const block = Buffer.alloc(MiB, 0x5a);
  for (let written = 0; written < size; written += MiB) writeSync(fd, block);
  closeSync(fd);
}

const freePort = () =>
  new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

const home = makeHome();
const media = join(home.dataDir, 'media');
mkdirSync(media, { recursive: true });
const file = join(media, 'bench.mp3');
writeFile(file);

const port = await freePort();
const server = spawn('python3', [join(here, 'range_server.py'), media, String(port), 'app://localhost'], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
await new Promise((resolve) => server.stdout.once('data', resolve));

const binary = process.env.VORN_BINARY || join(here, '../../build/bin/vorn-bench-asset');
const vorn = await startVorn({ home, binary });
try {
  await vorn.waitFor('return document.readyState === "complete"');
  const urls = {
    asset: 'asset://localhost/' + encodeURIComponent(file),
    server: `http://127.0.0.1:${port}/bench.mp3`,
  };
  const best = {};
  const failures = {};
  for (let round = 0; round < rounds; round++) {
    for (const [name, url] of Object.entries(urls)) {
      if (failures[name]) continue;
      const result = await vorn.execAsync(readInWindowsScript, url, false, true).catch((error) => ({ error: error.message }));
      if (result.error || result.bytes !== size) {
        failures[name] = result.error || `read ${result.bytes} bytes`;
        continue;
      }
      best[name] = Math.min(best[name] ?? Infinity, result.ms);
    }
  }
  const rate = (ms) => (ms === undefined ? '-' : (size / (ms / 1000) / 1e6).toFixed(0));
  console.log(`asset P5 in the page, ${size / MiB} MiB in 16 MiB windows, best of ${rounds}`);
  console.log(`  asset scheme  ${rate(best.asset)} MB/s ${failures.asset ? 'FAILED: ' + failures.asset : ''}`);
  console.log(`  loopback http ${rate(best.server)} MB/s ${failures.server ? 'FAILED: ' + failures.server : ''}`);
  if (best.asset && best.server) console.log(`  asset/server ${(best.server / best.asset).toFixed(2)} (goal >= 1)`);
  process.exitCode = failures.asset ? 1 : 0;
} finally {
  await vorn.close();
  server.kill('SIGTERM');
  home.cleanup();
}
