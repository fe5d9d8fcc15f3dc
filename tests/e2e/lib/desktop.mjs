// The desktop pieces some tests need: a window manager for focus, a tray host for the status icon.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { mkdirSync, writeFileSync } from 'node:fs';
import { defaultWait, makeHome, sleep, toolCall, waitUntil, xdotool } from './driver.mjs';

// A window manager runs when the root names a check window that still exists.
function rootHasWindowManager() {
  try {
    const root = execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], toolCall);
    const id = /window id # (0x[0-9a-f]+)/i.exec(root);
    if (!id) return false;
    execFileSync('xprop', ['-id', id[1], '_NET_SUPPORTING_WM_CHECK'], { stdio: 'ignore', timeout: defaultWait });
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

// Starts openbox unless a window manager runs already; returns a stop function once it manages the
// screen and has published the work area, however long a loaded machine takes to start it.
// One that ends at once, as openbox now and then does when tests start side by side, is started again.
export async function startWindowManager() {
  if (rootHasWindowManager()) return async () => {};
  for (let attempt = 1; ; attempt++) {
    const wm = spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    wm.stderr.on('data', (d) => (log += d));
    // What it wrote is whole only once its standard error has closed, which may come after it exits.
    const closed = new Promise((resolve) => wm.once('close', resolve));
    const stop = stopper(wm);
    const ended = () => wm.exitCode !== null || wm.signalCode !== null;
    try {
      await waitUntil(() => ended() || (rootHasWindowManager() && rootHasWorkArea()), 60000, 'the window manager');
    } catch (error) {
      await stop();
      throw error;
    }
    if (!ended()) return stop;
    await closed;
    console.log(`openbox ended (${wm.exitCode ?? wm.signalCode}) at attempt ${attempt}: ${log}`);
    if (attempt === 3) throw new Error(`openbox ended (${wm.exitCode ?? wm.signalCode}): ${log}`);
  }
}

function rootHasWorkArea() {
  try {
    return /=\s*\d+/.test(execFileSync('xprop', ['-root', '_NET_WORKAREA'], toolCall));
  } catch {
    return false;
  }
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
  const root = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], toolCall);
  return Number(/# (0x[0-9a-f]+)/.exec(root)?.[1]);
}

// The ids of the windows xdotool finds. Xlib ends xdotool on the first X error, which a window that
// goes away during the search causes: such a search is made again rather than taken as finding nothing.
function searchWindows(...args) {
  for (let attempt = 0; ; attempt++) {
    const run = spawnSync('xdotool', ['search', ...args], toolCall);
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
  const text = execFileSync('xwininfo', ['-id', id], toolCall);
  const read = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(text)[1]);
  return { x: read('Absolute upper-left X'), y: read('Absolute upper-left Y'), w: read('Width'), h: read('Height'),
    viewable: /Map State:\s+IsViewable/.test(text) };
}

// The main window's status icon as the tray host shows it, once it has a size; a hidden icon is none.
// Its window's class is the icon's own name; its title is the one trays show.
export function trayIconWindow() {
  return withGeometry(searchWindows('--classname', '^main-tray$')).find((g) => g.viewable && g.w > 1 && g.h > 1);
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
  if (folder) execFileSync('import', ['-window', 'root', join(folder, `${name}.png`)], { timeout: defaultWait });
}

// Window-manager properties of a window, as xprop prints them (empty when the window is gone).
export function windowProperty(id, name) {
  try {
    return execFileSync('xprop', ['-id', id, name], toolCall);
  } catch {
    return '';
  }
}

// Opens the icon's own menu and waits until it is on the screen, so the keys that follow reach it.
export async function openTrayMenu() {
  const before = new Set(visibleWindows());
  clickTrayIcon('3');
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

// Ends a child and waits for it; one that ignores SIGTERM within `graceMs` is killed.
export async function endChild(child, graceMs = 10000) {
  if (!child?.pid || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve('late'), graceMs)));
  if ((await Promise.race([exited, late])) === 'late') {
    child.kill('SIGKILL');
    await exited;
  }
  clearTimeout(timer);
}

// Whether a name has an owner on the session bus.
export function busNameOwned(name) {
  const run = spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/',
    '--method', 'org.freedesktop.DBus.NameHasOwner', name], toolCall);
  return run.status === 0 && run.stdout.includes('true');
}

