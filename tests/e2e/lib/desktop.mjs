// The desktop pieces some tests need: a window manager for focus, a tray host for the status icon.
import { spawn, execFileSync } from 'node:child_process';
import { sleep } from './driver.mjs';

function rootHasWindowManager() {
  try {
    return /window id/.test(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }));
  } catch {
    return false;
  }
}

// Starts openbox unless a window manager runs already; returns a stop function.
export async function startWindowManager() {
  if (rootHasWindowManager()) return () => {};
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  for (let i = 0; i < 50 && !rootHasWindowManager(); i++) await sleep(100);
  return () => wm.kill('SIGTERM');
}

export async function startTrayHost() {
  const tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '120',
    '--heighttype', 'pixel', '--height', '24', '--SetDockType', 'true', '--SetPartialStrut', 'true',
    '--transparent', 'false', '--tint', '0x333333'], { stdio: 'ignore' });
  await sleep(500);
  return () => tray.kill('SIGTERM');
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
