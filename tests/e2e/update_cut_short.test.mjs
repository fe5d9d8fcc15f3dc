// An update cut short: two installers; the backups of many updates; a shell and a Core of two versions;
// what the learner is told. The shell killed at each step of an install is update_killed.test.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startVorn, makeHome, waitUntil } from './lib/driver.mjs';
import { makeVornTree } from './lib/vorn_tree.mjs';
import {
  BINARY, BUILD, NEXT_SHELL, backupsIn, checkFindsTheUpdate, installState, integrity, makePackage,
  makeSharedPrefix, nextPackage, processState, runningVersions, startInstall, startUpdateServer,
} from './lib/update_fixture.mjs';

const BUSY = '已经有另一个正在运行的副本在安装更新，请等它装完再试。';

// Screenshots of the learner's texts go where VORN_E2E_SHOTS says, when it says.
// The whole screen, once the page has drawn its last change.
async function keepScreenshot(vorn, name) {
  const folder = process.env.VORN_E2E_SHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await vorn.execAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));');
  execFileSync('import', ['-window', 'root', join(folder, `${name}.png`)]);
}

// Through the settings page's button, as the learner would.
async function openUpdateDialog(vorn) {
  await vorn.exec(`location.hash = '#/settings'`);
  await vorn.waitFor(`return [...document.querySelectorAll('button')].some((b) => b.textContent === '检查更新')`);
  await vorn.exec(`[...document.querySelectorAll('button')].find((b) => b.textContent === '检查更新').click()`);
  await vorn.waitFor(`return document.querySelector('[data-testid="update-dialog"]')`);
}

async function dialogPhase(vorn, phase) {
  return vorn.waitFor(`const el = document.querySelector('[data-testid="update-phase"]');
    return el && el.dataset.phase === '${phase}' && el.textContent`, { timeout: 60000 });
}

// A session bus of its own, so a second copy of the app is not handed to the first as a second launch.
async function startSessionBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve) => daemon.stdout.once('data', (d) => resolve(d.toString().trim())));
  return { address, stop: () => daemon.kill('SIGTERM') };
}

