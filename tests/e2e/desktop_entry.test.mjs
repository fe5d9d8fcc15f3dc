// The desktop entry that tools/install-desktop-entry.sh writes, read by the launchers that open vorn://
// links: xdg-open's generic fallback (no desktop environment detected) and GIO. The links reach the
// running vorn, whose page hears them as deep_link.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import http from 'node:http';
import { existsSync, linkSync, mkdirSync, readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { startVorn, makeHome, waitUntil, VORN } from './lib/driver.mjs';

const INSTALLER = new URL('../../tools/install-desktop-entry.sh', import.meta.url).pathname;
const ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512];

let home;
let vorn;
const scratch = mkdtempSync(join(tmpdir(), 'vorn-entry-'));

// The launchers' environment: this test's home, and nothing that names a desktop environment.
function launcherEnv(dataHome = home.env.XDG_DATA_HOME) {
  const env = { ...process.env, ...home.env, XDG_DATA_HOME: dataHome, GDK_BACKEND: 'x11' };
  for (const name of ['XDG_CURRENT_DESKTOP', 'DESKTOP_SESSION', 'KDE_FULL_SESSION', 'GNOME_DESKTOP_SESSION_ID',
    'MATE_DESKTOP_SESSION_ID', 'BROWSER']) delete env[name];
  return env;
}

function install(binary, dataHome) {
  const run = spawnSync('bash', [INSTALLER, binary], { env: launcherEnv(dataHome), encoding: 'utf8', timeout: 60000 });
  assert.equal(run.status, 0, run.stderr);
  return readFileSync(join(dataHome, 'applications', 'vorn.desktop'), 'utf8');
}

const entryKey = (entry, key) => new RegExp(`^${key}=(.*)$`, 'm').exec(entry)?.[1];

function validate(dataHome) {
  const check = spawnSync('desktop-file-validate', [join(dataHome, 'applications', 'vorn.desktop')], { encoding: 'utf8' });
  assert.equal(check.status, 0, check.stdout + check.stderr);
  assert.equal(check.stdout.trim(), '', 'no hints from the validator');
}

async function deepLinks() {
  return vorn.exec('return window.__links');
}

before(async () => {
  home = makeHome();
  vorn = await startVorn({ home });
  await vorn.waitFor('return document.readyState === "complete" && !!window.__VORN__');
  await vorn.exec(`window.__links = [];
    window.__VORN__.listen('deep_link', (e) => window.__links.push(e && 'payload' in e ? e.payload : e));
    return true;`);
});

after(async () => {
  await vorn?.close();
  home?.cleanup();
  rmSync(scratch, { recursive: true, force: true });
});

test('the entry names a plain path bare, carries the icon, and the icon lands in every hicolor size', () => {
  const entry = install(VORN, home.env.XDG_DATA_HOME);
  assert.equal(entryKey(entry, 'Exec'), `env GDK_BACKEND=x11 ${VORN} %u`);
  assert.equal(entryKey(entry, 'Icon'), 'vorn');
  validate(home.env.XDG_DATA_HOME);
  const icons = join(home.env.XDG_DATA_HOME, 'icons', 'hicolor');
  for (const size of ICON_SIZES) {
    const png = join(icons, `${size}x${size}`, 'apps', 'vorn.png');
    assert.ok(existsSync(png), png);
    // The PNG's own header says the size its folder names.
    const header = readFileSync(png);
    assert.deepEqual([header.readUInt32BE(16), header.readUInt32BE(20)], [size, size], png);
  }
  assert.ok(existsSync(join(icons, 'scalable', 'apps', 'vorn.svg')));
});

test('xdg-open without a desktop environment and gio open hand vorn links to the running vorn', async () => {
  install(VORN, home.env.XDG_DATA_HOME);
  const opened = spawnSync('xdg-open', ['vorn://import?url=https%3A%2F%2Fexample.org%2Fxdg'],
    { env: launcherEnv(), encoding: 'utf8', timeout: 60000 });
  assert.equal(opened.status, 0, opened.stderr);
  await waitUntil(async () => (await deepLinks()).length === 1, 60000, 'the link from xdg-open');

  const gio = spawnSync('gio', ['open', 'vorn://import?url=https%3A%2F%2Fexample.org%2Fgio'],
    { env: launcherEnv(), encoding: 'utf8', timeout: 60000 });
  assert.equal(gio.status, 0, gio.stderr);
  await waitUntil(async () => (await deepLinks()).length === 2, 60000, 'the link from gio open');
  assert.deepEqual(await deepLinks(), [
    { action: 'import', url: 'https://example.org/xdg' },
    { action: 'import', url: 'https://example.org/gio' },
  ]);
});

