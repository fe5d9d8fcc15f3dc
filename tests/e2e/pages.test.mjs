// The quick panel page and the main page in the real vorn with the real vorn-core and a small dictionary,
// under Xvfb with openbox and trayer: the panel opened from the tray menu, look-ups, adding to the word
// list with undo, importing a pasted address, handing a question to the main window, Escape; in the main
// window a vorn link that imports and a Core killed from outside that retry brings back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import http from 'node:http';
import { makeVornTree, SMALL_DICTIONARY_CSV } from './lib/vorn_tree.mjs';

const tree = makeVornTree({ dictionary: { csv: SMALL_DICTIONARY_CSV } });
process.env.VORN_BINARY = tree.vorn;
const { startVorn, makeHome, sleep, waitUntil, xdotool } = await import('./lib/driver.mjs');
const { startWindowManager, startTrayHost, trayIconWindow, panelWindow, chooseTrayMenuItem } = await import('./lib/desktop.mjs');

let home;
let vorn;
let stopWm;
let stopTray;
let server;
let base;
let clipboardOwner;
let mainHandle;
let panelHandle;

const ARTICLE = `<!doctype html><html><head><title>Harbour Lights</title></head><body><article>
<h1>Harbour Lights</h1>
<p>The boats went out before dawn, and the harbour lights were still burning when the first nets came in.</p>
<p>Nobody on the quay spoke much; the gulls did the talking, circling the masts and waiting for scraps.</p>
<p>By noon the market was full, and the smell of salt and diesel drifted up the narrow streets.</p>
</article></body></html>`;

// Serves articles on the loopback, each answer a little late so the import's labels can be seen.
function startArticleServer() {
  return new Promise((resolve) => {
    const s = http.createServer((request, response) => {
      setTimeout(() => {
        if (!request.url.startsWith('/article')) {
          response.writeHead(404).end();
          return;
        }
        const body = ARTICLE.replaceAll('Harbour Lights', request.url.includes('second') ? 'Second Tide' : 'Harbour Lights');
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(body);
      }, 400);
    });
    s.listen(0, '127.0.0.1', () => resolve(s));
  });
}


// Puts text on the X clipboard; xclip stays in the foreground as its owner until the next call.
async function setClipboard(text) {
  clipboardOwner?.kill('SIGTERM');
  clipboardOwner = spawn('xclip', ['-quiet', '-selection', 'clipboard'], { stdio: ['pipe', 'ignore', 'ignore'] });
  clipboardOwner.stdin.end(text);
  await sleep(200);
}

// Runs a script in one window and comes back to the panel.
async function inWindow(handle, script, ...args) {
  await vorn.switchTo(handle);
  return vorn.exec(script, ...args);
}

const coreCall = (method, params) =>
  vorn.execAsync(`const done = arguments[arguments.length - 1];
    window.__VORN__.invoke('core_call', { method: arguments[0], params: arguments[1] })
      .then((r) => done(r && 'result' in r ? r.result : { failed: r?.error ?? r }), (e) => done({ failed: e }));`,
  method, params);

const text = (testid) =>
  `const e = document.querySelector('[data-testid="${testid}"]'); return e ? e.textContent : null;`;

async function clickTestId(testid) {
  const element = await vorn.find(`[data-testid="${testid}"]`);
  await vorn.click(Object.values(element)[0]);
}

async function openPanelFromMenu() {
  await chooseTrayMenuItem(1);
  await waitUntil(() => panelWindow(), 60000, 'the panel window');
  await vorn.switchTo(panelHandle);
  await vorn.waitFor('return document.hasFocus() && document.activeElement?.dataset.testid === "tray-input"');
}

before(async () => {
  server = await startArticleServer();
  base = `http://127.0.0.1:${server.address().port}`;
  stopWm = await startWindowManager();
  stopTray = await startTrayHost();
  home = makeHome();
  await setClipboard('went');
  vorn = await startVorn({ home });
  await vorn.waitFor('return document.readyState === "complete" && !!document.querySelector("[data-testid=screen-home]")',
    { timeout: 60000 });
  await waitUntil(() => trayIconWindow(), 60000, 'the tray icon');
  await sleep(600);
});

after(async () => {
  await vorn?.close();
  clipboardOwner?.kill('SIGTERM');
  await stopTray?.();
  await stopWm?.();
  server?.close();
  home?.cleanup();
  tree.cleanup();
});

