// The updater seen from the page: progress events of a real download, the backup and the install, against
// a loopback update server. vorn-update-e2e is the shell built with the build folder's test key, which
// signs the packages made here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { basename, join } from 'node:path';
import { startVorn, makeHome, sleep, VORN } from './lib/driver.mjs';
import {
  BINARY, backupsIn, checkFindsTheUpdate, installLeftovers, integrity, makePackage, makeSharedPrefix, recordProgress,
  script, snapshot, startUpdateServer, VORN_ENTRIES,
} from './lib/update_fixture.mjs';

test('install from the page: download progress, backing up, installing; a failed install keeps the update', async () => {
  // Incompressible filler so the package arrives in several reads.
  const pkg = makePackage({
    'bin/vorn': script('exit 0'),
    'bin/vorn-core': script('exit 0'),
    'share/vorn/filler.bin': { content: randomBytes(256 * 1024) },
  });
  const server = await startUpdateServer(pkg);
  const { tree, env } = makeSharedPrefix();
  const home = makeHome();
  const vorn = await startVorn({
    home, binary: tree.vorn,
    env: { ...env, VORN_UPDATE_ENDPOINT_OVERRIDE: server.endpoint, VORN_UPDATE_TEST_FAIL_STEP: 'commit' },
  });
  try {
    await recordProgress(vorn);
    await checkFindsTheUpdate(vorn, server);

    const install = await vorn.invoke('update_install', { skipBackup: false });
    assert.deepEqual(install, { ok: false, value: '测试安排的安装失败：commit' });

    // Events travel apart from answers, so the last stage may reach the page after the answer.
    await vorn.waitFor('return window.__progress.some((e) => e.stage === "installing")');
    const events = await vorn.exec('return window.__progress');
    const size = pkg.bytes.length;
    const downloading = events.filter((e) => e.stage === 'downloading');
    const after = events.slice(downloading.length).map((e) => e.stage);
    assert.deepEqual(after, ['backing_up', 'installing'], JSON.stringify(events));
    assert.deepEqual(downloading[0], { stage: 'downloading', got: 0, total: null });
    const chunks = downloading.slice(1);
    assert.ok(chunks.length >= 2, JSON.stringify(events));
    for (const [i, event] of chunks.entries()) {
      assert.equal(event.total, size);
      assert.equal(typeof event.got, 'number');
      assert.ok(event.got > (i === 0 ? 0 : chunks[i - 1].got) && event.got <= size, JSON.stringify(events));
    }
    assert.equal(chunks.at(-1).got, size);
    assert.deepEqual(installLeftovers(tree.root), []);

    // The Core is back, and the update stays pending with its package cached.
    const ping = await vorn.invoke('core_call', { method: 'system.ping', params: {} });
    assert.equal(ping.ok, true);
    assert.deepEqual(ping.value.result, { pong: true });
    assert.deepEqual(await vorn.invoke('update_download'), { ok: true, value: { version: '0.3.0', downloaded: true } });
    assert.equal(server.packageRequests(), 1);
  } finally {
    await vorn.close();
    await server.close();
    home.cleanup();
    pkg.cleanup();
    tree.cleanup();
  }
});

test('an update into a shared prefix replaces only Vorn, keeps the data and restarts into the new version', async () => {
  const { tree, env, dataDir } = makeSharedPrefix();
  const marker = join(tree.root, '..', `${basename(tree.root)}-restarted`);
  // The new vorn only records how it was started.
  const pkg = makePackage({
    'bin/vorn': script(`printf '%s\\n' "$$" "$@" > '${marker}.tmp' && mv '${marker}.tmp' '${marker}'`),
    'bin/vorn-core': script('exit 0'),
    'share/vorn/VERSION': { content: '0.3.0\n' },
    'lib/vorn/gstreamer-1.0/README': { content: 'media plug-in\n' },
  });
  const server = await startUpdateServer(pkg);
  const home = makeHome();
  const vorn = await startVorn({
    home, binary: tree.vorn, env: { ...env, VORN_UPDATE_ENDPOINT_OVERRIDE: server.endpoint },
  });
  try {
    const pid = vorn.pid();
    const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(1, -1);
    // The page keeps something in its storage: it belongs in the app's data folder, not in share/vorn.
    await vorn.exec(`localStorage.setItem('vorn-e2e', 'kept')`);
    await recordProgress(vorn);
    await checkFindsTheUpdate(vorn, server);
    const before = snapshot(tree.root, VORN_ENTRIES);

    // A successful install never answers: the process is replaced.
    await vorn.exec(`window.__VORN__.invoke('update_install', { skipBackup: false }).catch(
      (e) => window.__progress.push({ stage: 'rejected', reason: e }));`);
    for (let waited = 0; !existsSync(marker) && waited < 60000; waited += 100) await sleep(100);
    assert.ok(existsSync(marker), `the new vorn did not start: ${JSON.stringify(await vorn.exec('return window.__progress').catch(() => null))}`);

    assert.deepEqual(readFileSync(marker, 'utf8').trim().split('\n'), [String(pid), ...args]);
    // lib/ is new: the package brought lib/vorn, and the folder was made for it.
    const after = snapshot(tree.root, VORN_ENTRIES);
    delete after['lib/'];
    assert.deepEqual(after, before);
    assert.deepEqual(readdirSync(join(tree.root, 'lib')), ['vorn']);
    assert.deepEqual(readdirSync(join(tree.root, 'share', 'vorn')), ['VERSION']);
    assert.equal(readFileSync(join(tree.root, 'lib', 'vorn', 'gstreamer-1.0', 'README'), 'utf8'), 'media plug-in\n');
    assert.ok(statSync(tree.vorn).size < 1024, 'bin/vorn is still the old executable');
    assert.deepEqual(installLeftovers(tree.root), []);

    // The learner's database and the backup written just before the install are whole.
    assert.equal(integrity(join(dataDir, 'app.db')), 'ok');
    const backups = backupsIn(dataDir).filter((path) => !path.endsWith('app.db'));
    assert.equal(backups.length, 1, JSON.stringify(backups));
    assert.equal(integrity(backups[0]), 'ok');
    assert.ok(existsSync(join(dataDir, 'webkit')), 'the web views keep their data in the app\'s data folder');
  } finally {
    await vorn.close();
    await server.close();
    home.cleanup();
    pkg.cleanup();
    tree.cleanup();
    rmSync(marker, { force: true });
  }
});

