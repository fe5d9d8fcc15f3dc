// What the main window's screens promise, kept in the real vorn with the real vorn-core and a small
// dictionary, under Xvfb with openbox: the import hint names what imports, a dropped file of another
// kind and a local path in the import box are refused with a reason, Ctrl+S on the dictionary page adds
// the word shown, the dictionary page offers no way to itself and no AI voice, and the wordbook takes
// back words added in the last 10 minutes, also those added in the quick panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeVornTree, SMALL_DICTIONARY_CSV } from './lib/vorn_tree.mjs';

const tree = makeVornTree({ dictionary: { csv: SMALL_DICTIONARY_CSV } });
process.env.VORN_BINARY = tree.vorn;
const { startVorn, makeHome, sleep, waitUntil, xdotool } = await import('./lib/driver.mjs');
const { startWindowManager, startTrayHost, trayIconWindow, chooseTrayMenuItem, panelWindow, dragFilesOnto, mainWindow,
  screenshot } = await import('./lib/desktop.mjs');

let home;
let vorn;
let stopWm;
let stopTray;

const coreCall = (method, params) =>
  vorn.execAsync(`const done = arguments[arguments.length - 1];
    window.__VORN__.invoke('core_call', { method: arguments[0], params: arguments[1] })
      .then((r) => done(r && 'result' in r ? r.result : { failed: r?.error ?? r }), (e) => done({ failed: e }));`,
  method, params);

const texts = (css) => vorn.exec('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)', css);

async function click(css) {
  const element = await vorn.find(css);
  await vorn.click(Object.values(element)[0]);
}

const toastSays = (fragment) =>
  vorn.waitFor(`return [...document.querySelectorAll('[data-testid="toast"]')].some((t) => t.textContent.includes(arguments[0]))`,
    { args: [fragment] });

// Screens are looked at after the next two frames, so the shot shows what the page drew last.
async function shot(name) {
  await vorn.execAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)))');
  screenshot(name);
}

async function go(nav, screen) {
  await click(`[data-testid="nav-${nav}"]`);
  await vorn.waitFor(`return !!document.querySelector('[data-testid="screen-${screen}"]')`);
}

before(async () => {
  stopWm = await startWindowManager();
  stopTray = await startTrayHost();
  home = makeHome();
  vorn = await startVorn({ home });
  await vorn.waitFor('return document.readyState === "complete" && !!document.querySelector("[data-testid=screen-home]")',
    { timeout: 60000 });
  await waitUntil(() => mainWindow(), 60000, 'the main window');
});

after(async () => {
  await vorn?.close();
  await stopTray?.();
  await stopWm?.();
  home?.cleanup();
  tree.cleanup();
});

test('the import hint names the kinds that import, and no others', async () => {
  const hint = (await texts('[data-testid="import-composer"] .actions .muted')).join('');
  assert.match(hint, /网页/);
  assert.match(hint, /文本（\.txt）/);
  assert.match(hint, /Markdown（\.md）/);
  assert.doesNotMatch(hint, /PDF|EPUB|DOCX|图片/);
  await shot('home-import-hint');
});

test('a dropped saved web page gets a row that says it was not imported and why', async () => {
  const page = join(home.root, 'Saved Article.html');
  const notes = join(home.root, 'field-notes.md');
  writeFileSync(page, '<!doctype html><title>Saved</title><p>A page saved from a browser.</p>');
  writeFileSync(notes, '# Field notes\n\nThe tide came in early and the boats stayed out.\n');
  const stopSource = await dragFilesOnto([page, notes]);
  try {
    await vorn.waitFor(`return [...document.querySelectorAll('[data-testid="import-label"]')]
      .some((l) => l.textContent.startsWith('已放进书架'))`, { timeout: 60000 });
  } finally {
    await stopSource();
  }
  const rows = await vorn.exec(`return [...document.querySelectorAll('[data-testid="import-row"]')]
    .map((r) => [r.querySelector('.grow').textContent, r.querySelector('[data-testid="import-label"]').textContent,
      r.querySelector('[data-testid="import-label"]').className])`);
  // The imported file's row takes its document's title.
  assert.deepEqual(rows.map((r) => r[0]), ['Field notes', 'Saved Article.html']);
  assert.equal(rows[1][1], '没有导入：不能导入 .html 文件。可以拖入 .txt 或 .md 文件，网页请粘贴网址。');
  assert.equal(rows[1][2], 'hard');
  // Only the Markdown file reached the Core.
  const list = await coreCall('documents.list', { sort: 'opened', limit: 10 });
  assert.deepEqual(list.items.map((d) => d.title), ['Field notes']);
  await shot('home-dropped-html');
});

test('a local path or file: address in the import box is refused with a hint to drop the file', async () => {
  const before = (await coreCall('documents.list', { limit: 50 })).items.length;
  for (const typed of [join(home.root, 'field-notes.md'), `file://${join(home.root, 'Saved Article.html')}`]) {
    await click('[data-testid="composer-text"]');
    await vorn.waitFor('return document.activeElement?.dataset.testid === "composer-text"');
    xdotool('key', 'ctrl+a', 'BackSpace');
    xdotool('type', '--delay', '10', typed);
    await vorn.waitFor('return document.querySelector(\'[data-testid="composer-text"]\').value === arguments[0]', { args: [typed] });
    xdotool('key', 'ctrl+Return');
    await toastSays('这是本机文件的路径，不会当作文章导入。请把文件拖到窗口里。');
    // The draft stays for the learner to see.
    assert.equal(await vorn.exec('return document.querySelector(\'[data-testid="composer-text"]\').value'), typed);
  }
  await shot('home-local-path');
  // An English sentence still imports as an article, so the Core is reachable and nothing above was stored.
  xdotool('key', 'ctrl+a', 'BackSpace');
  xdotool('type', '--delay', '5', 'The quay was quiet before the boats came back.');
  xdotool('key', 'ctrl+Return');
  await waitUntil(async () => (await coreCall('documents.list', { limit: 50 })).items.length === before + 1, 60000,
    'the sentence to be imported');
  const titles = (await coreCall('documents.list', { limit: 50 })).items.map((d) => d.title);
  assert.ok(titles.every((t) => !t.includes(home.root) && !t.startsWith('file:')), JSON.stringify(titles));
});

