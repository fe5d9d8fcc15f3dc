// The tray icon under the panels of real desktops that host StatusNotifierItems (LXQt's and XFCE's),
// light and dark, at the top and at the bottom, in a home whose icon theme has no Vorn icon, as a
// tarball install leaves it: the panel draws the icon, a host's Activate(0, 0) opens the quick panel
// by the pointer at the tray and within the work area, and the shortcut then opens it there again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startVorn, makeHome, waitUntil, xdotool } from './lib/driver.mjs';
import {
  startWindowManager, startNotifierHost, registeredNotifierItems, workArea, rootSize, panelWindow, placedWindows,
  screenshot,
} from './lib/desktop.mjs';

const hostsInstalled = ['lxqt-panel', 'xfce4-panel'].every((name) => spawnSync('which', [name]).status === 0);

// Where a desktop's icon themes could hold an installed "vorn" icon, which would hide a missing
// IconThemePath.
function installedIcons(home) {
  const dataDirs = [home.env.XDG_DATA_HOME, join(home.env.HOME, '.local', 'share'),
    ...(process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share').split(':')];
  return dataDirs.flatMap((dir) => ['16x16', '22x22', '24x24', '32x32', '48x48', 'scalable']
    .map((size) => join(dir, 'icons', 'hicolor', size, 'apps', `vorn.${size === 'scalable' ? 'svg' : 'png'}`)))
    .filter(existsSync);
}

// The Vorn icon's blue ground in a strip of the screen: the box of its pixels, or null.
function blueBox(strip) {
  const text = execFileSync('import', ['-window', 'root', '-crop', `${strip.w}x${strip.h}+${strip.x}+${strip.y}`,
    '+repage', '-depth', '8', 'txt:-'], { encoding: 'utf8', maxBuffer: 64 << 20 });
  let box = null;
  let count = 0;
  for (const [, x, y, r, g, b] of text.matchAll(/^(\d+),(\d+): \((\d+),(\d+),(\d+)/gm)) {
    if (!(Number(b) > Number(r) + 80 && Number(b) > 120 && Number(g) < Number(b))) continue;
    count += 1;
    const px = strip.x + Number(x);
    const py = strip.y + Number(y);
    box = box ? { x0: Math.min(box.x0, px), y0: Math.min(box.y0, py), x1: Math.max(box.x1, px), y1: Math.max(box.y1, py) }
      : { x0: px, y0: py, x1: px, y1: py };
  }
  return count >= 20 ? { ...box, count } : null;
}

// The bar the host's panel takes: the screen's edge outside the work area.
function barStrip(position) {
  const area = workArea();
  const { w, h } = rootSize();
  return position === 'top' ? { x: 0, y: 0, w, h: area.y } : { x: 0, y: area.y + area.h, w, h: h - area.y - area.h };
}

// Where the quick panel goes for a point at the tray: centred on it, 8 px inside the work area.
function expectedPanelAt(point) {
  const area = workArea();
  const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), Math.max(hi, lo));
  return {
    x: clamp(point.x - 196, area.x + 8, area.x + area.w - 392 - 8),
    y: clamp(point.y + 6, area.y + 8, area.y + area.h - 520 - 8),
  };
}

// A visible Vorn window that is neither the main window nor the panel: the popped menu.
const menuWindow = () => placedWindows().find((g) => g.w !== 392 && g.w < 960 && g.h > 100);

let home;
let vorn;
let stopWm;
let mainHandle;

before(async () => {
  if (!hostsInstalled) return;
  stopWm = await startWindowManager();
  home = makeHome();
  vorn = await startVorn({ home });
  await vorn.waitFor('return document.readyState === "complete" && !!window.__VORN__');
  mainHandle = (await vorn.windows())[0];
  assert.deepEqual(await vorn.invoke('tray_set_hotkey', { preset: 'alt+shift+d' }),
    { ok: true, value: { ok: true, preset: 'alt+shift+d' } });
});

after(async () => {
  await vorn?.close();
  await stopWm?.();
  home?.cleanup();
});

const desktops = [
  { host: 'lxqt', position: 'top', shade: 'light' },
  { host: 'lxqt', position: 'bottom', shade: 'dark' },
  { host: 'xfce', position: 'top', shade: 'dark' },
  { host: 'xfce', position: 'bottom', shade: 'light' },
];

for (const desktop of desktops) {
  const name = `${desktop.host}-${desktop.position}-${desktop.shade}`;
  test(`${name}: the icon is drawn, Activate(0, 0) and then the shortcut open the panel by the tray`,
    { skip: !hostsInstalled && 'lxqt-panel or xfce4-panel is not installed' }, async (t) => {
      const installed = installedIcons(home);
      if (installed.length) return t.skip(`an installed icon would hide the test's point: ${installed.join(', ')}`);
      const host = await startNotifierHost({ ...desktop, home });
      try {
        await waitUntil(() => registeredNotifierItems().some((item) => /StatusNotifierItem-\d+-\d+/.test(item)), 60000,
          'the item to register');
        const service = registeredNotifierItems().find((item) => /StatusNotifierItem-\d+-\d+/.test(item)).split('/')[0];

        let icon;
        await waitUntil(() => (icon = blueBox(barStrip(desktop.position))), 60000, 'the icon drawn in the panel');
        assert.ok(icon.x1 - icon.x0 >= 12 && icon.x1 - icon.x0 <= 40, `icon box ${JSON.stringify(icon)}`);

        await vorn.switchTo(mainHandle);
        await vorn.invoke('tray_sync_theme', { theme: desktop.shade });
        const at = { x: Math.round((icon.x0 + icon.x1) / 2), y: Math.round((icon.y0 + icon.y1) / 2) };
        xdotool('mousemove', String(at.x), String(at.y));
        execFileSync('gdbus', ['call', '--session', '--dest', service, '--object-path', '/StatusNotifierItem', '--method',
          'org.kde.StatusNotifierItem.Activate', '0', '0']);
        let panel;
        await waitUntil(() => (panel = panelWindow()), 60000, 'the panel window');
        const expected = expectedPanelAt(at);
        assert.ok(Math.abs(panel.x - expected.x) <= 1 && Math.abs(panel.y - expected.y) <= 1,
          `panel at ${panel.x},${panel.y}, expected ${JSON.stringify(expected)} for the pointer at ${JSON.stringify(at)}`);
        const area = workArea();
        assert.ok(panel.y >= area.y && panel.y + panel.h <= area.y + area.h, 'the panel lies within the work area');
        screenshot(`tray-host-${name}`);

        await vorn.invoke('tray_hide');
        await waitUntil(() => !panelWindow(), 60000, 'the panel to hide');
        // The shortcut has no point of its own: it opens the panel where the icon was last seen.
        const { w, h } = rootSize();
        xdotool('mousemove', String(Math.round(w / 2)), String(Math.round(h / 2)));
        xdotool('key', 'alt+shift+d');
        let again;
        await waitUntil(() => (again = panelWindow()), 60000, 'the panel by the shortcut');
        assert.deepEqual({ x: again.x, y: again.y }, { x: panel.x, y: panel.y }, 'the shortcut opens it by the tray');
        await vorn.invoke('tray_hide');
        await waitUntil(() => !panelWindow(), 60000, 'the panel to hide');

        // A host's right click without a point: the menu pops by the pointer.
        xdotool('mousemove', String(at.x), String(at.y));
        execFileSync('gdbus', ['call', '--session', '--dest', service, '--object-path', '/StatusNotifierItem', '--method',
          'org.kde.StatusNotifierItem.ContextMenu', '0', '0']);
        let menu;
        await waitUntil(() => (menu = menuWindow()), 60000, 'the popped menu');
        assert.ok(Math.abs(menu.x - at.x) <= 40 || Math.abs(menu.x + menu.w - at.x) <= 40,
          `menu ${JSON.stringify(menu)} by the pointer at ${JSON.stringify(at)}`);
        xdotool('key', 'Escape');
        await waitUntil(() => !menuWindow(), 60000, 'the menu to close');
      } finally {
        await host.stop();
      }
    });
}

test('the shell made no GTK complaint about the menus it popped for the hosts', { skip: !hostsInstalled }, () => {
  const log = vorn.log();
  assert.doesNotMatch(log, /no trigger event for menu popup/);
  assert.doesNotMatch(log, /Gtk-CRITICAL/);
});