// What the desktop's StatusNotifierWatcher lists as registered; empty while there is no watcher.
export function registeredNotifierItems() {
  const run = spawnSync('gdbus', ['call', '--session', '--dest', 'org.kde.StatusNotifierWatcher', '--object-path',
    '/StatusNotifierWatcher', '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierWatcher',
    'RegisteredStatusNotifierItems'], toolCall);
  return run.status === 0 ? [...run.stdout.matchAll(/'([^']+)'/g)].map((m) => m[1]) : [];
}

// The size of the X screen.
export function rootSize() {
  const root = execFileSync('xwininfo', ['-root'], toolCall);
  return { w: Number(/Width:\s+(\d+)/.exec(root)[1]), h: Number(/Height:\s+(\d+)/.exec(root)[1]) };
}

// The free part of the screen, as the window manager says (docks and panels taken out).
export function workArea() {
  const [x, y, w, h] = /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(
    execFileSync('xprop', ['-root', '_NET_WORKAREA'], toolCall)).slice(1).map(Number);
  return { x, y, w, h };
}

const xfconfd = '/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd';
const hostColours = { light: [0.94, 0.94, 0.94], dark: [0.16, 0.16, 0.18] };

function writeLxqtConfig(home, position, colour) {
  const hex = `#${colour.map((c) => Math.round(c * 255).toString(16).padStart(2, '0')).join('')}`;
  mkdirSync(join(home.env.XDG_CONFIG_HOME, 'lxqt'), { recursive: true });
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'lxqt', 'panel.conf'), `[General]
panels=panel1

[panel1]
position=${position === 'top' ? 'Top' : 'Bottom'}
panelSize=32
iconSize=22
background-color=${hex}
plugins=statusnotifier

[statusnotifier]
type=statusnotifier
alignment=Right
`);
}

function writeXfceConfig(home, position, colour) {
  const folder = join(home.env.XDG_CONFIG_HOME, 'xfce4', 'xfconf', 'xfce-perchannel-xml');
  mkdirSync(folder, { recursive: true });
  const rgba = [...colour, 1].map((c) => `<value type="double" value="${c}"/>`).join('');
  writeFileSync(join(folder, 'xfce4-panel.xml'), `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=${position === 'top' ? 6 : 8};x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">${rgba}</property>
      <property name="plugin-ids" type="array"><value type="int" value="1"/><value type="int" value="2"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="icon-size" type="int" value="22"/>
    </property>
  </property>
</channel>
`);
}

// A desktop panel that hosts StatusNotifierItems: 'lxqt' (lxqt-panel) or 'xfce' (xfce4-panel with its
// settings daemon), along the top or the bottom edge, light or dark, configured in `home`. Resolves once
// its watcher is on the bus and the window manager has taken its strut from the work area.
export async function startNotifierHost({ host, position = 'top', shade = 'light', home }) {
  const env = { ...process.env, ...home.env, XDG_RUNTIME_DIR: join(home.root, 'run'), NO_AT_BRIDGE: '1' };
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const children = [];
  const stop = async () => {
    for (const child of children.reverse()) await endChild(child);
    // The next panel's strut is told from this one's by its going first.
    await waitUntil(() => workArea().h === rootSize().h, 60000, `the ${host} panel's strut to go`);
  };
  try {
    if (host === 'lxqt') {
      writeLxqtConfig(home, position, hostColours[shade]);
      children.push(spawn('lxqt-panel', [], { env: { ...env, QT_QPA_PLATFORM: 'xcb' }, stdio: 'ignore' }));
    } else {
      writeXfceConfig(home, position, hostColours[shade]);
      // The panel asks its settings over the bus: a daemon the bus started itself would read another home.
      children.push(spawn(xfconfd, [], { env, stdio: 'ignore' }));
      await waitUntil(() => busNameOwned('org.xfce.Xfconf'), 60000, 'the xfce settings daemon');
      children.push(spawn('xfce4-panel', ['--disable-wm-check'], { env, stdio: 'ignore' }));
    }
    await waitUntil(() => busNameOwned('org.kde.StatusNotifierWatcher'), 60000, `the ${host} panel's watcher`);
    await waitUntil(() => workArea().h < rootSize().h, 60000, `the ${host} panel's strut`);
  } catch (error) {
    await stop();
    throw error;
  }
  return { stop };
}
