// Memory of the shell under a burst of large asset requests: the page asks for the same 32 one-MiB
// ranges of a 32 MiB media file COUNT times at once; the shell's peak resident size (VmHWM) is read
// before and after. With VORN_BASELINE_BINARY set, a second build runs the same burst in the same run,
// so the two peaks stand side by side.
// Run under a display: xvfb-run -a dbus-run-session -- node bench/asset/burst_rss.mjs [COUNT]
// (VORN_BINARY defaults to build/bin/vorn)
import { mkdirSync, openSync, writeSync, closeSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeHome, startVorn } from '../../tests/e2e/lib/driver.mjs';
import { burstScript } from '../../tests/e2e/asset_page.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const MiB = 1024 * 1024;
const count = Number(process.argv[2] || 16);

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(status.match(new RegExp(`${name}:\\s+(\\d+) kB`))[1]) / 1024;
  return { rss: field('VmRSS'), peak: field('VmHWM') };
}

async function burst(binary) {
  const home = makeHome();
  const media = join(home.dataDir, 'media');
  mkdirSync(media, { recursive: true });
  const file = join(media, 'long.mp3');
  const fd = openSync(file, 'w');
  const block = Buffer.alloc(MiB, 0x5a);
  for (let i = 0; i < 32; i++) writeSync(fd, block);
  closeSync(fd);
  const vorn = await startVorn({ home, binary });
  try {
    await vorn.waitFor('return document.readyState === "complete"');
    const pid = vorn.pid();
    const before = memory(pid);
    const parts = Array.from({ length: 32 }, (_, i) => `${i * MiB}-${i * MiB + MiB - 1}`).join(',');
    const url = 'asset://localhost/' + encodeURIComponent(file);
    await vorn.exec(burstScript, url, `bytes=${parts}`, count);
    const result = await vorn.waitFor('return window.__burst', { timeout: 600000 });
    const after = memory(pid);
    return { before, after, result };
  } finally {
    await vorn.close();
    home.cleanup();
  }
}

const builds = { current: process.env.VORN_BINARY || join(here, '../../build/bin/vorn') };
if (process.env.VORN_BASELINE_BINARY) builds.baseline = process.env.VORN_BASELINE_BINARY;
const requested = count * 32;
console.log(`burst: ${count} requests x 32 MiB = ${requested} MiB asked at once`);
for (const [name, binary] of Object.entries(builds)) {
  const { before, after, result } = await burst(binary);
  const statuses = result.error ? result.error : [...new Set(result.statuses)].join('/');
  const growth = after.peak - before.rss;
  console.log(
    `${name.padEnd(8)} rss before ${before.rss.toFixed(0)} MiB, peak after ${after.peak.toFixed(0)} MiB, ` +
      `growth ${growth.toFixed(0)} MiB = ${(growth / requested).toFixed(2)} of the bytes asked; statuses ${statuses}`,
  );
}
