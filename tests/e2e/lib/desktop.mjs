// The desktop pieces some tests need: a window manager for focus, a tray host for the status icon.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { makeHome, sleep, waitUntil, xdotool } from './driver.mjs';

// A window manager runs when the root names a check window that still exists.
function rootHasWindowManager() {
  try {
    const root = execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' });
    const id = /window id # (0x[0-9a-f]+)/i.exec(root);
    if (!id) return false;
    execFileSync('xprop', ['-id', id[1], '_NET_SUPPORTING_WM_CHECK'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// Ends a child and resolves once it has exited.
function stopper(child) {
  return () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', () => resolve());
      child.kill('SIGTERM');
    });
}

// Starts openbox unless a window manager runs already; returns a stop function.
export async function startWindowManager() {
  if (rootHasWindowManager()) return async () => {};
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  for (let i = 0; i < 50 && !rootHasWindowManager(); i++) await sleep(100);
  return stopper(wm);
}

// A tray host along the top edge; align 'left' or 'right' puts the icon at that end of the screen.
export async function startTrayHost({ align = 'right' } = {}) {
  const tray = spawn('trayer', ['--edge', 'top', '--align', align, '--widthtype', 'pixel', '--width', '120',
    '--heighttype', 'pixel', '--height', '24', '--SetDockType', 'true', '--SetPartialStrut', 'true',
    '--transparent', 'false', '--tint', '0x333333'], { stdio: 'ignore' });
  await sleep(500);
  return stopper(tray);
}

// A desktop for tray tests: a window manager, a tray host and a fresh home. moveTray restarts the host
// at the other end of the top edge; stop ends everything in reverse order.
export async function startTrayDesktop({ align = 'right' } = {}) {
  const stopWm = await startWindowManager();
  let stopTray = await startTrayHost({ align });
  const home = makeHome();
  return {
    home,
    async moveTray(to) {
      await stopTray();
      stopTray = await startTrayHost({ align: to });
    },
    async stop() {
      await stopTray();
      await stopWm();
      home.cleanup();
    },
  };
}

// The window that has the focus, as the window manager says.
export function activeWindow() {
  const root = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' });
  return Number(/# (0x[0-9a-f]+)/.exec(root)?.[1]);
}

// The ids of the windows xdotool finds. Xlib ends xdotool on the first X error, which a window that
// goes away during the search causes: such a search is made again rather than taken as finding nothing.
function searchWindows(...args) {
  for (let attempt = 0; ; attempt++) {
    const run = spawnSync('xdotool', ['search', ...args], { encoding: 'utf8' });
    if (run.status === 0 || attempt === 9 || !/X Error/.test(run.stderr ?? '')) {
      return run.status === 0 ? run.stdout.trim().split('\n').filter(Boolean) : [];
    }
  }
}

// Visible top-level windows of a WM class, newest last.
export function visibleWindows(className = 'vorn') {
  return searchWindows('--onlyvisible', '--class', className);
}

// Absolute geometry of an X window as xwininfo reports it.
export function geometry(id) {
  const text = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const read = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(text)[1]);
  return { x: read('Absolute upper-left X'), y: read('Absolute upper-left Y'), w: read('Width'), h: read('Height'),
    viewable: /Map State:\s+IsViewable/.test(text) };
}

// The main window's status icon as the tray host shows it, once it has a size; a hidden icon is none.
export function trayIconWindow() {
  return withGeometry(searchWindows('--name', '^main-tray$')).find((g) => g.viewable && g.w > 1 && g.h > 1);
}

// Waits until the icon sits in the tray host where `placed` accepts it and its rectangle has settled
// (two equal readings): GTK reports the rectangle only once the icon is embedded and placed.
export async function waitForTrayIcon(placed = () => true, timeout = 60000) {
  let last;
  await waitUntil(() => {
    const icon = trayIconWindow();
    const now = icon && placed(icon) ? JSON.stringify(icon) : undefined;
    const settled = now !== undefined && now === last;
    last = now;
    return settled;
  }, timeout, 'the tray icon');
  return trayIconWindow();
}

// Clicks the middle of the tray icon; xdotool's "mousemove --sync" waits long when the pointer is
// already there, so no --sync here.
export function clickTrayIcon(button = '1') {
  const icon = trayIconWindow();
  xdotool('mousemove', String(icon.x + Math.floor(icon.w / 2)), String(icon.y + Math.floor(icon.h / 2)),
    'sleep', '0.05', 'click', button);
  return icon;
}

// Visible windows of a WM class with their geometry; one that went away meanwhile is left out.
export function placedWindows(className = 'vorn') {
  return withGeometry(visibleWindows(className));
}

// The windows with their geometry, leaving out one that went away meanwhile.
function withGeometry(ids) {
  return ids.flatMap((id) => {
    try {
      return [{ id, ...geometry(id) }];
    } catch {
      return [];
    }
  });
}

// The quick panel: the visible Vorn window 392 pixels wide.
export const panelWindow = () => placedWindows().find((g) => g.w === 392);
// The main window: the visible Vorn window at least 960 pixels wide.
export const mainWindow = () => placedWindows().find((g) => g.w >= 960);

// Saves the whole screen as <VORN_E2E_SHOTS>/<name>.png when that folder is given, for a person to look at.
export function screenshot(name) {
  const folder = process.env.VORN_E2E_SHOTS;
  if (folder) execFileSync('import', ['-window', 'root', join(folder, `${name}.png`)]);
}

// Window-manager properties of a window, as xprop prints them (empty when the window is gone).
export function windowProperty(id, name) {
  try {
    return execFileSync('xprop', ['-id', id, name], { encoding: 'utf8' });
  } catch {
    return '';
  }
}

// Opens the icon's own menu and waits until it is on the screen, so the keys that follow reach it.
export async function openTrayMenu() {
  const before = new Set(visibleWindows());
  const icon = trayIconWindow();
  xdotool('mousemove', '--sync', String(icon.x + Math.floor(icon.w / 2)), String(icon.y + Math.floor(icon.h / 2)),
    'click', '3');
  // A new window taller than the icon's tooltip.
  await waitUntil(() => placedWindows().some((g) => !before.has(g.id) && g.h > 60), 60000, 'the icon menu');
  await sleep(100);
}

// The n-th item of the icon's own menu, chosen with the keyboard as a person would.
export async function chooseTrayMenuItem(n) {
  await openTrayMenu();
  for (let i = 0; i < n; i++) xdotool('key', 'Down');
  xdotool('key', 'Return');
}

// The first visible window with exactly this name, once there is one.
async function namedWindow(name) {
  let found = [];
  await waitUntil(() => (found = searchWindows('--onlyvisible', '--name', `^${name}$`)).length > 0, 60000, `the window ${name}`);
  return found[0];
}

// Drags files from another X client onto the middle of the window named `target`, as from a file
// manager: the pointer moves in steps, so the drop target sees the drag arrive. Returns a stop
// function for the drag source.
export async function dragFilesOnto(files, target = 'Vorn') {
  const source = spawn(process.env.VORN_DRAG_SOURCE, files, { stdio: 'ignore', env: { ...process.env, GDK_BACKEND: 'x11' } });
  const into = geometry(await namedWindow(target));
  xdotool('windowmove', await namedWindow('vorn-drag-source'), String(into.x + into.w + 20), '40');
  await sleep(300);
  const from = geometry(await namedWindow('vorn-drag-source'));
  const start = [from.x + 100, from.y + 100];
  const end = [into.x + into.w / 2, into.y + into.h / 2];
  xdotool('mousemove', '--sync', String(start[0]), String(start[1]));
  xdotool('mousedown', '1');
  for (let step = 1; step <= 20; step++) {
    const x = Math.round(start[0] + ((end[0] - start[0]) * step) / 20);
    const y = Math.round(start[1] + ((end[1] - start[1]) * step) / 20);
    xdotool('mousemove', String(x), String(y));
    await sleep(40);
  }
  await sleep(300);
  xdotool('mouseup', '1');
  return stopper(source);
}
