// The desktop pieces some tests need: a window manager for focus, a tray host for the status icon.
import { spawn, execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { sleep } from './driver.mjs';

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

// Visible top-level windows of a WM class, newest last.
export function visibleWindows(className = 'vorn') {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--class', className], { encoding: 'utf8' })
      .trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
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
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--name', '^main-tray$'], { encoding: 'utf8' }).trim().split('\n');
  } catch {}
  return ids.filter(Boolean).map((id) => ({ id, ...geometry(id) })).find((g) => g.viewable && g.w > 1 && g.h > 1);
}

// The quick panel: the visible Vorn window 392 pixels wide.
export const panelWindow = () => visibleWindows().map((id) => ({ id, ...geometry(id) })).find((g) => g.w === 392);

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
