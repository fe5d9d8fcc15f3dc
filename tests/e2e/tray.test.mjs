// The tray icon and its menu, the quick panel, the global shortcut, closing and reopening the main
// window, deep links and quitting, in the real vorn under Xvfb with openbox and trayer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { writeFileSync, chmodSync, readFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// vorn runs behind a small wrapper that records its exit status; the driver starts the wrapper.
const REAL_VORN = process.env.VORN_BINARY;
const CORE = process.env.VORN_CORE_BINARY;
const scratch = mkdtempSync(join(tmpdir(), 'vorn-tray-'));
const statusFile = join(scratch, 'status');
const wrapper = join(scratch, 'vorn');
writeFileSync(wrapper, `#!/bin/sh\n"${REAL_VORN}" "$@"\necho $? > "${statusFile}"\n`);
chmodSync(wrapper, 0o755);
process.env.VORN_BINARY = wrapper;
const { startVorn, sleep, waitUntil, xdotool } = await import('./lib/driver.mjs');
const { startTrayDesktop, trayIconWindow, panelWindow, mainWindow, waitForTrayIcon, clickTrayIcon,
  openTrayMenu, workArea } =
  await import('./lib/desktop.mjs');

let desktop;
let home;
let vorn;

// The newest vorn started with --automation in this test's home (other runs may start the same
// binary at the same time), and its Core child.
function vornPid() {
  const pids = execFileSync('pgrep', ['-f', `${REAL_VORN} --automation`], { encoding: 'utf8' }).trim().split('\n');
  const ours = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`XDG_DATA_HOME=${home.env.XDG_DATA_HOME}`);
    } catch {
      return false;
    }
  };
  return Number(pids.filter(ours).at(-1));
}

function corePidOf(pid) {
  const found = spawnSync('pgrep', ['-P', String(pid), '-f', CORE], { encoding: 'utf8' });
  return found.status === 0 ? Number(found.stdout.trim().split('\n')[0]) : undefined;
}

function pidAlive(pid) {
  try {
    process.kill(pid, 0);
    return !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return false;
  }
}

const clickIcon = clickTrayIcon;

// Chooses the n-th item (1-based, separators skipped) of the icon's menu with the keyboard;
// n = -1 is the last item.
async function chooseMenuItem(n) {
  await openTrayMenu();
  if (n < 0) xdotool('key', 'Up');
  else for (let i = 0; i < n; i++) xdotool('key', 'Down');
  xdotool('key', 'Return');
  await sleep(300);
}

const recordEvents = `
  window.__trayEvents = [];
  for (const name of ['tray_opened', 'tray_hidden', 'tray_navigate', 'deep_link'])
    window.__VORN__.listen(name, (e) => window.__trayEvents.push([name, e && 'payload' in e ? e.payload : e]));
  return true;`;

// The width of the X screen the test runs on.
function screenWidth() {
  const root = spawnSync('xwininfo', ['-root'], { encoding: 'utf8' }).stdout;
  return Number(/Width:\s+(\d+)/.exec(root)[1]);
}

async function events(name) {
  const all = await vorn.exec('return window.__trayEvents');
  return all.filter(([n]) => n === name).map(([, payload]) => payload);
}

async function eventCount(name) {
  return (await events(name)).length;
}

function launchAgain(args = []) {
  const env = { ...process.env, ...home.env, GDK_BACKEND: 'x11' };
  return spawnSync(REAL_VORN, args, { env, timeout: 20000 });
}

before(async () => {
  desktop = await startTrayDesktop();
  home = desktop.home;
  vorn = await startVorn({ home });
  await vorn.waitFor('return document.readyState === "complete" && !!window.__VORN__');
  await vorn.exec(recordEvents);
  await waitForTrayIcon();
});

after(async () => {
  await vorn?.close();
  await desktop?.stop();
});