test('a path with blanks, quotes, a dollar and a percent sign is quoted by the rules, and gio open still reaches vorn', async () => {
  const odd = join(scratch, `it's "my" $HOME 100%`, 'bin', 'vorn');
  mkdirSync(dirname(odd), { recursive: true });
  linkSync(VORN, odd);
  const dataHome = join(scratch, 'odd-data');
  const entry = install(odd, dataHome);
  const inner = odd.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\$/g, '\\$').replace(/%/g, '%%');
  assert.equal(entryKey(entry, 'Exec'), `env GDK_BACKEND=x11 "${inner.replace(/\\/g, '\\\\')}" %u`);
  validate(dataHome);

  const before = (await deepLinks()).length;
  const gio = spawnSync('gio', ['open', 'vorn://import?url=https%3A%2F%2Fexample.org%2Fodd'],
    { env: launcherEnv(dataHome), encoding: 'utf8', timeout: 60000 });
  assert.equal(gio.status, 0, gio.stderr);
  await waitUntil(async () => (await deepLinks()).length === before + 1, 60000, 'the link through the quoted entry');
  assert.deepEqual((await deepLinks()).at(-1), { action: 'import', url: 'https://example.org/odd' });
});

test('links holding bytes that are not UTF-8 still reach the running vorn, as percent escapes', async () => {
  const before = (await deepLinks()).length;
  // Node hands arguments on as UTF-8, so the raw bytes come from the shell.
  const second = spawnSync('bash', ['-c', `exec "$VORN_UNDER_TEST" $'vorn://read/\\xff\\xfe' $'vorn://import?url=caf\\xe9'`],
    { env: { ...launcherEnv(), VORN_UNDER_TEST: VORN }, encoding: 'utf8', timeout: 60000 });
  assert.equal(second.status, 0, second.stderr);
  assert.doesNotMatch(second.stderr, /CRITICAL/);
  await waitUntil(async () => (await deepLinks()).length === before + 2, 60000, 'both links');
  assert.deepEqual((await deepLinks()).slice(before), [
    { action: 'open', url: 'vorn://read/%FF%FE' },
    { action: 'import', url: 'caf\uFFFD' },
  ]);
});

// One launch with several links, as a browser hands them on: every import link is imported, whatever
// comes with it and in whatever order, and the page ends on the last other link's route (home when there
// is none).
const importLink = (base, name) => `vorn://import?url=${encodeURIComponent(`${base}/burst/${name}`)}`;
for (const [what, links, route] of [
  ['five import links', ['a0', 'a1', 'a2', 'a3', 'a4'], '#/'],
  ['import links, then a link to a screen', ['b0', 'b1', 'b2', 'vorn://library'], '#/library'],
  ['links to screens around import links', ['vorn://stats', 'c0', 'c1', 'vorn://read/42'], '#/read/42'],
]) {
  test(`one launch with ${what} imports every address and ends on ${route}`, async () => {
    const server = http.createServer((request, response) => {
      const n = request.url.split('/').pop();
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(`<!doctype html><html><head>
        <title>Burst ${n}</title></head><body><article><h1>Burst ${n}</h1>
        <p>${'The boats went out before dawn, and the harbour lights were still burning. '.repeat(4)}</p>
        </article></body></html>`);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const base = `http://127.0.0.1:${server.address().port}`;
      const imported = links.filter((l) => !l.startsWith('vorn:'));
      const args = links.map((l) => (l.startsWith('vorn:') ? l : importLink(base, l)));
      const second = spawnSync(VORN, args, { env: launcherEnv(), encoding: 'utf8', timeout: 60000 });
      assert.equal(second.status, 0, second.stderr);
      const titles = async () => {
        const answer = await vorn.invoke('core_call', { method: 'documents.list', params: { limit: 100 } });
        const mine = new Set(imported.map((n) => `Burst ${n}`));
        return (answer.value?.result?.items ?? []).map((d) => d.title).filter((t) => mine.has(t)).sort();
      };
      await waitUntil(async () => (await titles()).length === imported.length, 60000, `${imported.length} imported documents`);
      assert.deepEqual(await titles(), imported.map((n) => `Burst ${n}`));
      await vorn.waitFor('return location.hash === arguments[0]', { args: [route] });
    } finally {
      await new Promise((resolve) => server.close(resolve));
    }
  });
}