test('two copies install into one prefix: the second is told one is installing and leaves it alone', async () => {
  const pkg = nextPackage();
  const { tree, env } = makeSharedPrefix();
  const first = await startUpdateServer(pkg);
  const second = await startUpdateServer(pkg, { offerAtOnce: true });
  const bus = await startSessionBus();
  const homeA = makeHome();
  const homeB = makeHome();
  let a;
  let b;
  try {
    a = await startVorn({
      home: homeA, binary: tree.vorn,
      env: { ...env, VORN_UPDATE_ENDPOINT_OVERRIDE: first.endpoint, VORN_UPDATE_TEST_STOP_AT: 'bin/vorn:placed' },
    });
    const pidA = a.pid();
    await checkFindsTheUpdate(a, first);
    await startInstall(a, true);
    // The first stops itself halfway, holding the install.
    await waitUntil(() => processState(pidA) === 'T', 60000, 'the first installer to stop halfway');
    const halfway = installState(tree.root);

    b = await startVorn({
      home: homeB, binary: tree.vorn,
      env: { VORN_UPDATE_ENDPOINT_OVERRIDE: second.endpoint, DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    // Its start left the running install's files alone.
    assert.deepEqual(installState(tree.root), halfway);
    await openUpdateDialog(b);
    await dialogPhase(b, 'ready');
    await b.exec(`[...document.querySelectorAll('button')].find((x) => x.textContent === '重启更新').click()`);
    const shown = await dialogPhase(b, 'error');
    assert.ok(shown.includes(BUSY), shown);
    await keepScreenshot(b, 'two-installers');
    assert.deepEqual(installState(tree.root), halfway);
    // The second's Core is back; the first finishes once it goes on.
    const ping = await b.invoke('core_call', { method: 'system.ping', params: {} });
    assert.deepEqual(ping.value.result, { pong: true });
    process.kill(pidA, 'SIGCONT');
    await waitUntil(() => installState(tree.root).length === 0, 60000, 'the first install to finish');
  } finally {
    await a?.close();
    await b?.close();
    bus.stop();
    await first.close();
    await second.close();
    homeA.cleanup();
    homeB.cleanup();
    tree.cleanup();
    pkg.cleanup();
  }
});

test('after many updates only the newest three backups made before an update stay', async () => {
  const pkg = makePackage({
    'bin/vorn': { content: '#!/bin/sh\n', mode: 0o755 },
    'bin/vorn-core': { content: '#!/bin/sh\n', mode: 0o755 },
    'share/vorn/VERSION': { content: '0.3.0\n' },
  });
  const { tree, env, dataDir } = makeSharedPrefix();
  const server = await startUpdateServer(pkg);
  const home = makeHome();
  const vorn = await startVorn({
    home, binary: tree.vorn,
    env: { ...env, VORN_UPDATE_ENDPOINT_OVERRIDE: server.endpoint, VORN_UPDATE_TEST_FAIL_STEP: 'commit' },
  });
  try {
    await checkFindsTheUpdate(vorn, server);
    // A manual backup is never counted nor removed.
    const manual = await vorn.invoke('core_call', { method: 'system.backup', params: {} });
    const counts = [];
    for (let attempt = 0; attempt < 6; attempt++) {
      // Each attempt backs up, then fails at its last step; the update stays pending for the next.
      assert.deepEqual(await vorn.invoke('update_install', { skipBackup: false }), { ok: false, value: '测试安排的安装失败：commit' });
      counts.push(backupsIn(dataDir).filter((path) => path.includes('-before_update')).length);
    }
    assert.deepEqual(counts, [1, 2, 3, 3, 3, 3]);
    assert.ok(existsSync(manual.value.result.path));
    for (const path of backupsIn(dataDir).filter((p) => p.includes('-before_update'))) assert.equal(integrity(path), 'ok');
  } finally {
    await vorn.close();
    await server.close();
    home.cleanup();
    tree.cleanup();
    pkg.cleanup();
  }
});

test('a shell and a Core of two versions: reported, with the update offered again', async () => {
  const pkg = nextPackage();
  // What an installer that kept no journal could leave: the new shell beside the old Core.
  const tree = makeVornTree({ vorn: NEXT_SHELL, core: join(BUILD, 'bin', 'vorn-core') });
  const server = await startUpdateServer(pkg, { offerAtOnce: true });
  const home = makeHome();
  let vorn = await startVorn({ home, binary: tree.vorn, env: { VORN_UPDATE_ENDPOINT_OVERRIDE: server.endpoint } });
  try {
    const shown = await vorn.waitFor(`return document.querySelector('[data-testid="update-mismatch"]')?.textContent`);
    assert.equal(shown, 'Vorn 的界面是 0.3.0，Core 是 0.2.3：上次更新没有装完。请重新安装更新，或下载安装包重新安装 Vorn。');
    await dialogPhase(vorn, 'ready');
    await keepScreenshot(vorn, 'version-mismatch');
    const before = readFileSync(tree.core).length;
    await vorn.exec(`[...document.querySelectorAll('button')].find((x) => x.textContent === '重启更新').click()`);
    await waitUntil(() => existsSync(tree.core) && readFileSync(tree.core).length !== before && installState(tree.root).length === 0,
      60000, 'the update to be installed again');
    await vorn.close();

    vorn = await startVorn({ home, binary: tree.vorn });
    assert.deepEqual(await runningVersions(vorn), { shell: '0.3.0', core: '0.3.0' });
    assert.equal(await vorn.exec(`return document.querySelector('[data-testid="update-mismatch"]')`), null);
  } finally {
    await vorn.close();
    await server.close();
    home.cleanup();
    tree.cleanup();
    pkg.cleanup();
  }
});

test('what the learner is told: a copy not installed, a prefix not writable, an installed copy without its Core, a full disk', async () => {
  const pkg = nextPackage();
  // The build folder's shell is no installation: the check says so before anything is downloaded.
  {
    const server = await startUpdateServer(pkg, { offerAtOnce: true });
    const home = makeHome();
    const vorn = await startVorn({ home, binary: BINARY, env: { VORN_UPDATE_ENDPOINT_OVERRIDE: server.endpoint } });
    try {
      await openUpdateDialog(vorn);
      await dialogPhase(vorn, 'available');
      const issue = await vorn.waitFor(`return document.querySelector('[data-testid="update-install-issue"]')?.textContent`);
      assert.equal(issue, '这份 Vorn 不是从安装目录里的 bin/vorn 启动的，无法直接替换：请下载安装包手动安装。');
      assert.equal(await vorn.exec(`return [...document.querySelectorAll('button')].some((x) => ['重启更新', '下载并安装'].includes(x.textContent))`), false);
      await keepScreenshot(vorn, 'not-installed');
      assert.equal(server.packageRequests(), 0);
      const install = await vorn.invoke('update_install', { skipBackup: true });
      assert.deepEqual(install, { ok: false, value: '这份 Vorn 不是从安装目录里的 bin/vorn 启动的，无法原位更新；请下载安装包手动安装。' });
    } finally {
      await vorn.close();
      await server.close();
      home.cleanup();
    }
  }
  // A prefix the learner may not write (root without its override of file permissions stands for a learner):
  // the check says so before anything is downloaded.
  {
    const tree = makeVornTree({ vorn: BINARY });
    chmodSync(join(tree.root, 'bin'), 0o555);
    const wrapper = join(tree.root, 'as-learner.sh');
    writeFileSync(wrapper, `#!/bin/sh\nexec setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search -- '${tree.vorn}' "$@"\n`);
    chmodSync(wrapper, 0o755);
    const server = await startUpdateServer(pkg, { offerAtOnce: true });
    const home = makeHome();
    const vorn = await startVorn({ home, binary: wrapper, env: { VORN_UPDATE_ENDPOINT_OVERRIDE: server.endpoint } });
    try {
      await openUpdateDialog(vorn);
      await dialogPhase(vorn, 'available');
      const issue = await vorn.waitFor(`return document.querySelector('[data-testid="update-install-issue"]')?.textContent`);
      assert.equal(issue, '你没有权限写入 Vorn 的安装目录，无法直接替换：请下载安装包，安装到你有写权限的位置（例如 ~/.local）。');
      await keepScreenshot(vorn, 'not-writable');
      assert.equal(server.packageRequests(), 0);
    } finally {
      await vorn.close();
      await server.close();
      home.cleanup();
      chmodSync(join(tree.root, 'bin'), 0o755);
      tree.cleanup();
    }
  }
  // An installed copy that lost its Core: the retry asks for a reinstall, not a build.
  {
    const tree = makeVornTree({ vorn: BINARY });
    rmSync(tree.core);
    const home = makeHome();
    const vorn = await startVorn({ home, binary: tree.vorn });
    try {
      await vorn.waitFor(`return document.querySelector('[data-testid="core-retry"]')`);
      await vorn.exec(`document.querySelector('[data-testid="core-retry"]').click()`);
      const text = await vorn.waitFor(`const t = document.querySelector('[data-testid="core-disconnected"]')?.textContent;
        return t && t.includes('重新安装') && t`);
      assert.ok(text.startsWith('找不到 Vorn Core。这份 Vorn 安装得不完整（缺少 bin/vorn-core），请下载安装包重新安装 Vorn'), text);
      assert.ok(!text.includes('cmake'), text);
      await keepScreenshot(vorn, 'core-missing');
    } finally {
      await vorn.close();
      home.cleanup();
      tree.cleanup();
    }
  }
  // A full disk during the unpack, where a small file system can be mounted for the prefix: room for the
  // installed copy and not for a second one beside it.
  {
    const small = mkdtempSync(join(tmpdir(), 'vorn-small-'));
    // The copy is stripped first and the file system sized to it with room for half another, as a sanitizer
    // build is many times larger.
    const stripped = mkdtempSync(join(tmpdir(), 'vorn-stripped-'));
    execFileSyncQuiet('strip', ['--strip-debug', '-o', join(stripped, 'vorn'), BINARY]);
    execFileSyncQuiet('strip', ['--strip-debug', '-o', join(stripped, 'vorn-core'), join(BUILD, 'bin', 'vorn-core')]);
    const copyKb = Math.ceil((statSync(join(stripped, 'vorn')).size + statSync(join(stripped, 'vorn-core')).size) / 1024);
    let mounted = false;
    try {
      execFileSyncQuiet('mount', ['-t', 'tmpfs', '-o', `size=${copyKb + Math.ceil(copyKb / 2)}k`, 'tmpfs', small]);
      mounted = true;
    } catch {}
    if (mounted) {
      const prefix = join(small, 'prefix');
      mkdirSync(join(prefix, 'bin'), { recursive: true });
      mkdirSync(join(prefix, 'share', 'vorn'), { recursive: true });
      execFileSyncQuiet('cp', [join(stripped, 'vorn'), join(stripped, 'vorn-core'), join(prefix, 'bin')]);
      const server = await startUpdateServer(pkg, { offerAtOnce: true });
      const home = makeHome();
      const vorn = await startVorn({ home, binary: join(prefix, 'bin', 'vorn'), env: { VORN_UPDATE_ENDPOINT_OVERRIDE: server.endpoint } });
      try {
        await openUpdateDialog(vorn);
        await dialogPhase(vorn, 'ready');
        await vorn.exec(`[...document.querySelectorAll('button')].find((x) => x.textContent === '重启更新').click()`);
        const shown = await dialogPhase(vorn, 'error');
        assert.ok(shown.includes('磁盘空间不足，更新没有安装，仍在使用原来的版本：请清理出一些磁盘空间后再更新。'), shown);
        await keepScreenshot(vorn, 'disk-full');
        assert.deepEqual(installState(prefix), []);
        const ping = await vorn.invoke('core_call', { method: 'system.ping', params: {} });
        assert.deepEqual(ping.value.result, { pong: true });
      } finally {
        await vorn.close();
        await server.close();
        home.cleanup();
        // Lazily: a sanitizer build's processes may still be ending on it.
        execFileSyncQuiet('umount', ['--lazy', small]);
      }
    }
    rmSync(small, { recursive: true, force: true });
    rmSync(stripped, { recursive: true, force: true });
  }
  pkg.cleanup();
});

function execFileSyncQuiet(command, args) {
  return execFileSync(command, args, { stdio: 'ignore' });
}
