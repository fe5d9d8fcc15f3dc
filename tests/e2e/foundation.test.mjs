// The main window, its compiled-in page, the content security policy and the dialog and opener
// page scripts, in the real vorn.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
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
  await vorn.waitFor('return document.readyState === "complete" && !!document.getElementById("root")');
});

after(async () => {
  await vorn?.close();
  await stopWm?.();
  home?.cleanup();
});

test('the main window shows index.html at 1200 x 800 and does not shrink below 960 x 600', async () => {
  const [href, width, height, lang, title] = await vorn.exec(
    'return [location.href, innerWidth, innerHeight, document.documentElement.lang, document.title]');
  assert.equal(href, 'app://localhost/index.html');
  assert.deepEqual([width, height, lang, title], [1200, 800, 'zh-CN', 'Vorn']);

  const id = visibleWindows().find((w) => xdotool('getwindowname', w) === 'Vorn');
  xdotool('windowsize', id, '400', '300');
  await sleep(500);
  const [w2, h2] = await vorn.exec('return [innerWidth, innerHeight]');
  assert.ok(w2 >= 960 && h2 >= 600, `shrunk to ${w2} x ${h2}`);
});

test('a stored dark theme is applied by the inline script before the page renders', async () => {
  await vorn.exec('localStorage.setItem("vorn-theme", "dark"); location.reload();');
  await sleep(300);
  await vorn.waitFor('return document.readyState === "complete"');
  assert.equal(await vorn.exec('return document.documentElement.dataset.theme'), 'dark');
});

test('only inline scripts whose hash the policy carries run', async () => {
  const result = await vorn.execAsync(`
    const done = arguments[arguments.length - 1];
    const original = [...document.querySelectorAll('script:not([src])')][0].textContent;
    const run = (text) => { const s = document.createElement('script'); s.textContent = text; document.head.appendChild(s); };
    localStorage.setItem('vorn-theme', 'light');
    run(original);
    const same = document.documentElement.dataset.theme;
    localStorage.setItem('vorn-theme', 'dark');
    run(original + ' ');
    window.__probe = 0;
    run('window.__probe = 1');
    setTimeout(() => done([same, document.documentElement.dataset.theme, window.__probe]), 100);
  `);
  assert.deepEqual(result, ['light', 'light', 0]);
});

test('paths outside the compiled-in files are not served, not even from disk', async () => {
  const statuses = await vorn.execAsync(`
    const done = arguments[arguments.length - 1];
    Promise.all(['/nope.html', '/etc/hostname', '/%2E%2E/%2E%2E/etc/hostname', '/index.html']
      .map((p) => fetch(p).then((r) => r.status, () => 'failed'))).then(done);
  `);
  assert.deepEqual(statuses, [404, 404, 404, 200]);
});

// Waits for the one new window beside those given, focuses it and presses a key in it.
async function answerDialog(before, key) {
  let dialog;
  for (let i = 0; i < 50 && !dialog; i++) {
    dialog = visibleWindows().find((w) => !before.includes(w));
    if (!dialog) await sleep(100);
  }
  assert.ok(dialog, 'no dialog appeared');
  xdotool('windowactivate', '--sync', dialog);
  xdotool('key', '--clearmodifiers', key);
  for (let i = 0; i < 50 && visibleWindows().includes(dialog); i++) await sleep(100);
  return !visibleWindows().includes(dialog);
}

test('alert shows a native message box and returns at once; confirm resolves true only for OK', async () => {
  const before = visibleWindows();
  assert.equal(await vorn.exec('return window.alert("你好") === undefined'), true);
  assert.equal(await answerDialog(before, 'Return'), true);

  const answers = [];
  for (const key of ['Return', 'Escape']) {
    await vorn.exec('window.__answer = undefined; window.confirm("继续吗？").then((v) => (window.__answer = v));');
    await answerDialog(before, key);
    answers.push(await vorn.waitFor('return window.__answer === undefined ? null : [window.__answer]'));
  }
  assert.deepEqual(answers, [[true], [false]]);
});

test('an http link with target _blank opens in the system handler and the page stays', async () => {
  const link = await vorn.exec(`
    const a = document.createElement('a');
    a.href = 'http://example.com/read?x=1'; a.target = '_blank'; a.id = 'ext'; a.textContent = 'outside';
    a.style = 'position:fixed;top:100px;left:100px;z-index:99999;font-size:30px';
    document.body.appendChild(a);
    return location.href;`);
  const element = await vorn.find('#ext');
  const id = Object.values(element)[0];
  await vorn.click(id);
  const opened = join(home.root, 'opened.txt');
  for (let i = 0; i < 30 && !existsSync(opened); i++) await sleep(100);
  assert.equal(readFileSync(opened, 'utf8').trim(), 'http://example.com/read?x=1');
  assert.equal(await vorn.exec('return location.href'), link);
});
