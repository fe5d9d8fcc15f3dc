// The updater seen from the page: progress events of a real download, the backup and the install, against
// a loopback update server. vorn-update-e2e is the shell built with the build folder's test key, which
// signs the packages made here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import {
  chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync,
  symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { startVorn, makeHome, sleep, VORN } from './lib/driver.mjs';
import { makeVornTree } from './lib/vorn_tree.mjs';

const BUILD = process.env.VORN_BUILD_DIR;
const BINARY = process.env.VORN_UPDATE_E2E_BINARY ?? join(BUILD, 'bin', 'vorn-update-e2e');
const KEY = process.env.VORN_UPDATE_TEST_KEY ?? join(BUILD, 'tests', 'update_e2e', 'update-test.key');
const PACKAGE_NAME = 'Vorn_x86_64.tar.gz';
// Only a copy started as <prefix>/bin/vorn is replaced; the build folder's vorn-update-e2e is not one.
const INSTALL_REFUSED = '找不到安装目录，无法原位更新';

// A signed package of the tree {bin/vorn, bin/vorn-core, share/vorn/...}; `files` maps paths to contents.
// Release packaging signs "vorn <version>" as the trusted comment.
function makePackage(files, { comment = 'vorn 0.3.0' } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'vorn-update-pkg-'));
  const tree = join(root, 'tree');
  for (const [path, { content, mode = 0o644 }] of Object.entries(files)) {
    mkdirSync(dirname(join(tree, path)), { recursive: true });
    writeFileSync(join(tree, path), content);
    chmodSync(join(tree, path), mode);
  }
  const file = join(root, PACKAGE_NAME);
  execFileSync('tar', ['-czf', file, '-C', tree, ...readdirSync(tree)]);
  execFileSync('minisign', ['-S', '-s', KEY, '-m', file, '-t', comment], { stdio: ['ignore', 'ignore', 'pipe'] });
  return {
    bytes: readFileSync(file),
    signature: readFileSync(`${file}.minisig`).toString('base64'),
    cleanup: () => rmSync(root, { recursive: true, force: true }),
  };
}

