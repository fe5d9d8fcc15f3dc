// The Core bridge seen from the page: the start-up status report, and a Core blocked by a stale
// write-ahead log that cannot be cleared.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { startVorn, makeHome } from './lib/driver.mjs';

// A copy of the installed tree whose Core starts late, so the page listens before it answers.
function slowCoreTree(home) {
  const bin = join(home.root, 'tree', 'bin');
  mkdirSync(bin, { recursive: true });
  copyFileSync(process.env.VORN_BINARY, join(bin, 'vorn'));
  chmodSync(join(bin, 'vorn'), 0o755);
  writeFileSync(join(bin, 'vorn-core'), `#!/bin/sh\nsleep 2\nexec "${process.env.VORN_CORE_BINARY}" "$@"\n`);
  chmodSync(join(bin, 'vorn-core'), 0o755);
  return join(bin, 'vorn');
}

test('the page receives the Core status as core_event after start', async () => {
  const home = makeHome();
  const binary = slowCoreTree(home);
  const vorn = await startVorn({ home, binary });
  try {
    await vorn.exec(`window.__events = [];
      window.__VORN__.listen('core_event', (payload) => window.__events.push(payload));`);
    const event = await vorn.waitFor(
      'return window.__events.find((e) => e.event === "system.status") || null', { timeout: 20000 });
    assert.equal(event.data.version, '0.2.3');
    assert.ok(event.data.db_path.endsWith('app.vorn/app.db'), event.data.db_path);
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
