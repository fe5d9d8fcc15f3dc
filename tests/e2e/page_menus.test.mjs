// Right-clicks in the real vorn under Xvfb with openbox: a page area without a menu of its own shows
// no menu at all (never WebKit's back, forward, stop and reload), while a text field keeps its editing menu.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startVorn, makeHome, sleep, waitUntil, xdotool } from './lib/driver.mjs';
import { startWindowManager, placedWindows, mainWindow } from './lib/desktop.mjs';

let home;
let vorn;
let stopWm;

before(async () => {
  stopWm = await startWindowManager();
  home = makeHome();
  vorn = await startVorn({ home });
  await vorn.waitFor('return document.readyState === "complete" && !!document.querySelector("[data-testid=screen-home]")');
});

after(async () => {
  await vorn?.close();
  await stopWm?.();
  home?.cleanup();
});

// Right-clicks the middle of an element of the main page; returns the windows that were there before.
async function rightClick(selector) {
  const main = mainWindow();
  xdotool('windowactivate', '--sync', main.id);
  const box = await vorn.exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, selector);
  const before = new Set(placedWindows().map((w) => w.id));
  xdotool('mousemove', '--sync', String(main.x + box.x), String(main.y + box.y), 'click', '3');
  return before;
}

const menuAppeared = (before) => placedWindows().some((w) => !before.has(w.id));

test('a text field keeps its editing menu; an empty page area shows none', async () => {
  // The field first: its menu shows that a right-click reaches WebKit at all.
  let before = await rightClick('[data-testid=composer-text]');
  await waitUntil(() => menuAppeared(before), 60000, 'the editing menu');
  xdotool('key', 'Escape');
  await waitUntil(() => !menuAppeared(before), 60000, 'the editing menu to close');

  // The page has seen the second click once its contextmenu event has run; WebKit decides on its
  // menu in the same turn, so a menu would be up by the next two frames.
  await vorn.exec('window.__menus = 0; addEventListener("contextmenu", () => window.__menus++);');
  before = await rightClick('[data-testid=screen-home] h1');
  await vorn.waitFor('return window.__menus === 1');
  await vorn.execAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));');
  await sleep(200);
  assert.equal(menuAppeared(before), false, 'no menu over the page');
});