// Serves latest.json and the package, the package in four slices apart in time so the download reports
// progress more than once. The manifest is offered only once the test asks: the main page checks for
// updates by itself when it loads and would start downloading at once, so that check is answered 503.
async function startUpdateServer(pkg, { version = '0.3.0' } = {}) {
  const requests = [];
  let offering = false;
  const server = http.createServer(async (req, res) => {
    requests.push(req.url);
    const { port } = server.address();
    if (req.url === '/latest.json' && !offering) {
      res.writeHead(503).end();
    } else if (req.url === '/latest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({
        version,
        notes: '修复了若干问题',
        pub_date: '2025-06-01T10:00:00+08:00',
        platforms: { 'linux-x86_64': { url: `http://127.0.0.1:${port}/${PACKAGE_NAME}`, signature: pkg.signature } },
      }));
    } else if (req.url === `/${PACKAGE_NAME}`) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': pkg.bytes.length });
      const slice = Math.ceil(pkg.bytes.length / 4);
      for (let at = 0; at < pkg.bytes.length; at += slice) {
        res.write(pkg.bytes.subarray(at, at + slice));
        await sleep(150);
      }
      res.end();
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const count = (path) => requests.filter((url) => url === path).length;
  return {
    endpoint: `http://127.0.0.1:${server.address().port}/latest.json`,
    // Waits for the page's own check to be turned away, then offers the update.
    async offerAfterPageCheck() {
      for (let waited = 0; count('/latest.json') === 0 && waited < 15000; waited += 50) await sleep(50);
      assert.equal(count('/latest.json'), 1, 'no update check reached the server while the page loaded');
      offering = true;
    },
    packageRequests: () => count(`/${PACKAGE_NAME}`),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

const script = (body) => ({ content: `#!/bin/sh\n${body}\n`, mode: 0o755 });

// Leftovers of an install in a prefix: the unpacked package and entries moved aside.
function installLeftovers(root) {
  const found = readdirSync(root).filter((name) => name.startsWith('.vorn-update-'));
  for (const folder of ['bin', 'share', 'lib']) {
    if (!existsSync(join(root, folder))) continue;
    found.push(...readdirSync(join(root, folder)).filter((name) => /^\..*\.old-\d+$/.test(name)));
  }
  return found;
}

// Every file under `root` with a digest of its bytes (link targets for links), skipping `except` paths.
function snapshot(root, except = []) {
  const out = {};
  const walk = (relative) => {
    for (const name of readdirSync(join(root, relative))) {
      const path = relative ? `${relative}/${name}` : name;
      if (except.some((skip) => path === skip || path.startsWith(`${skip}/`))) continue;
      const info = lstatSync(join(root, path));
      if (info.isSymbolicLink()) out[path] = `-> ${readlinkSync(join(root, path))}`;
      else if (info.isDirectory()) {
        out[`${path}/`] = info.mode;
        walk(path);
      } else out[path] = `${info.mode} ${createHash('sha256').update(readFileSync(join(root, path))).digest('hex')}`;
    }
  };
  walk('');
  return out;
}

function integrity(db) {
  return execFileSync('sqlite3', [db, 'PRAGMA integrity_check;'], { encoding: 'utf8' }).trim();
}

// A prefix as ~/.local is: Vorn's entries beside another program's files and the user's own, with the
// app's data folder share/app.vorn inside (XDG_DATA_HOME is <prefix>/share).
function makeSharedPrefix() {
  const tree = makeVornTree({ vorn: BINARY });
  const foreign = {
    'bin/other-tool': script('echo other'),
    'share/other/data.txt': { content: 'another program\'s data\n' },
    'share/applications/other.desktop': { content: '[Desktop Entry]\nName=Other\n' },
    'notes.txt': { content: 'the user\'s own notes\n' },
  };
  for (const [path, { content, mode = 0o644 }] of Object.entries(foreign)) {
    mkdirSync(dirname(join(tree.root, path)), { recursive: true });
    writeFileSync(join(tree.root, path), content);
    chmodSync(join(tree.root, path), mode);
  }
  symlinkSync('other-tool', join(tree.root, 'bin', 'other-alias'));
  const share = join(tree.root, 'share');
  return { tree, env: { XDG_DATA_HOME: share }, dataDir: join(share, 'app.vorn') };
}

// The application's entries and its own data: everything else in the prefix must stay byte for byte.
const VORN_ENTRIES = ['bin/vorn', 'bin/vorn-core', 'share/vorn', 'lib/vorn', 'share/app.vorn'];

function backupsIn(dataDir) {
  const found = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (/^vorn-.*\.db$/.test(name)) found.push(path);
    }
  };
  walk(dataDir);
  return found;
}

async function recordProgress(vorn) {
  await vorn.exec(`window.__progress = [];
    window.__VORN__.listen('update_progress', (payload) => window.__progress.push(payload));`);
}

async function checkFindsTheUpdate(vorn, server) {
  await server.offerAfterPageCheck();
  const check = await vorn.invoke('update_check');
  assert.deepEqual(check, {
    ok: true,
    value: {
      available: true, version: '0.3.0', currentVersion: '0.2.3', notes: '修复了若干问题', date: '2025-06-01',
      downloaded: false, installIssue: null, platform: 'linux',
    },
  });
}

test('install from the page: download progress, backing up, installing; a build folder is refused', async () => {
  // Incompressible filler so the package arrives in several reads.
  const pkg = makePackage({
    'bin/vorn': script('exit 0'),
    'bin/vorn-core': script('exit 0'),
    'share/vorn/filler.bin': { content: randomBytes(256 * 1024) },
  });
  const server = await startUpdateServer(pkg);
  const home = makeHome();
  const vorn = await startVorn({ home, binary: BINARY, env: { VORN_UPDATE_ENDPOINT_OVERRIDE: server.endpoint } });
  try {
    await recordProgress(vorn);
    await checkFindsTheUpdate(vorn, server);

    const install = await vorn.invoke('update_install', { skipBackup: false });
    assert.equal(install.ok, false);
    assert.equal(install.value, INSTALL_REFUSED);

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
    assert.deepEqual(installLeftovers(BUILD), []);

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
