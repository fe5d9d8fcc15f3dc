// The tray icon as a StatusNotifierItem: registered with a watcher stand-in on the test's private
// session bus, read and driven over D-Bus as a panel host would; the XEmbed icon stands in while no
// watcher runs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startVorn, makeHome, waitUntil, xdotool } from './lib/driver.mjs';
import {
  startWindowManager, startTrayHost, trayIconWindow, panelWindow, placedWindows, workArea,
} from './lib/desktop.mjs';

const WATCHER = process.env.VORN_SNI_WATCHER;
const ITEM = 'org.kde.StatusNotifierItem';

let home;
let vorn;
let stopWm;
let stopTray;
let watcher;
let registrations = [];

// Starts the watcher stand-in; resolves once it owns its name. Registrations collect in `registrations`.
function startWatcher() {
  return new Promise((resolve, reject) => {
    const child = spawn(WATCHER, [], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.once('error', reject);
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (line === 'ready') resolve(child);
      const registered = /^registered (\S+) (\S+)$/.exec(line);
      if (registered) registrations.push(registered[1]);
    });
  });
}

function stopWatcher() {
  return new Promise((resolve) => {
    if (!watcher || watcher.exitCode !== null || watcher.signalCode !== null) return resolve();
    watcher.once('exit', () => resolve());
    watcher.kill('SIGTERM');
  });
}

function gdbus(...args) {
  return execFileSync('gdbus', ['call', '--session', ...args], { encoding: 'utf8' });
}

const service = () => registrations.at(-1);
// The item's properties as gdbus prints them, pixel bytes elided.
const itemProperties = () =>
  gdbus('--dest', service(), '--object-path', '/StatusNotifierItem', '--method',
    'org.freedesktop.DBus.Properties.GetAll', ITEM).replace(/\[byte [^\]]*\]/g, '[bytes]');
const callItem = (method, x, y) =>
  gdbus('--dest', service(), '--object-path', '/StatusNotifierItem', '--method', `${ITEM}.${method}`, '--', String(x),
    String(y));

// The exported menu's top-level entries: a label each, or "-" for a separator.
function menuEntries() {
  const layout = gdbus('--dest', service(), '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.GetLayout',
    '--', '0', '-1', '[]');
  return [...layout.matchAll(/'label': <'([^']*)'>|'type': <'separator'>/g)].map((m) => m[1] ?? '-');
}

const chinese = ['快速查词', '打开 Vorn', '-', '开始复习', '词典', '生词本', '导入文章', '-', '检查更新…', '设置…', '退出 Vorn'];

// A visible Vorn window that is neither the main window nor the panel: the popped menu.
const menuWindow = () =>
  placedWindows().find((g) => g.w !== 392 && g.w < 960 && g.h > 100);

before(async () => {
  stopWm = await startWindowManager();
  stopTray = await startTrayHost();
  watcher = await startWatcher();
  home = makeHome();
  vorn = await startVorn({ home });
  await vorn.waitFor('return document.readyState === "complete" && !!window.__VORN__');
  await waitUntil(() => registrations.length > 0, 60000, 'the item to register');
});

after(async () => {
  await vorn?.close();
  await stopWatcher();
  await stopTray?.();
  await stopWm?.();
  home?.cleanup();
});

test('the item registers with its icon, tooltip and menu, and no XEmbed icon shows beside it', async () => {
  assert.match(service(), /^org\.kde\.StatusNotifierItem-\d+-\d+$/);
  const properties = itemProperties();
  // Hosts list and remember the item by these: the name the learner knows.
  assert.match(properties, /'Id': <'Vorn'>/);
  assert.match(properties, /'Title': <'Vorn'>/);
  assert.match(properties, /'Status': <'Active'>/);
  assert.match(properties, /'Menu': <objectpath '\/MenuBar'>/);
  // "Vorn" until the main page's first summary, then the summary's text.
  assert.match(properties, /'ToolTip': <\('[^']*', @a\(iiay\) \[\], 'Vorn( · [^']+)?', ''\)>/);
  assert.equal(trayIconWindow(), undefined);
});

test('a host finds the icon by its name in the theme folder the item names, or draws its pixmaps at every tray size', () => {
  // The test's home has no icon theme with a "vorn" icon: only the folder the item names holds it.
  const property = (name) => gdbus('--dest', service(), '--object-path', '/StatusNotifierItem', '--method',
    'org.freedesktop.DBus.Properties.Get', ITEM, name);
  assert.match(property('IconName'), /<'vorn'>/);
  const themePath = /<'([^']*)'>/.exec(property('IconThemePath'))[1];
  for (const size of [16, 22, 24, 32, 48])
    assert.ok(existsSync(join(themePath, 'hicolor', `${size}x${size}`, 'apps', 'vorn.png')), `${themePath} at ${size} px`);

  const pixmaps = [...property('IconPixmap').matchAll(/\((\d+), (\d+), \[([^\]]*)\]\)/g)]
    .map(([, w, h, bytes]) => ({ w: Number(w), h: Number(h), bytes: bytes.match(/0x[0-9a-f]{2}/g).map(Number) }));
  assert.deepEqual(pixmaps.map((p) => [p.w, p.h]), [[16, 16], [22, 22], [24, 24], [32, 32], [48, 48]]);
  for (const p of pixmaps) assert.equal(p.bytes.length, p.w * p.h * 4);
  // ARGB in network byte order: the transparent corner starts with alpha 0, the blue ground with 255
  // and ends with a blue byte well above the red one.
  const small = pixmaps[0].bytes;
  const pixel = (x, y) => small.slice((y * 16 + x) * 4, (y * 16 + x) * 4 + 4);
  assert.equal(pixel(0, 0)[0], 0);
  const [a, r, , b] = pixel(2, 2);
  assert.equal(a, 255);
  assert.ok(b > r + 80, `a blue pixel reads ${pixel(2, 2)}`);
});