test('a left click on the tray icon opens the panel under the icon, a second one closes it', async () => {
  const icon = clickIcon();
  await waitUntil(async () => (await eventCount('tray_opened')) === 1, 60000, 'tray_opened');
  let panel;
  await waitUntil(() => (panel = panelWindow()), 60000, 'the panel window');
  const centre = icon.x + icon.w / 2;
  const expectedX = Math.min(Math.max(Math.round(centre - 196), 8), screenWidth() - 392 - 8);
  assert.ok(Math.abs(panel.x - expectedX) <= 2, `panel x ${panel.x}, expected ${expectedX}`);
  // The panel has no frame: its own top edge sits 6 px under the icon, and 8 px under the tray's bar.
  const expectedY = Math.max(icon.y + icon.h + 6, workArea().y + 8);
  assert.equal(panel.y, expectedY, `panel y ${panel.y} under icon bottom ${icon.y + icon.h}`);
  assert.deepEqual((await events('tray_opened'))[0], { update: { version: null, stage: null, ratio: null } });

  clickIcon();
  await waitUntil(async () => (await eventCount('tray_hidden')) >= 1, 60000, 'tray_hidden');
  await waitUntil(() => !panelWindow(), 60000, 'the panel to hide');
});

test('a click on the icon right after a focus-loss hide is swallowed, a later one opens', async () => {
  // The swallowing lasts a short window after the hide. On a loaded machine the click can reach the shell
  // after it, and then it opens the panel as it should; only a click that lands inside is asked to be
  // swallowed, so the test tries again a few times.
  let swallowed = false;
  for (let attempt = 0; attempt < 4 && !swallowed; attempt++) {
    if (!panelWindow()) clickIcon();
    await waitUntil(() => panelWindow(), 60000, 'the panel window');
    await sleep(300);
    const opened = await eventCount('tray_opened');
    const main = mainWindow();
    const icon = trayIconWindow();
    // Focus moves to the main window (the panel hides with the stamp); 100 ms later the icon is clicked.
    xdotool('mousemove', String(main.x + 600), String(main.y + 400), 'sleep', '0.05', 'click', '1', 'sleep', '0.1',
      'mousemove', String(icon.x + Math.floor(icon.w / 2)), String(icon.y + Math.floor(icon.h / 2)), 'click', '1');
    await sleep(700);
    swallowed = panelWindow() === undefined && (await eventCount('tray_opened')) === opened;
  }
  assert.ok(swallowed, 'no click right after the hide was swallowed');

  clickIcon();
  await waitUntil(() => panelWindow(), 60000, 'the panel after a later click');
  clickIcon();
  await waitUntil(() => !panelWindow(), 60000, 'the panel to hide');
});

test('the menu item "quick" opens the panel and "review" sends tray_navigate', async () => {
  const opened = await eventCount('tray_opened');
  await chooseMenuItem(1);
  await waitUntil(async () => (await eventCount('tray_opened')) === opened + 1, 60000, 'tray_opened from the menu');
  await waitUntil(() => panelWindow(), 60000, 'the panel window');
  clickIcon();
  await waitUntil(() => !panelWindow(), 60000, 'the panel to hide');

  await chooseMenuItem(3);
  await waitUntil(async () => (await eventCount('tray_navigate')) >= 1, 60000, 'tray_navigate');
  assert.deepEqual((await events('tray_navigate')).at(-1), { ask: null, route: '/review?run=1' });
});

