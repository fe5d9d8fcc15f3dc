// The Core bridge seen from the page: the start-up status report, a Core blocked by a stale
// write-ahead log that cannot be cleared, and a Core that floods the pages with events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, writeFileSync, chmodSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startVorn, makeHome, waitUntil } from './lib/driver.mjs';
import { makeVornTree } from './lib/vorn_tree.mjs';

// A copy of the installed tree whose Core starts only once the file `go` exists, so the page listens
// before the Core answers.
function heldCoreTree(home) {
  const bin = join(home.root, 'tree', 'bin');
  const go = join(home.root, 'go');
  mkdirSync(bin, { recursive: true });
  copyFileSync(process.env.VORN_BINARY, join(bin, 'vorn'));
  chmodSync(join(bin, 'vorn'), 0o755);
  writeFileSync(join(bin, 'vorn-core'),
    `#!/bin/sh\nwhile [ ! -e "${go}" ]; do sleep 0.05; done\nexec "${process.env.VORN_CORE_BINARY}" "$@"\n`);
  chmodSync(join(bin, 'vorn-core'), 0o755);
  return { binary: join(bin, 'vorn'), go };
}

test('the page receives the Core status as core_event after start, and its own events unchanged', async () => {
  const home = makeHome();
  const { binary, go } = heldCoreTree(home);
  const vorn = await startVorn({ home, binary });
  try {
    await vorn.exec(`window.__events = [];
      window.__VORN__.listen('core_event', (payload) => window.__events.push(payload));`);
    writeFileSync(go, '');
    const event = await vorn.waitFor(
      'return window.__events.find((e) => e.event === "system.status") || null', { timeout: 60000 });
    assert.equal(event.data.version, '0.2.3');
    assert.ok(event.data.db_path.endsWith('app.vorn/app.db'), event.data.db_path);
    // Events reach the page inside the script that delivers them: text that could end or break that
    // script arrives unchanged.
    const payloads = [
      'line\u2028separator\u2029paragraph',
      '</script><script>window.__broken = 1</script>',
      '"); window.__broken = 1; ("',
      '\\" \\\\ \\u0041 \n\t\u0000',
      { 中文: '词典 🙂', nested: [[[null, true, -0.5, 1e300]]], empty: {} },
    ];
    const echoed = await vorn.execAsync(`const done = arguments[arguments.length - 1];
      const got = [];
      window.__VORN__.listen('echo', (payload) => {
        got.push(payload);
        if (got.length === arguments[0].length) done(got);
      });
      (async () => {
        for (const payload of arguments[0]) await window.__VORN__.emit('echo', payload);
      })();`, payloads);
    assert.deepEqual(echoed, payloads);
    assert.equal(await vorn.exec('return window.__broken ?? null'), null);
  } finally {
    await vorn.close();
    home.cleanup();
  }
});

test('a stale -wal that cannot be deleted blocks the Core and every call reports why', async () => {
  const home = makeHome();
  mkdirSync(join(home.dataDir, 'app.db-wal'), { recursive: true });
  writeFileSync(join(home.dataDir, 'app.db.wal_dirty'), '');
  const vorn = await startVorn({ home });
  const message = '上次恢复备份后清理旧 -wal 失败：Is a directory (os error 21)';
  try {
    const banner = await vorn.waitFor(
      'const b = document.querySelector("[data-testid=core-disconnected]"); return b ? b.textContent : null');
    assert.ok(banner.includes(message), banner);
    for (const method of ['system.status', 'documents.list']) {
      const answer = await vorn.invoke('core_call', { method, params: {} });
      assert.equal(answer.ok, true);
      assert.equal(answer.value.error.message, message);
      assert.equal(answer.value.error.data.code, 'core_exited');
    }
    assert.deepEqual(await vorn.invoke('core_restart'), { ok: false, value: message });
  } finally {
    await vorn.close();
    home.cleanup();
  }
});

// Resident memory of a process in MB.
function residentMb(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) / 1024;
}