test('the exported menu has the eleven entries and follows the due count, the language and the update stage', async () => {
  await waitUntil(() => menuEntries().length === 11, 60000, 'the exported menu');
  assert.deepEqual(menuEntries(), chinese);

  assert.equal((await vorn.invoke('tray_update_summary', { due: 3, lang: 'en' })).ok, true);
  const english = ['Quick Lookup', 'Open Vorn', '-', 'Review (3 due)', 'Dictionary', 'Word List', 'Import Article', '-',
    'Check for Updates…', 'Settings…', 'Quit Vorn'];
  await waitUntil(() => menuEntries()[3] === 'Review (3 due)', 60000, 'the English labels');
  assert.deepEqual(menuEntries(), english);
  assert.match(itemProperties(), /'ToolTip': <\('[^']*', @a\(iiay\) \[\], 'Vorn · 3 due for review', ''\)>/);

  assert.equal((await vorn.invoke('tray_sync_update', { version: '0.3.0', stage: 'ready', lang: 'en' })).ok, true);
  await waitUntil(() => menuEntries()[8] === 'Restart to Update (0.3.0)…', 60000, 'the update label');

  assert.equal((await vorn.invoke('tray_update_summary', { due: 0 })).ok, true);
  await waitUntil(() => menuEntries()[3] === '开始复习', 60000, 'the Chinese labels');
  assert.deepEqual(menuEntries(), [...chinese.slice(0, 8), '重启以更新 Vorn 0.3.0…', ...chinese.slice(9)]);
});

test('Activate opens the panel under the point given and closes it again; ContextMenu pops the menu', async () => {
  const [x, y] = [900, 40];
  callItem('Activate', x, y);
  await waitUntil(() => panelWindow(), 60000, 'the panel window');
  const panel = panelWindow();
  assert.ok(Math.abs(panel.x - (x - 196)) <= 2, `panel x ${panel.x}, expected ${x - 196}`);
  assert.ok(panel.y >= y + 6 && panel.y <= y + 6 + 40, `panel y ${panel.y} under the point ${y}`);
  callItem('Activate', x, y);
  await waitUntil(() => !panelWindow(), 60000, 'the panel to close');

  callItem('ContextMenu', 700, 30);
  await waitUntil(() => menuWindow(), 60000, 'the popped menu');
  const menu = menuWindow();
  assert.ok(menu.x >= 690 && menu.y >= 20, `menu at ${menu.x},${menu.y}`);
  xdotool('key', 'Escape');
  await waitUntil(() => !menuWindow(), 60000, 'the menu to close');
  // A D-Bus call brings GTK no input event; the menu pops without its complaint about that.
  assert.doesNotMatch(vorn.log(), /no trigger event for menu popup/);
});

test('Activate without a point opens the panel by the pointer, and the shortcut keeps to the last real point', async () => {
  callItem('Activate', 900, 40);
  await waitUntil(() => panelWindow(), 60000, 'the panel window');
  const real = panelWindow();
  callItem('Activate', 900, 40);
  await waitUntil(() => !panelWindow(), 60000, 'the panel to close');

  // (0, 0) and a point off every monitor say nothing of where the icon is.
  const pointer = { x: 300, y: 20 };
  for (const [x, y] of [[0, 0], [-5000, 99999]]) {
    xdotool('mousemove', String(pointer.x), String(pointer.y));
    callItem('Activate', x, y);
    await waitUntil(() => panelWindow(), 60000, `the panel for Activate(${x}, ${y})`);
    const panel = panelWindow();
    const area = workArea();
    assert.deepEqual({ x: panel.x, y: panel.y }, { x: pointer.x - 196, y: Math.max(pointer.y + 6, area.y + 8) },
      `panel for Activate(${x}, ${y}) by the pointer`);
    callItem('Activate', x, y);
    await waitUntil(() => !panelWindow(), 60000, 'the panel to close');
  }

  assert.equal((await vorn.invoke('tray_set_hotkey', { preset: 'alt+shift+d' })).ok, true);
  xdotool('key', 'alt+shift+d');
  await waitUntil(() => panelWindow(), 60000, 'the panel by the shortcut');
  const byShortcut = panelWindow();
  assert.deepEqual({ x: byShortcut.x, y: byShortcut.y }, { x: real.x, y: real.y }, 'the shortcut opens it at the real point');
  xdotool('key', 'alt+shift+d');
  await waitUntil(() => !panelWindow(), 60000, 'the panel to close');
});

test('the XEmbed icon comes back while the watcher is gone, and the item again when it returns', async () => {
  await stopWatcher();
  await waitUntil(() => trayIconWindow(), 60000, 'the XEmbed icon');
  const before = registrations.length;
  watcher = await startWatcher();
  await waitUntil(() => registrations.length > before, 60000, 'the item to register again');
  await waitUntil(() => !trayIconWindow(), 60000, 'the XEmbed icon to go');
  await waitUntil(() => menuEntries().length === 11, 60000, 'the menu on the new registration');
  // The shell handled the XEmbed icon's dock before it registered again, so whatever GTK said about the dock
  // is in the log once its output has been read.
  await new Promise((resolve) => setImmediate(resolve));
  assert.doesNotMatch(vorn.log(), /(Gdk|Gtk|GLib[-\w]*)-(WARNING|CRITICAL) \*\*/);
});