test('the global shortcut toggles the panel; off releases it; a taken combination is refused', async () => {
  assert.deepEqual(await vorn.invoke('tray_set_hotkey', { preset: 'alt+shift+d' }),
    { ok: true, value: { ok: true, preset: 'alt+shift+d' } });
  const opened = await eventCount('tray_opened');
  xdotool('key', 'alt+shift+d');
  await waitUntil(async () => (await eventCount('tray_opened')) === opened + 1, 60000, 'the shortcut to open');
  await waitUntil(() => panelWindow(), 60000, 'the panel window');
  xdotool('key', 'alt+shift+d');
  await waitUntil(() => !panelWindow(), 60000, 'the shortcut to close')
    .catch(async (error) => assert.fail(`${error.message}: ${JSON.stringify(await vorn.exec('return window.__trayEvents'))}`));

  assert.deepEqual(await vorn.invoke('tray_set_hotkey', { preset: 'off' }),
    { ok: true, value: { ok: true, preset: 'off' } });
  xdotool('key', 'alt+shift+d');
  await sleep(700);
  assert.equal(await eventCount('tray_opened'), opened + 1);

  // Another X client holds Alt+space.
  const grabber = spawn('python3', ['-c', `
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XStringToKeysym.restype = ctypes.c_ulong
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
# A refusal (someone holds it already) is fine too: the combination is taken either way.
handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
x.XSetErrorHandler(handler)
d = x.XOpenDisplay(None)
code = x.XKeysymToKeycode(d, x.XStringToKeysym(b'space'))
x.XGrabKey(d, code, 8, x.XDefaultRootWindow(d), 1, 1, 1)
x.XSync(d, 0)
print('grabbed', flush=True)
time.sleep(60)
`], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve) => grabber.stdout.once('data', resolve));
    assert.deepEqual(await vorn.invoke('tray_set_hotkey', { preset: 'alt+space' }),
      { ok: false, value: '快捷键可能已被其他应用占用' });
  } finally {
    grabber.kill('SIGTERM');
  }
  assert.deepEqual(await vorn.invoke('tray_set_hotkey', { preset: 'cmd+alt+k' }),
    { ok: false, value: '不支持的快捷键组合：cmd+alt+k' });
});

test('a vorn link opened while vorn runs reaches the page as deep_link', async () => {
  await vorn.invoke('take_pending_deep_links');
  const result = launchAgain(['vorn://import?url=a%2Fb%3Fc%3D1']);
  assert.equal(result.status, 0, String(result.stderr));
  await waitUntil(async () => (await eventCount('deep_link')) >= 1, 60000, 'deep_link');
  assert.deepEqual((await events('deep_link')).at(-1), { action: 'import', url: 'a/b?c=1' });
});

test('closing main hides it while keep-running is on, and a second launch shows it again', async () => {
  assert.deepEqual(await vorn.invoke('window_set_tray_mode', { keepRunning: true }),
    { ok: true, value: { ok: true } });
  const main = mainWindow();
  xdotool('windowactivate', '--sync', main.id);
  xdotool('key', 'alt+F4');
  await waitUntil(() => !mainWindow(), 60000, 'main to hide');
  const pid = vornPid();
  assert.ok(pidAlive(pid));
  assert.ok(pidAlive(corePidOf(pid)), 'the Core keeps running');

  const again = launchAgain();
  assert.equal(again.status, 0);
  await waitUntil(() => mainWindow(), 60000, 'main to come back');
});

test('closing main with keep-running off stops the Core and exits with status 0', async () => {
  await vorn.invoke('window_set_tray_mode', { keepRunning: false });
  const core = corePidOf(vornPid());
  assert.ok(core, 'a running Core');
  const main = mainWindow();
  xdotool('windowactivate', '--sync', main.id);
  xdotool('key', 'alt+F4');
  await waitUntil(() => existsSync(statusFile), 60000, 'vorn to exit');
  assert.equal(readFileSync(statusFile, 'utf8').trim(), '0');
  assert.equal(pidAlive(core), false, 'the Core was stopped');
  await vorn.close();
  vorn = undefined;
});

test('a link given at first launch waits for the page, and the menu item "quit" ends vorn with status 0', async () => {
  rmSync(statusFile, { force: true });
  vorn = await startVorn({ home, args: ['vorn://words'] });
  // The main page takes the queued link once it listens, and goes to the link's screen.
  await vorn.waitFor('return location.hash.startsWith("#/words")', { timeout: 60000 });
  assert.deepEqual(await vorn.invoke('take_pending_deep_links'), { ok: true, value: [] });
  await waitUntil(() => trayIconWindow(), 60000, 'the tray icon');
  await sleep(800);
  const core = corePidOf(vornPid());
  assert.ok(core, 'a running Core');
  await chooseMenuItem(-1);
  await waitUntil(() => existsSync(statusFile), 60000, 'vorn to exit');
  assert.equal(readFileSync(statusFile, 'utf8').trim(), '0');
  assert.equal(pidAlive(core), false, 'the Core was stopped');
  await vorn.close();
  vorn = undefined;
});
