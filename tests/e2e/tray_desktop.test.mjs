// The tray and the windows as a window manager and a tray host see them: where the panel opens while
// the icon moves, its frame, its drag area, the menu after a relabel, reopening a minimised window and
// the application icon. The real vorn under Xvfb with openbox and trayer.
import { test, before, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { startVorn, waitUntil, xdotool, VORN } from './lib/driver.mjs';
import {
  startTrayDesktop, placedWindows, mainWindow, trayIconWindow, panelWindow, screenshot, windowProperty,
  waitForTrayIcon, clickTrayIcon, activeWindow, workArea,
} from './lib/desktop.mjs';

let desktop;
let vorn;
let mainHandle;
let panelHandle;

function screen() {
  const root = execFileSync('xwininfo', ['-root'], { encoding: 'utf8' });
  return { w: Number(/Width:\s+(\d+)/.exec(root)[1]), h: Number(/Height:\s+(\d+)/.exec(root)[1]) };
}
// Other visible vorn windows than the main window and the panel: the menu, when it is up.
const menuWindow = () => placedWindows()
  .filter((g) => g.w < 960 && g.w !== 392 && g.h > 100).sort((a, b) => b.h - a.h)[0];

// Where the panel belongs under an icon: centred on it, 6 px below it, 8 px inside the work area (the
// screen less the tray's bar).
function expectedPanelAt(icon) {
  const area = workArea();
  const x = Math.min(Math.max(Math.round(icon.x + icon.w / 2 - 196), area.x + 8), area.x + area.w - 392 - 8);
  return { x, y: Math.max(icon.y + icon.h + 6, area.y + 8) };
}

// The icon clicked and the panel as it was once on the screen.
async function openPanelByIcon() {
  const icon = clickTrayIcon();
  let panel;
  await waitUntil(() => (panel = panelWindow()), 60000, 'the panel window');
  return { icon, panel };
}

async function closePanel() {
  await vorn.switchTo(mainHandle);
  await vorn.invoke('tray_hide');
  await waitUntil(() => !panelWindow(), 60000, 'the panel to hide');
}

// Restarts the tray host at the other end of the top edge and waits for the icon to sit there.
async function moveTrayTo(align) {
  await desktop.moveTray(align);
  const { w } = screen();
  await waitForTrayIcon((icon) => (align === 'left' ? icon.x < w / 2 : icon.x > w / 2));
}

const frameExtents = (id) => {
  const match = /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(windowProperty(id, '_NET_FRAME_EXTENTS'));
  return match ? match.slice(1).map(Number) : null;
};

before(async () => {
  desktop = await startTrayDesktop({ align: 'right' });
  vorn = await startVorn({ home: desktop.home });
  await vorn.waitFor('return document.readyState === "complete" && !!window.__VORN__');
  mainHandle = (await vorn.windows())[0];
  await waitForTrayIcon();
});

// Each test starts with the panel closed, whatever the one before left.
beforeEach(async () => {
  if (vorn && panelWindow()) await closePanel();
});

after(async () => {
  await vorn?.close();
  await desktop?.stop();
});

test('the panel has no window-manager frame and opens under the icon at every opening, wherever the icon went', async () => {
  for (const align of ['right', 'left', 'right']) {
    const iconAtRight = trayIconWindow().x > screen().w / 2;
    if (iconAtRight !== (align === 'right')) await moveTrayTo(align);
    const { icon, panel } = await openPanelByIcon();
    const expected = expectedPanelAt(icon);
    assert.deepEqual({ x: panel.x, y: panel.y }, expected, `panel at the ${align} under icon ${JSON.stringify(icon)}`);
    // The window manager sets the property a moment after it maps the window.
    let extents;
    await waitUntil(() => (extents = frameExtents(panel.id)), 60000, 'the panel\'s frame extents');
    assert.deepEqual(extents, [0, 0, 0, 0], 'no frame around the panel');
    screenshot(`panel-under-icon-${align}-${panel.x}`);
    await closePanel();
  }
});

test('a pinned panel moves by its own drag area', async () => {
  await openPanelByIcon();
  for (const handle of await vorn.windows()) {
    await vorn.switchTo(handle);
    if ((await vorn.exec('return location.href')).endsWith('/tray.html')) panelHandle = handle;
  }
  await vorn.switchTo(panelHandle);
  await vorn.click(Object.values(await vorn.find('[data-testid="tray-pin"]'))[0]);
  // Unpinned and closed whatever happens, so that a failure here leaves the panel to the next test as it found it.
  try {
    await vorn.waitFor('return document.querySelector(".tray-header.draggable") !== null');
    // A point of the header that is neither the input nor a button.
    const spot = await vorn.exec(`const r = document.querySelector('.tray-header').getBoundingClientRect();
      for (let y = r.top + 1; y < r.bottom; y += 2)
        for (let x = r.left + 1; x < r.right; x += 2) {
          const hit = document.elementFromPoint(x, y);
          if (hit && hit.closest('.tray-header') && !hit.closest('input, button')) return { x, y };
        }
      return null;`);
    assert.ok(spot, 'the header has a free spot to drag by');
    const start = panelWindow();
    const from = { x: start.x + Math.round(spot.x), y: start.y + Math.round(spot.y) };
    const drop = { x: from.x - 100, y: from.y + 150 };
    xdotool('mousemove', String(from.x), String(from.y), 'sleep', '0.05', 'mousedown', '1');
    try {
      // The drag starts once the page has asked for it, from wherever the pointer is then; on a loaded
      // machine that can be late. So the pointer only trembles by a pixel at the press point until the
      // window follows, and goes to the drop point after that.
      let step = 0;
      await waitUntil(() => {
        step += 1;
        xdotool('mousemove', String(from.x), String(from.y + (step % 2)));
        const now = panelWindow();
        return now && (now.x !== start.x || now.y !== start.y);
      }, 60000, 'the panel to follow the pointer');
      // The drag may have begun a pixel below the press point; a move the window manager missed is sent again.
      await waitUntil(() => {
        xdotool('mousemove', String(drop.x), String(drop.y));
        const now = panelWindow();
        return now && now.x === start.x - 100 && Math.abs(now.y - (start.y + 150)) <= 1;
      }, 60000, 'the panel at the drop point');
    } finally {
      xdotool('mouseup', '1');
    }
    // A pinned panel stays open while another window takes the focus.
    const main = mainWindow();
    xdotool('windowactivate', '--sync', main.id);
    await waitUntil(() => activeWindow() === Number(main.id), 60000, 'main to have the focus');
    assert.ok(panelWindow(), 'the pinned panel stays open');
    screenshot('panel-pinned-and-moved');
  } finally {
    await vorn.switchTo(panelHandle);
    await vorn.click(Object.values(await vorn.find('[data-testid="tray-pin"]'))[0]);
    await closePanel();
  }
});

test('the tray menu lies fully on screen at the right edge after its labels grew', async () => {
  const { w } = screen();
  clickTrayIcon('3');
  let before;
  await waitUntil(() => (before = menuWindow()), 60000, 'the menu');
  xdotool('key', 'Escape');
  await waitUntil(() => !menuWindow(), 60000, 'the menu to close');

  await vorn.switchTo(mainHandle);
  await vorn.invoke('tray_update_summary', { due: 123456, lang: 'en' });
  await vorn.invoke('tray_sync_update', { version: '0.2.3-beta.12+build.20261214', stage: 'downloading', lang: 'en' });
  clickTrayIcon('3');
  let after;
  await waitUntil(() => (after = menuWindow()), 60000, 'the relabelled menu');
  screenshot('tray-menu-after-relabel');
  xdotool('key', 'Escape');
  await waitUntil(() => !menuWindow(), 60000, 'the menu to close');
  assert.ok(after.w > before.w, `the menu grew: ${before.w} -> ${after.w}`);
  assert.ok(after.x >= 0 && after.x + after.w <= w, `menu ${JSON.stringify(after)} on a screen ${w} wide`);
});

test('a second launch brings a minimised main window back, shown and focused', async () => {
  const main = mainWindow();
  xdotool('windowminimize', '--sync', main.id);
  await waitUntil(() => windowProperty(main.id, '_NET_WM_STATE').includes('_NET_WM_STATE_HIDDEN'), 60000,
    'main to be minimised');
  const env = { ...process.env, ...desktop.home.env, GDK_BACKEND: 'x11' };
  const again = spawnSync(VORN, [], { env, timeout: 20000 });
  assert.equal(again.status, 0, String(again.stderr));
  await waitUntil(() => !windowProperty(main.id, '_NET_WM_STATE').includes('_NET_WM_STATE_HIDDEN'), 60000,
    'main to be restored');
  await waitUntil(() => activeWindow() === Number(main.id), 60000, 'main to have the focus');
  assert.ok(mainWindow(), 'main is mapped');
});

test('the windows and the tray show the application icon from the theme', async () => {
  // A themed icon reaches the window manager in several sizes; the compiled-in stand-in has one, 32 px.
  const sizes = (id) => [...windowProperty(id, '_NET_WM_ICON').matchAll(/Icon \((\d+) x \d+\)/g)].map((m) => Number(m[1]));
  const main = mainWindow();
  assert.ok(sizes(main.id).length > 1, `main icon sizes ${sizes(main.id)}`);
  await openPanelByIcon();
  const panel = panelWindow();
  assert.ok(sizes(panel.id).length > 1, `panel icon sizes ${sizes(panel.id)}`);
  await closePanel();

  // The tray shows the icon's blue ground, which the old black template picture did not have.
  const icon = trayIconWindow();
  const pixels = execFileSync('import', ['-window', 'root', '-crop', `${icon.w}x${icon.h}+${icon.x}+${icon.y}`, 'txt:-'],
    { encoding: 'utf8' });
  const blue = [...pixels.matchAll(/\((\d+),(\d+),(\d+)/g)].filter(([, r, g, b]) => Number(b) > Number(r) + 80 && Number(b) > 120);
  assert.ok(blue.length > 10, `blue pixels in the tray icon: ${blue.length}`);
});