test('a flood of 200,000 Core events reaches the page whole while the window stays responsive', async () => {
  const count = 200000;
  const home = makeHome();
  // The scripted stand-in in the Core's place: it floods once the page listens, then echoes calls.
  const tree = makeVornTree({ core: process.env.VORN_STANDIN_CORE });
  const go = join(home.root, 'go');
  const script = join(home.root, 'flood.txt');
  writeFileSync(script, `wait-file ${go}\nflood ${count} 1000\necho\n`);
  const vorn = await startVorn({ home, binary: tree.vorn, env: { VORN_STANDIN_SCRIPT: script } });
  let sampler;
  try {
    await vorn.waitFor('return document.readyState === "complete" && !!window.__VORN__', { timeout: 60000 });
    // The page counts the events, checks their order, and keeps measuring a shell round trip until
    // the last one is in.
    await vorn.exec(`
      const flood = (window.__flood = { count: 0, inOrder: true, trips: [], answeredAt: [], done: false });
      window.__VORN__.listen('core_event', (payload) => {
        if (payload.event !== 'flood') return;
        if (payload.data.n !== flood.count) flood.inOrder = false;
        flood.count += 1;
      });
      (async () => {
        while (flood.count < arguments[0]) {
          const start = performance.now();
          await window.__VORN__.invoke('update_installer_asset', {});
          flood.trips.push(performance.now() - start);
          flood.answeredAt.push(flood.count);
          await new Promise((resolve) => setTimeout(resolve, 10));
        }
        flood.done = true;
      })();`, count);
    // Peak resident memory of the shell and of each page's process in each half of the flood: the
    // queue to the pages is bounded, so the second half must not raise them further.
    const pids = [vorn.pid(), ...vorn.pagePids()];
    assert.ok(pids.length > 1, 'no web content process found');
    const sample = () => pids.map(residentMb);
    const before = sample();
    const peaks = [before, before.map(() => 0)];
    let half = 0;
    sampler = setInterval(() => {
      peaks[half] = sample().map((mb, i) => Math.max(mb, peaks[half][i]));
    }, 20);
    writeFileSync(go, '');
    // Generous: the flood itself takes seconds; a loaded machine may take many times longer.
    await waitUntil(async () => (await vorn.exec('return window.__flood.count')) >= count / 2, 600000,
      'half of the flood in the page');
    peaks[1] = sample();
    half = 1;
    await waitUntil(() => vorn.exec('return window.__flood.done'), 600000, 'every flood event in the page');
    clearInterval(sampler);
    const flood = await vorn.exec('return window.__flood');
    const trips = [...flood.trips].sort((a, b) => a - b);
    const slowest = trips[trips.length - 1];
    const mb = (peak) => peak.map((value) => value.toFixed(0)).join(' / ');
    // The most events the page took in while no round trip was answered.
    const marks = [0, ...flood.answeredAt, count];
    const longestWait = Math.max(...marks.slice(1).map((mark, i) => mark - marks[i]));
    console.log(
      `flood: ${trips.length} round trips, median ${trips[trips.length >> 1].toFixed(1)} ms, ` +
        `slowest ${slowest.toFixed(1)} ms, at most ${longestWait} events without an answer; ` +
        `resident MB of shell / pages' processes: ${mb(before)} before, ` +
        `peak ${mb(peaks[0])} in the first half, ${mb(peaks[1])} in the second`,
    );
    assert.equal(flood.count, count);
    assert.ok(flood.inOrder, 'events arrived out of order or twice');
    // Growth from the first half's peak to the second's, per event of the second half. A shell that
    // kept what it passed on grew by about 2 KB per event (each carries 1 KB); allocator noise is far less.
    // AddressSanitizer sets freed memory aside for a while, so there the shell's bound is looser.
    const growthKb = peaks[1].map((peak, i) => ((peak - peaks[0][i]) * 1024) / (count / 2));
    const shellBoundKb = process.env.VORN_SANITIZED === '1' ? 1 : 0.2;
    assert.ok(growthKb[0] < shellBoundKb, `the shell grew by ${growthKb[0].toFixed(2)} KB per event`);
    // A page's collector runs when it likes, so their bound is looser, still under what one event carries.
    for (const growth of growthKb.slice(1))
      assert.ok(growth < 0.75, `a page's process grew by ${growth.toFixed(2)} KB per event`);
    // The window stays responsive: round trips are answered all through the flood, not held until it
    // has passed. Counted in events rather than milliseconds, so a loaded machine, which slows the
    // flood and the round trips alike, does not change the verdict; a flood handled in one go leaves
    // the whole flood without an answer.
    assert.ok(longestWait <= count / 10, `a round trip waited while ${longestWait} events arrived`);
    // The Core is served again after the flood.
    const answer = await vorn.invoke('core_call', { method: 'system.ping', params: {} });
    assert.deepEqual(answer.value.result, {});
  } finally {
    clearInterval(sampler);
    await vorn.close();
    home.cleanup();
    tree.cleanup();
  }
});