test('the dictionary page: one system-voice speaker, no buttons to itself, and Ctrl+S adds the word shown', async () => {
  await go('dict', 'dict');
  await click('[data-testid="dict-input"]');
  xdotool('type', '--delay', '30', 'apple');
  xdotool('key', 'Return');
  await vorn.waitFor(`return document.querySelector('[data-testid="entry-headword"]')?.textContent === 'apple'`);
  const card = '[data-testid="entry-card"]';
  assert.deepEqual(await texts(`${card} .actions button`), ['加入生词本', '问 Vorn']);
  assert.deepEqual(await vorn.exec(`return [...document.querySelectorAll('[data-testid="entry-card"] .speak-btn')]
    .map((b) => b.getAttribute('aria-label'))`), ['朗读']);
  await shot('dict-entry');

  // With the focus away from the input too: the key belongs to the page.
  await vorn.exec('document.activeElement.blur()');
  xdotool('key', 'ctrl+s');
  await toastSays('已加入生词本：apple');
  await vorn.waitFor(`return !!document.querySelector('[data-testid="stage-picker"]')`);
  assert.equal((await coreCall('dict.entry', { word: 'apple' })).in_wordbook, true);
  assert.deepEqual(await texts(`${card} .actions button`), ['问 Vorn']);
  await shot('dict-entry-tracked');

  // A second Ctrl+S on a tracked word adds nothing and says nothing.
  const added = async () => (await texts('[data-testid="toast"]')).filter((t) => t.includes('已加入生词本')).length;
  const toasts = await added();
  xdotool('key', 'ctrl+s');
  await sleep(300);
  assert.ok(await added() <= toasts, "a second add toast");
});

test('the wordbook offers undo for words just added and unchanged, and takes them out', async () => {
  await go('words', 'words');
  // One more word added on this page itself.
  await click('.toolbar .text-input');
  xdotool('type', '--delay', '30', 'serendipity');
  xdotool('key', 'Return');
  await vorn.waitFor(`return [...document.querySelectorAll('[data-testid="terms"] li b')].map((b) => b.textContent).join() === 'serendipity,apple'`);
  await vorn.waitFor(`return document.querySelectorAll('[data-testid="term-undo"]').length === 2`);
  await shot('words-undo');

  // A word changed after it was added can no longer be taken back whole: its button goes.
  await coreCall('terms.mark', { text: 'serendipity', status: 2 });
  await vorn.waitFor(`return document.querySelectorAll('[data-testid="term-undo"]').length === 1`);
  const row = await vorn.exec(`return document.querySelector('[data-testid="term-undo"]').closest('li').querySelector('b').textContent`);
  assert.equal(row, 'apple');

  await click('[data-testid="term-undo"]');
  await vorn.waitFor(`return [...document.querySelectorAll('[data-testid="terms"] li b')].map((b) => b.textContent).join() === 'serendipity'`);
  assert.equal((await coreCall('dict.entry', { word: 'apple' })).in_wordbook, false);
  assert.equal(await vorn.exec(`return document.querySelectorAll('[data-testid="term-undo"]').length`), 0);
  // No error came of it.
  assert.deepEqual((await texts('[data-testid="toast"]')).filter((t) => /撤销|不能/.test(t) && !t.includes('已加入')), []);
});

test('a word added in the quick panel can be taken back on the wordbook page', async () => {
  await waitUntil(() => trayIconWindow(), 60000, 'the tray icon');
  await chooseTrayMenuItem(1);
  await waitUntil(() => panelWindow(), 60000, 'the panel window');
  let panel;
  let main;
  for (const handle of await vorn.windows()) {
    await vorn.switchTo(handle);
    if ((await vorn.exec('return location.href')).endsWith('/tray.html')) panel = handle;
    else main = handle;
  }
  await vorn.switchTo(panel);
  await vorn.waitFor('return document.hasFocus() && document.activeElement?.dataset.testid === "tray-input"');
  xdotool('type', '--delay', '40', 'apply');
  await vorn.waitFor(`return document.querySelector('[data-testid="entry-headword"]')?.textContent === 'apply'`);
  // The panel's card has the one system-voice speaker too.
  assert.deepEqual(await vorn.exec(`return [...document.querySelectorAll('[data-testid="entry-card"] .speak-btn')]
    .map((b) => b.getAttribute('aria-label'))`), ['朗读']);
  xdotool('key', 'ctrl+s');
  await toastSays('已加入生词本：apply');
  xdotool('key', 'Escape', 'Escape');
  await waitUntil(() => !panelWindow(), 60000, 'the panel to hide');

  await vorn.switchTo(main);
  await vorn.waitFor(`return [...document.querySelectorAll('[data-testid="terms"] li')]
    .some((li) => li.querySelector('b').textContent === 'apply' && li.querySelector('[data-testid="term-undo"]'))`);
  await click('[data-testid="term-undo"]');
  await vorn.waitFor(`return ![...document.querySelectorAll('[data-testid="terms"] li b')].some((b) => b.textContent === 'apply')`);
  assert.equal((await coreCall('dict.entry', { word: 'apply' })).in_wordbook, false);
});
