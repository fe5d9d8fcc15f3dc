// Files dragged from another X client onto the main window: the shell grants and registers them,
// and the home page confirms and imports them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startVorn, makeHome, sleep } from './lib/driver.mjs';
import { startWindowManager, dragFilesOnto } from './lib/desktop.mjs';

test('a file dropped on the main window is granted, registered and imported', async () => {
  const stopWm = await startWindowManager();
  const home = makeHome();
  const file = join(home.root, 'dropped-notes.txt');
  writeFileSync(file, 'Dropped notes\n\nA short passage that arrived by drag and drop.\n');
  const vorn = await startVorn({ home });
  let stopSource = async () => {};
  try {
    await vorn.waitFor('return !!document.querySelector("[data-testid=screen-home]")', { timeout: 60000 });
    stopSource = await dragFilesOnto([file]);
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
    await stopSource();
    await vorn.close();
    await stopWm();
    home.cleanup();
  }
});