test('the tray menu item "quick" opens the panel, whose page automation reaches as a window of its own', async () => {
  const handles = await vorn.windows();
  mainHandle = handles[0];
  await chooseTrayMenuItem(1);
  await waitUntil(() => panelWindow(), 60000, 'the panel window');
  for (const handle of await vorn.windows()) {
    await vorn.switchTo(handle);
    const href = await vorn.exec('return location.href');
    if (href.endsWith('/tray.html')) panelHandle = handle;
    else if (href.endsWith('/index.html')) mainHandle = handle;
  }
  assert.ok(panelHandle, 'the panel web view is listed in the window handles');
  await vorn.switchTo(panelHandle);
  await vorn.waitFor('return document.hasFocus() && document.activeElement?.dataset.testid === "tray-input"');
  assert.equal(await vorn.exec('return document.body.className'), 'tray-body');
});

test('typing "went" suggests its base form "go" and shows the entry of "go"', async () => {
  xdotool('type', '--delay', '40', 'went');
  await vorn.waitFor(`const l = document.querySelector('[data-testid="tray-suggestions"]');
    return l && l.textContent.includes('wentletrap')`);
  const words = await vorn.exec(`return [...document.querySelectorAll('[data-testid="tray-suggestions"] li b')]
    .map((b) => b.textContent)`);
  assert.deepEqual(words, ['go', 'wentletrap']);
  assert.match(await vorn.exec(text('tray-suggestions')), /vi\. 去, 走/);
  await vorn.waitFor(`return document.querySelector('[data-testid="entry-headword"]')?.textContent === 'go'`);
  assert.equal(await vorn.exec(text('entry-via')), null);
});

test('"went" picked from the clipboard chip shows the entry of "go" reached through "went"', async () => {
  xdotool('key', 'Escape');
  await vorn.waitFor(`return document.querySelector('[data-testid="tray-input"]').value === ''`);
  await vorn.waitFor(text('clip-chip'));
  assert.match(await vorn.exec(text('clip-chip')), /剪贴板中的词went查词/);
  await vorn.exec(`document.querySelector('[data-testid="clip-chip"] button').scrollIntoView()`);
  const button = await vorn.find('[data-testid="clip-chip"] button');
  await vorn.click(Object.values(button)[0]);
  await vorn.waitFor(`return document.querySelector('[data-testid="entry-via"]')?.textContent === '“went”的原形词条'`);
  assert.equal(await vorn.exec(text('entry-headword')), 'go');
  assert.equal(await vorn.exec(`return document.querySelector('[data-testid="tray-input"]').value`), 'went');
  assert.equal(await vorn.exec(text('entry-add')), '加入生词本');
});

test('Ctrl+S adds the base form to the word list and the toast\'s undo takes it out again', async () => {
  // The chip's button took the focus and went away with the chip; the learner clicks back into the input.
  await clickTestId('tray-input');
  await vorn.waitFor('return document.hasFocus() && document.activeElement?.dataset.testid === "tray-input"');
  xdotool('key', 'ctrl+s');
  await vorn.waitFor(`return [...document.querySelectorAll('[data-testid="toast"]')]
    .some((t) => t.textContent.includes('已加入生词本：go'))`);
  assert.equal(await vorn.exec(text('toast-action')), '撤销');
  assert.equal((await coreCall('dict.entry', { word: 'went' })).in_wordbook, true);
  // The card reloads with the stage picker instead of the add button.
  await vorn.waitFor(`return !!document.querySelector('[data-testid="stage-picker"]')`);

  await clickTestId('toast-action');
  await waitUntil(async () => (await coreCall('dict.entry', { word: 'went' })).in_wordbook === false, 60000, 'the undo');
  assert.equal((await coreCall('dict.entry', { word: 'went' })).term, undefined);
  await vorn.waitFor(`return !!document.querySelector('[data-testid="entry-add"]')`);
});

