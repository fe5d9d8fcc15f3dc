// The command surface in the real vorn: Core calls from the page, the native file dialogs driven with
// xdotool, picked-path grants reaching the Core, and the window permission table.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startVorn, makeHome, sleep, xdotool } from './lib/driver.mjs';
import { startWindowManager, visibleWindows } from './lib/desktop.mjs';

let home;
let vorn;
let stopWm;

before(async () => {
  stopWm = await startWindowManager();
  home = makeHome();
  home.addCommand('xdg-open', `echo "$1" >> "${home.root}/opened.txt"`);
  vorn = await startVorn({ home });
  await vorn.waitFor('return document.readyState === "complete" && !!window.__VORN__');
});

after(async () => {
  await vorn?.close();
  await stopWm?.();
  home?.cleanup();
});

// Waits for one more visible window than `count` (a dialog of ours) and focuses it.
async function focusNewWindow(count) {
  for (let i = 0; i < 100; i++) {
    const windows = visibleWindows();
    if (windows.length > count) {
      const id = windows[windows.length - 1];
      try {
        xdotool('windowactivate', '--sync', id);
      } catch {}
      await sleep(400);
      return id;
    }
    await sleep(100);
  }
  throw new Error('no dialog appeared');
}

test('a page cannot call the secret namespace or register paths through core_call', async () => {
  for (const method of ['secret.get', 'system.registerPaths']) {
    const answer = await vorn.invoke('core_call', { method, params: { ref: 'openai', paths: ['/etc/passwd'] } });
    assert.deepEqual(answer, { ok: false, value: 'permission_denied' }, method);
  }
  const ping = await vorn.invoke('core_call', { method: 'system.ping', params: {} });
  assert.equal(ping.ok, true);
  assert.deepEqual(ping.value.result, { pong: true });
});

test('pick_file returns the chosen file, which the Core then imports; an un-picked path is refused', async () => {
  const folder = join(home.root, 'picked');
  mkdirSync(folder, { recursive: true });
  const picked = join(folder, 'notes.txt');
  const other = join(folder, 'other.txt');
  writeFileSync(picked, 'The quick brown fox jumps over the lazy dog.\n');
  writeFileSync(other, 'never picked\n');

  const count = visibleWindows().length;
  const pending = vorn.invoke('pick_file', { kinds: ['txt'] });
  await focusNewWindow(count);
  // The location entry first, so no typed character goes to the file list's search.
  xdotool('key', 'ctrl+l');
  await sleep(400);
  xdotool('type', '--delay', '30', picked);
  await sleep(500);
  xdotool('key', 'Return');
  const answer = await pending;
  assert.deepEqual(answer, { ok: true, value: { paths: [picked] } });

  const imported = await vorn.invoke('core_call', {
    method: 'documents.import', params: { source: { type: 'file', path: picked } } });
  assert.equal(imported.ok, true);
  assert.equal(imported.value.error, undefined, JSON.stringify(imported.value));

  const refused = await vorn.invoke('core_call', {
    method: 'documents.import', params: { source: { type: 'file', path: other } } });
  assert.equal(refused.ok, true);
  assert.equal(refused.value.error.data.code, 'permission_denied');
  assert.equal(refused.value.error.message, '这个文件没有经过选择或拖入');

  // The picked text also grants open_path; the other one does not.
  assert.deepEqual(await vorn.invoke('open_path', { path: other }), { ok: false, value: 'permission_denied' });
});

test('a cancelled pick_file answers no paths', async () => {
  const count = visibleWindows().length;
  const pending = vorn.invoke('pick_file', { kinds: [], multiple: null });
  await focusNewWindow(count);
  xdotool('key', 'Escape');
  assert.deepEqual(await pending, { ok: true, value: { paths: [] } });
});

test('save_text_file writes the text where the learner chose', async () => {
  const folder = join(home.root, 'saved');
  mkdirSync(folder, { recursive: true });
  const target = join(folder, 'words.txt');
  const text = 'apple\n苹果\r\n';
  const count = visibleWindows().length;
  const pending = vorn.invoke('save_text_file', { defaultName: 'words.txt', text });
  await focusNewWindow(count);
  xdotool('key', 'ctrl+a');
  xdotool('type', '--delay', '30', target);
  await sleep(300);
  xdotool('key', 'Return');
  assert.deepEqual(await pending, { ok: true, value: { path: target, saved: true } });
  assert.equal(readFileSync(target, 'utf8'), text);
});

test('the main page may use its granted operations and nothing else', async () => {
  const refused = [
    ['plugin:window|hide', {}],
    ['plugin:updater|check', {}],
    ['plugin:opener|open_path', { path: '/etc/hostname' }],
    ['plugin:opener|open_url', { url: 'tel:+123' }],
    ['plugin:http|fetch', { url: 'https://example.org/' }],
    ['plugin:window|set_size', {}],
  ];
  for (const [command, args] of refused) {
    const answer = await vorn.invoke(command, args);
    assert.equal(answer.ok, false, command);
  }
  const title = await vorn.invoke('plugin:window|title', {});
  assert.equal(title.ok, true, JSON.stringify(title));
});

test('names outside the command table are rejected by the framework', async () => {
  for (const name of ['Core_call', 'core_call ', 'tray']) {
    const answer = await vorn.invoke(name, { method: 'system.ping' });
    assert.equal(answer.ok, false, name);
    assert.match(String(answer.value), /not found/);
  }
});

test('malformed and oversized invocations are refused in Chinese, the huge one before it is parsed', async () => {
  const post = (kind) =>
    vorn.execAsync(
      `const done = arguments[arguments.length - 1];
      const messages = {
        huge: JSON.stringify({ cmd: 'core_call', args: { method: 'system.ping', params: { text: 'x'.repeat(9 * 1024 * 1024) } } }),
        shapeless: JSON.stringify({ nope: 1 }),
        raw: JSON.stringify({ cmd: 'core_call', args: 'raw' }),
      };
      window.webkit.messageHandlers.vorn.postMessage(messages[arguments[0]]).then(done, (e) => done('!' + String(e)));`,
      kind,
    );
  const refused = async (kind) => {
    const reply = await post(kind);
    assert.equal(reply[0], '0', `${kind}: ${String(reply).slice(0, 200)}`);
    return JSON.parse(reply.slice(1));
  };
  assert.equal(await refused('huge'), '这次调用带的数据太大了（超过 8 MB），没有处理');
  assert.equal(await refused('shapeless'), '调用格式不对：应为带命令名 cmd 的 JSON 对象');
  assert.match(await refused('raw'), /^命令 core_call 的调用带的是原始字节，不是 JSON 参数对象/);
  const ping = await vorn.invoke('core_call', { method: 'system.ping', params: {} });
  assert.deepEqual(ping.value.result, { pong: true });
});
