// The updater's end-to-end fixtures: signed packages, a loopback update server, installed prefixes.
// vorn-update-e2e is the shell built with the build folder's test key, which signs the packages made here.
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync,
  symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { sleep } from './driver.mjs';
import { makeVornTree } from './vorn_tree.mjs';

export const BUILD = process.env.VORN_BUILD_DIR;
export const BINARY = process.env.VORN_UPDATE_E2E_BINARY ?? join(BUILD, 'bin', 'vorn-update-e2e');
const KEY = process.env.VORN_UPDATE_TEST_KEY ?? join(BUILD, 'tests', 'update_e2e', 'update-test.key');
const PACKAGE_NAME = 'Vorn_x86_64.tar.gz';

// A signed package of the tree {bin/vorn, bin/vorn-core, share/vorn/...}; `files` maps paths to contents,
// or to {program} for a built executable, taken without its debugging sections. Release packaging signs
// "vorn <version>" as the trusted comment.
export function makePackage(files, { comment = 'vorn 0.3.0' } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'vorn-update-pkg-'));
  const tree = join(root, 'tree');
  for (const [path, { content, program, mode = 0o644 }] of Object.entries(files)) {
    mkdirSync(dirname(join(tree, path)), { recursive: true });
    if (program) execFileSync('strip', ['--strip-debug', '-o', join(tree, path), program]);
    else writeFileSync(join(tree, path), content);
    chmodSync(join(tree, path), program ? 0o755 : mode);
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
export async function startUpdateServer(pkg, { version = '0.3.0', offerAtOnce = false } = {}) {
  const requests = [];
  let offering = offerAtOnce;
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

export const script = (body) => ({ content: `#!/bin/sh\n${body}\n`, mode: 0o755 });

// Leftovers of an install in a prefix: the unpacked package and entries moved aside.
export function installLeftovers(root) {
  const found = readdirSync(root).filter((name) => name.startsWith('.vorn-update-'));
  for (const folder of ['bin', 'share', 'lib']) {
    if (!existsSync(join(root, folder))) continue;
    found.push(...readdirSync(join(root, folder)).filter((name) => /^\..*\.old-\d+$/.test(name)));
  }
  return found;
}

// Every file under `root` with a digest of its bytes (link targets for links), skipping `except` paths.
export function snapshot(root, except = []) {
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

export function integrity(db) {
  return execFileSync('sqlite3', [db, 'PRAGMA integrity_check;'], { encoding: 'utf8' }).trim();
}

// A prefix as ~/.local is: Vorn's entries beside another program's files and the user's own, with the
// app's data folder share/app.vorn inside (XDG_DATA_HOME is <prefix>/share).
export function makeSharedPrefix() {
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
export const VORN_ENTRIES = ['bin/vorn', 'bin/vorn-core', 'share/vorn', 'lib/vorn', 'share/app.vorn'];

export function backupsIn(dataDir) {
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

export async function recordProgress(vorn) {
  await vorn.exec(`window.__progress = [];
    window.__VORN__.listen('update_progress', (payload) => window.__progress.push(payload));`);
}

export async function checkFindsTheUpdate(vorn, server, expected = {}) {
  await server.offerAfterPageCheck();
  const check = await vorn.invoke('update_check');
  assert.deepEqual(check, {
    ok: true,
    value: {
      available: true, version: '0.3.0', currentVersion: '0.2.3', notes: '修复了若干问题', date: '2025-06-01',
      downloaded: false, installIssue: null, platform: 'linux', ...expected,
    },
  });
}

// The package of the next version: the shell and the Core built as 0.3.0, so a start shows which version of each runs.
export const NEXT_SHELL = join(BUILD, 'bin', 'vorn-update-e2e-next');
const NEXT_CORE = join(BUILD, 'bin', 'vorn-core-next');

export function nextPackage() {
  return makePackage({
    'bin/vorn': { program: NEXT_SHELL },
    'bin/vorn-core': { program: NEXT_CORE },
    'share/vorn/VERSION': { content: '0.3.0\n' },
  });
}

// A process's state letter, or 'gone'.
export function processState(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '')[0];
  } catch {
    return 'gone';
  }
}

export const ended = (pid) => ['gone', 'Z', 'X'].includes(processState(pid));

// The version of the shell and of its Core that a started prefix runs.
export async function runningVersions(vorn) {
  const shell = await vorn.invoke('plugin:app|version');
  const status = await vorn.invoke('core_call', { method: 'system.status', params: {} });
  return { shell: shell.value, core: status.value?.result?.version ?? JSON.stringify(status.value) };
}

// What an install keeps in the prefix only while it runs.
export function installState(root) {
  return [...installLeftovers(root), ...['.vorn-update.journal', '.vorn-update.lock'].filter((name) => existsSync(join(root, name)))];
}

// Starts the install from the page without waiting: a successful or killed install never answers.
export const startInstall = (vorn, skipBackup = false) =>
  vorn.exec(`window.__VORN__.invoke('update_install', { skipBackup: ${skipBackup} }).catch(() => {})`);
