// The updater seen from the page: progress events of a real download, the backup and the install, against
// a loopback update server. vorn-update-e2e is the shell built with the build folder's test key, which
// signs the packages made here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { startVorn, makeHome, sleep } from './lib/driver.mjs';
import { makeVornTree } from './lib/vorn_tree.mjs';

const BUILD = process.env.VORN_BUILD_DIR;
const BINARY = process.env.VORN_UPDATE_E2E_BINARY ?? join(BUILD, 'bin', 'vorn-update-e2e');
const KEY = process.env.VORN_UPDATE_TEST_KEY ?? join(BUILD, 'tests', 'update_e2e', 'update-test.key');
const PACKAGE_NAME = 'Vorn_x86_64.tar.gz';
const INSTALL_REFUSED = /^安装目录里有更新包以外的内容（.+），无法原位更新$/;

// A signed package of the tree {bin/vorn, bin/vorn-core, share/vorn/...}; `files` maps paths to contents.
function makePackage(files) {
  const root = mkdtempSync(join(tmpdir(), 'vorn-update-pkg-'));
  const tree = join(root, 'tree');
  for (const [path, { content, mode = 0o644 }] of Object.entries(files)) {
    mkdirSync(dirname(join(tree, path)), { recursive: true });
    writeFileSync(join(tree, path), content);
    chmodSync(join(tree, path), mode);
  }
  const file = join(root, PACKAGE_NAME);
  execFileSync('tar', ['-czf', file, '-C', tree, 'bin', 'share']);
  execFileSync('minisign', ['-S', '-s', KEY, '-m', file, '-t', 'vorn 0.3.0'], { stdio: ['ignore', 'ignore', 'pipe'] });
  return {
    bytes: readFileSync(file),
    signature: readFileSync(`${file}.minisig`).toString('base64'),
    cleanup: () => rmSync(root, { recursive: true, force: true }),
  };
}

// Serves latest.json and the package, the package in four slices apart in time so the download reports
// progress more than once. The manifest is offered only once the test asks: the main page checks for
// updates by itself when it loads and would start downloading at once, so that check is answered 503.
async function startUpdateServer(pkg) {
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
        version: '0.3.0',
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

// Leftovers of an install beside an installed root: the staging and the retired trees.
function installLeftovers(root) {
  const prefix = `.${basename(root)}.`;
  return readdirSync(dirname(root)).filter(
    (name) => name.startsWith(`${prefix}update-`) || name.startsWith(`${prefix}old-`));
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
    assert.match(install.value, INSTALL_REFUSED);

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

test('install into an installed tree swaps it and restarts into the new vorn with the same arguments', async () => {
  const tree = makeVornTree({ vorn: BINARY });
  const marker = join(tree.root, '..', `${basename(tree.root)}-restarted`);
  // The new vorn only records how it was started.
  const pkg = makePackage({
    'bin/vorn': script(`printf '%s\\n' "$$" "$@" > '${marker}.tmp' && mv '${marker}.tmp' '${marker}'`),
    'bin/vorn-core': script('exit 0'),
    'share/vorn/VERSION': { content: '0.3.0\n' },
  });
  const server = await startUpdateServer(pkg);
  const home = makeHome();
  const vorn = await startVorn({ home, binary: tree.vorn, env: { VORN_UPDATE_ENDPOINT_OVERRIDE: server.endpoint } });
  try {
    const pid = vorn.pid();
    const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(1, -1);
    await recordProgress(vorn);
    await checkFindsTheUpdate(vorn, server);

    // A successful install never answers: the process is replaced.
    await vorn.exec(`window.__VORN__.invoke('update_install', { skipBackup: false }).catch(
      (e) => window.__progress.push({ stage: 'rejected', reason: e }));`);
    for (let waited = 0; !existsSync(marker) && waited < 30000; waited += 100) await sleep(100);
    assert.ok(existsSync(marker), 'the new vorn did not start');

    assert.deepEqual(readFileSync(marker, 'utf8').trim().split('\n'), [String(pid), ...args]);
    assert.equal(readFileSync(join(tree.root, 'share', 'vorn', 'VERSION'), 'utf8'), '0.3.0\n');
    assert.ok(statSync(tree.vorn).size < 1024, 'bin/vorn is still the old executable');
    assert.deepEqual(installLeftovers(tree.root), []);
  } finally {
    await vorn.close();
    await server.close();
    home.cleanup();
    pkg.cleanup();
    tree.cleanup();
    rmSync(marker, { force: true });
  }
});