test('a failure at any step of the install leaves the prefix as it was and the old version running', async () => {
  const { tree, env } = makeSharedPrefix();
  const pkg = makePackage({
    'bin/vorn': script('exit 0'),
    'bin/vorn-core': script('exit 0'),
    'share/vorn/VERSION': { content: '0.3.0\n' },
    'lib/vorn/gstreamer-1.0/README': { content: 'media plug-in\n' },
  });
  try {
    for (const step of ['share/vorn', 'lib/vorn', 'bin/vorn', 'bin/vorn-core', 'commit']) {
      const server = await startUpdateServer(pkg);
      const home = makeHome();
      const vorn = await startVorn({
        home, binary: tree.vorn,
        env: { ...env, VORN_UPDATE_ENDPOINT_OVERRIDE: server.endpoint, VORN_UPDATE_TEST_FAIL_STEP: step },
      });
      try {
        await checkFindsTheUpdate(vorn, server);
        const before = snapshot(tree.root, ['share/app.vorn']);
        const install = await vorn.invoke('update_install', { skipBackup: true });
        assert.deepEqual(install, { ok: false, value: `测试安排的安装失败：${step}` }, step);
        assert.deepEqual(snapshot(tree.root, ['share/app.vorn']), before, step);
        assert.deepEqual(installLeftovers(tree.root), [], step);
        // The old Core was started again from the old bin/vorn-core, and the update stays pending.
        const ping = await vorn.invoke('core_call', { method: 'system.ping', params: {} });
        assert.deepEqual(ping.value.result, { pong: true }, step);
        assert.deepEqual(await vorn.invoke('update_download'), { ok: true, value: { version: '0.3.0', downloaded: true } });
      } finally {
        await vorn.close();
        await server.close();
        home.cleanup();
      }
    }
  } finally {
    pkg.cleanup();
    tree.cleanup();
  }
});

test('a genuinely signed older package offered as newer is refused and never cached', async () => {
  const pkg = makePackage({ 'bin/vorn': script('exit 0'), 'bin/vorn-core': script('exit 0') }, { comment: 'vorn 0.2.0' });
  const server = await startUpdateServer(pkg, { version: '9.9.9' });
  const home = makeHome();
  const vorn = await startVorn({ home, binary: BINARY, env: { VORN_UPDATE_ENDPOINT_OVERRIDE: server.endpoint } });
  try {
    await server.offerAfterPageCheck();
    const check = await vorn.invoke('update_check');
    assert.equal(check.value.version, '9.9.9');
    assert.deepEqual(await vorn.invoke('update_download'), {
      ok: false, value: '更新包签名里的版本（0.2.0）与更新清单的版本（9.9.9）不符，拒绝安装',
    });
    const cache = join(home.env.XDG_CACHE_HOME, 'app.vorn', 'updates');
    assert.deepEqual(existsSync(cache) ? readdirSync(cache) : [], []);
  } finally {
    await vorn.close();
    await server.close();
    home.cleanup();
    pkg.cleanup();
  }
});

test('the product build has no update channel: the start-up check is silent, the dialog says why', async () => {
  const home = makeHome();
  const vorn = await startVorn({ home, binary: VORN, env: { VORN_UPDATE_ENDPOINT_OVERRIDE: 'http://127.0.0.1:9/latest.json' } });
  try {
    const check = await vorn.invoke('update_check');
    assert.equal(check.ok, false);
    assert.match(check.value, /^no_update_channel:这个版本没有配置更新渠道/);
    await vorn.exec(`location.hash = '#/settings'`);
    await vorn.waitFor(`return [...document.querySelectorAll('button')].some((b) => b.textContent === '检查更新')`);
    // Nothing about updates is on screen after the start-up check.
    assert.equal(await vorn.exec(`return document.querySelector('[data-testid="update-dialog"]')`), null);
    await vorn.exec(`[...document.querySelectorAll('button')].find((b) => b.textContent === '检查更新').click()`);
    const phase = await vorn.waitFor(`const el = document.querySelector('[data-testid="update-phase"]');
      return el && el.dataset.phase !== 'checking' && { phase: el.dataset.phase, text: el.textContent }`);
    assert.deepEqual(phase, { phase: 'unavailable', text: check.value.slice('no_update_channel:'.length) });
  } finally {
    await vorn.close();
    home.cleanup();
  }
});
