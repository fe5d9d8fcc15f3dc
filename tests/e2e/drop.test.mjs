// Files dragged from another X client onto the main window: the shell grants and registers them,
// and the home page confirms and imports them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startVorn, makeHome, sleep, xdotool } from './lib/driver.mjs';
import { startWindowManager, geometry } from './lib/desktop.mjs';

async function waitForWindow(name) {
  for (let i = 0; i < 50; i++) {
    try {
      return xdotool('search', '--onlyvisible', '--name', `^${name}$`).split('\n')[0];
    } catch {
      await sleep(100);
    }
  }
  throw new Error(`no window ${name}`);
}

test('a file dropped on the main window is granted, registered and imported', async () => {
  const stopWm = await startWindowManager();
  const home = makeHome();
  const file = join(home.root, 'dropped-notes.txt');
  writeFileSync(file, 'Dropped notes\n\nA short passage that arrived by drag and drop.\n');
  const vorn = await startVorn({ home });
  const source = spawn(process.env.VORN_DRAG_SOURCE, [file], { stdio: 'ignore', env: { ...process.env, GDK_BACKEND: 'x11' } });
  try {
    await vorn.waitFor('return !!document.querySelector("[data-testid=screen-home]")', { timeout: 60000 });
    const target = geometry(await waitForWindow('Vorn'));
    xdotool('windowmove', await waitForWindow('vorn-drag-source'), String(target.x + target.w + 20), '40');
    await sleep(300);
    const src = geometry(await waitForWindow('vorn-drag-source'));
    const start = [src.x + 100, src.y + 100];
    const end = [target.x + target.w / 2, target.y + target.h / 2];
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

    const confirmed = await vorn.invoke('confirm_dropped_paths', { paths: [file, join(home.root, 'other.txt')] });
    assert.deepEqual(confirmed, { ok: true, value: { ok: true } });
    let listed = [];
    for (let i = 0; i < 100 && !listed.includes('dropped-notes'); i++) {
      const answer = await vorn.invoke('core_call', { method: 'documents.list', params: {} });
      listed = (answer.value.result?.items ?? []).map((d) => d.title);
      await sleep(100);
    }
    assert.ok(listed.includes('dropped-notes'), JSON.stringify(listed));
  } finally {
    source.kill('SIGTERM');
    await vorn.close();
    await stopWm();
    home.cleanup();
  }
});