test('a pasted loopback address is imported with its status labels and ends with a document', async (t) => {
  const url = `${base}/article.html`;
  await setClipboard(url);
  await vorn.exec(`
    window.__labels = [];
    new MutationObserver(() => {
      const s = document.querySelector('[data-testid="import-status"]');
      const label = s ? s.textContent : null;
      if (label && window.__labels.at(-1) !== label) window.__labels.push(label);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  // The toast's button took the focus with it; back into the input, select all and paste.
  await clickTestId('tray-input');
  await vorn.waitFor('return document.activeElement?.dataset.testid === "tray-input"');
  xdotool('key', 'ctrl+a', 'ctrl+v');
  await vorn.waitFor(text('url-card'));
  assert.match(await vorn.exec(text('url-card')), new RegExp(url.replace(/[.?]/g, '\\$&')));
  xdotool('key', 'Return');
  await vorn.waitFor(`return document.querySelector('[data-testid="import-status"]')?.textContent === '已放进书架：Harbour Lights'`,
    { timeout: 60000 });
  const labels = await vorn.exec('return window.__labels');
  t.diagnostic(`labels: ${labels.join(' → ')}`);
  assert.equal(labels[0], '开始导入…');
  assert.equal(labels.at(-1), '已放进书架：Harbour Lights');
  // In between, for the 400 ms the server takes: the page's own label or the Core's progress labels.
  const between = labels.slice(1, -1);
  assert.ok(between.length > 0 && between.every((l) => ['正在导入…', '排队', '下载网页', '提取正文', '放进书架'].includes(l)),
    `labels: ${labels.join(' | ')}`);
  assert.match(await vorn.exec(text('url-card')), /开始阅读/);
  const list = await coreCall('documents.list', { sort: 'opened', limit: 5 });
  assert.deepEqual(list.items.map((d) => d.title), ['Harbour Lights']);
});

test('an ask goes to the main window, which shows the question; the panel hides', async () => {
  const question = '这句话里的 serendipity 是什么意思？';
  await setClipboard(question);
  xdotool('key', 'ctrl+a', 'ctrl+v');
  await vorn.waitFor(text('ask-card'));
  xdotool('key', 'Return');
  await waitUntil(() => !panelWindow(), 60000, 'the panel to hide');
  await vorn.switchTo(mainHandle);
  await vorn.waitFor(`return document.querySelector('[data-testid="chat-question"]')?.textContent === arguments[0]`,
    { args: [question] });
  assert.match(await vorn.exec('return decodeURIComponent(location.hash)'), /#\/chat\/new\?ask=这句话里的 serendipity/);
});

test('Escape empties a filled input first and hides the panel on the second press', async () => {
  await openPanelFromMenu();
  // The page kept its state while hidden: the question is still there, selected.
  assert.equal(await vorn.exec(`return document.querySelector('[data-testid="tray-input"]').value`),
    '这句话里的 serendipity 是什么意思？');
  xdotool('key', 'Escape');
  await vorn.waitFor(`return document.querySelector('[data-testid="tray-input"]').value === ''`);
  assert.ok(panelWindow(), 'the first Escape keeps the panel');
  xdotool('key', 'Escape');
  await waitUntil(() => !panelWindow(), 60000, 'the panel to hide');
});

test('a vorn link given to a second vorn goes to the running one and imports on the main page', async () => {
  await vorn.switchTo(mainHandle);
  await vorn.exec(`
    window.__routes = [];
    for (const name of ['pushState', 'replaceState']) {
      const original = history[name];
      history[name] = function (...args) {
        const result = original.apply(this, args);
        window.__routes.push(location.hash);
        return result;
      };
    }`);
  const url = `${base}/article-second.html?from=link`;
  const link = `vorn://import?url=${encodeURIComponent(url)}`;
  const second = spawnSync(tree.vorn, [link], { env: { ...process.env, ...home.env, GDK_BACKEND: 'x11' }, timeout: 20000 });
  assert.equal(second.status, 0, String(second.stderr));
  await vorn.waitFor('return window.__routes.length > 0');
  assert.equal((await vorn.exec('return window.__routes'))[0], `#/?import=${encodeURIComponent(url)}`);
  await vorn.waitFor(`return [...document.querySelectorAll('[data-testid="import-label"]')]
    .some((l) => l.textContent === '已放进书架：Second Tide')`, { timeout: 60000 });
  // The address left the route once taken, so a reload does not import it twice.
  assert.equal(await vorn.exec('return location.hash'), '#/');
});

test('a Core killed from outside shows the disconnected state, and retry brings it back', async () => {
  await vorn.switchTo(mainHandle);
  const shell = vorn.pid();
  const corePid = Number(execFileSync('pgrep', ['-P', String(shell), '-f', 'vorn-core'], { encoding: 'utf8' }).trim());
  assert.ok(corePid > 0);
  process.kill(corePid, 'SIGKILL');
  await vorn.waitFor(text('core-disconnected'));
  assert.match(await vorn.exec(text('core-disconnected')), /重试/);
  assert.equal((await coreCall('system.ping', {})).failed?.data?.code, 'core_exited');

  await clickTestId('core-retry');
  await vorn.waitFor(`return !document.querySelector('[data-testid="core-disconnected"]')`, { timeout: 60000 });
  assert.deepEqual(await coreCall('system.ping', {}), { pong: true });
  const again = Number(execFileSync('pgrep', ['-P', String(shell), '-f', 'vorn-core'], { encoding: 'utf8' }).trim());
  assert.notEqual(again, corePid);
  // The new Core has the same data: the documents imported before are still there.
  const list = await coreCall('documents.list', { sort: 'opened', limit: 5 });
  assert.equal(list.items.length, 2);
});
