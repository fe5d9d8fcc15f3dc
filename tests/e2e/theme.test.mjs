// The learner's theme in the real vorn under Xvfb with openbox: a dark choice reaches GTK (readable
// title-bar buttons, no light frame), is kept by the shell so the next start is dark from its first
// frame, and every text and icon of every main screen and of the panel is readable in both themes,
// by contrast computed from the computed styles. With VORN_E2E_SHOTS set, every main screen and the
// panel are saved there in the dark theme and in English.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { makeVornTree, SMALL_DICTIONARY_CSV } from './lib/vorn_tree.mjs';

const tree = makeVornTree({ dictionary: { csv: SMALL_DICTIONARY_CSV } });
process.env.VORN_BINARY = tree.vorn;
const { defaultWait, startVorn, makeHome, sleep, waitUntil, xdotool } = await import('./lib/driver.mjs');
const { startWindowManager, startTrayHost, trayIconWindow, panelWindow, mainWindow, chooseTrayMenuItem } =
  await import('./lib/desktop.mjs');

const SHOTS = process.env.VORN_E2E_SHOTS;
const run = promisify(execFile);
let home;
let vorn;
let stopWm;
let stopTray;

// Relative luminance of an sRGB colour (0..255 channels).
function luminance([r, g, b]) {
  const lin = (v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

const ratio = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// The pixels of a screen rectangle, as [r, g, b] triples.
async function pixels({ x, y, w, h }, scale) {
  const args = ['x:root', '-crop', `${w}x${h}+${x}+${y}`, '+repage'];
  if (scale) args.push('-scale', `${scale}x${scale}!`);
  const { stdout } = await run('convert', [...args, '-depth', '8', 'txt:-'], { maxBuffer: 64 << 20, timeout: defaultWait });
  return [...stdout.matchAll(/:\s*\((\d+),(\d+),(\d+)/g)].map((m) => [Number(m[1]), Number(m[2]), Number(m[3])]);
}

const mainTheme = (theme) =>
  vorn.exec(`window.__beforeReload = true; localStorage.setItem('vorn-theme', arguments[0]); location.reload();`, theme)
    .then(() => vorn.waitFor('return !window.__beforeReload && document.readyState === "complete" && !!document.querySelector("[data-testid^=screen-]")'));

const storedTheme = () => {
  const file = join(home.dataDir, 'window-theme');
  return existsSync(file) ? readFileSync(file, 'utf8') : null;
};

async function mainHandle() {
  for (const handle of await vorn.windows()) {
    await vorn.switchTo(handle);
    if ((await vorn.exec('return location.href')).endsWith('/index.html')) return handle;
  }
  throw new Error('no main page');
}

async function activateMain() {
  const main = mainWindow();
  xdotool('windowactivate', '--sync', main.id);
  await sleep(300);
  return main;
}

before(async () => {
  stopWm = await startWindowManager();
  stopTray = await startTrayHost();
  home = makeHome();
});

after(async () => {
  await vorn?.close();
  await stopTray?.();
  await stopWm?.();
  home?.cleanup();
  tree.cleanup();
});

test('a dark choice darkens GTK\'s title-bar buttons and frame, and the next start is dark from its first frame', async () => {
  vorn = await startVorn({ home });
  await vorn.waitFor('return document.readyState === "complete" && !!document.querySelector("[data-testid=screen-home]")');
  await mainTheme('dark');
  await waitUntil(() => storedTheme() === 'dark', 60000, 'the shell to keep the theme');

  const main = await activateMain();
  // The window buttons sit at the top left over the page: light glyphs on the dark page.
  const buttons = await pixels({ x: main.x, y: main.y, w: 110, h: 44 });
  const byLight = [...buttons].sort((a, b) => luminance(b) - luminance(a));
  assert.ok(ratio(byLight[0], byLight.at(-1)) >= 3, `title-bar buttons: ${JSON.stringify([byLight[0], byLight.at(-1)])}`);
  assert.ok(luminance(byLight.at(-1)) < 0.05, 'the buttons lie on the dark page');
  // The window's outer 6 pixels on every side are as dark as the page.
  for (const edge of [
    { x: main.x, y: main.y + 60, w: 6, h: main.h - 120 },
    { x: main.x + main.w - 6, y: main.y + 60, w: 6, h: main.h - 120 },
    { x: main.x + 120, y: main.y + main.h - 6, w: main.w - 240, h: 6 },
    { x: main.x + 120, y: main.y, w: main.w - 240, h: 6 },
  ]) {
    const lightest = Math.max(...(await pixels(edge, 6)).map(luminance));
    assert.ok(lightest < 0.05, `edge ${JSON.stringify(edge)}: luminance ${lightest.toFixed(3)}`);
  }
  await vorn.close();
  vorn = null;

  // From the moment the window maps until its page has drawn, every frame is dark.
  const frames = [];
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      const window = mainWindow();
      if (window?.viewable) {
        try {
          const sample = await pixels({ x: window.x, y: window.y, w: window.w, h: window.h }, 12);
          frames.push(Math.max(...sample.map(luminance)));
        } catch {}
      } else {
        await sleep(20);
      }
    }
  })();
  vorn = await startVorn({ home });
  await vorn.waitFor('return document.readyState === "complete" && !!document.querySelector("[data-testid=screen-home]")');
  await waitUntil(() => frames.length >= 3, 60000, 'frames of the drawn page');
  sampling = false;
  await sampler;
  assert.ok(frames.every((l) => l < 0.2), `frames: ${frames.map((l) => l.toFixed(2)).join(' ')}`);
  assert.equal(await vorn.exec('return document.documentElement.dataset.theme'), 'dark');
});

test('light again: GTK draws light buttons and the kept theme follows', async () => {
  await mainHandle();
  await mainTheme('light');
  await waitUntil(() => storedTheme() === 'light', 60000, 'the shell to keep the theme');
  const main = await activateMain();
  const buttons = await pixels({ x: main.x, y: main.y, w: 110, h: 44 });
  const byLight = [...buttons].sort((a, b) => luminance(b) - luminance(a));
  assert.ok(luminance(byLight[0]) > 0.8, 'the buttons lie on the light page');
  assert.ok(ratio(byLight[0], byLight.at(-1)) >= 3, 'the glyphs stand out');
  await mainTheme('auto');
  await waitUntil(() => storedTheme() === 'auto', 60000, 'the shell to keep the theme');
});

// Every visible text, form value and icon whose contrast with what lies under it is below 4.5:1
// (3:1 for large text and icons); disabled controls are exempt.
const contrastFaults = `
  const parse = (c) => { const v = c.match(/[\\d.]+/g)?.map(Number) ?? [0, 0, 0, 0]; return [v[0], v[1], v[2], v.length > 3 ? v[3] : 1]; };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const lum = (c) => { const f = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]); };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  const background = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let bg = [255, 255, 255, 1];
    for (const layer of layers.reverse()) bg = over(layer, bg);
    return bg;
  };
  const opacity = (el) => { let o = 1; for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity); return o; };
  const visible = (el) => { const r = el.getBoundingClientRect(); const st = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && st.visibility === 'visible' && r.bottom > 0 && r.top < innerHeight; };
  const faults = [];
  const check = (el, needed, name) => {
    if (el.closest(':disabled, [aria-disabled=true]') || !visible(el)) return;
    const bg = background(el);
    const fg = parse(getComputedStyle(el).color);
    const shown = over([fg[0], fg[1], fg[2], fg[3] * opacity(el)], bg);
    const r = ratio(shown, bg);
    if (r < needed) faults.push(name.slice(0, 30) + ': ' + r.toFixed(2) + ' < ' + needed);
  };
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('svg')) continue;
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()).map((n) => n.textContent.trim()).join(' ');
    const st = getComputedStyle(el);
    const size = parseFloat(st.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(st.fontWeight) >= 700);
    if (own) check(el, large ? 3 : 4.5, own);
    else if (el.matches('input, textarea, select') && el.value) check(el, 4.5, el.value);
  }
  for (const svg of document.body.querySelectorAll('svg')) check(svg, 3, 'icon in ' + (svg.parentElement.textContent.trim() || svg.parentElement.getAttribute('aria-label') || svg.parentElement.className));
  return faults;`;

// The input's placeholder wider than the input, and buttons whose text runs onto a second line.
const cutOrWrapped = `
  const faults = [];
  const input = document.querySelector('[data-testid=tray-input]');
  // WebKit computes no style for ::placeholder: the size comes from the rule that sets it, if any.
  let placeholderSize = getComputedStyle(input).fontSize;
  for (const sheet of document.styleSheets)
    for (const rule of sheet.cssRules)
      if (rule.selectorText?.includes('::placeholder') && input.matches(rule.selectorText.replace(/::placeholder/g, '') || '*') && rule.style.fontSize)
        placeholderSize = rule.style.fontSize;
  const st = { ...getComputedStyle(input), fontWeight: getComputedStyle(input).fontWeight, fontFamily: getComputedStyle(input).fontFamily, fontSize: placeholderSize };
  const canvas = document.createElement('canvas').getContext('2d');
  canvas.font = st.fontWeight + ' ' + st.fontSize + ' ' + st.fontFamily;
  const room = input.clientWidth - parseFloat(getComputedStyle(input).paddingLeft) - parseFloat(getComputedStyle(input).paddingRight);
  const needed = canvas.measureText(input.placeholder).width;
  if (needed > room) faults.push('placeholder ' + Math.ceil(needed) + ' > ' + Math.floor(room));
  const range = document.createRange();
  for (const button of document.querySelectorAll('button')) {
    if (!button.getClientRects().length) continue;
    for (const node of button.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) continue;
      range.selectNodeContents(node);
      if (new Set([...range.getClientRects()].map((q) => Math.round(q.top))).size > 1) faults.push(node.textContent.trim() + ' wraps');
    }
  }
  return faults;`;

const SCREENS = [
  ['#/', 'home'],
  ['#/dict?w=go', 'dict'],
  ['#/words', 'words'],
  ['#/library', 'library'],
  ['#/stats', 'stats'],
  ['#/settings', 'settings'],
];

async function showScreen(hash, screen) {
  await vorn.exec('location.hash = arguments[0]', hash);
  await vorn.waitFor(`return !!document.querySelector('[data-testid="screen-${screen}"]')`);
  if (screen === 'dict') await vorn.waitFor('return !!document.querySelector("[data-testid=entry-headword]")');
  await vorn.execAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));');
}

async function setLanguage(lang) {
  await vorn.exec('window.__beforeReload = true; localStorage.setItem("vorn.lang", arguments[0]); location.reload();', lang);
  await vorn.waitFor('return !window.__beforeReload && document.readyState === "complete" && !!document.querySelector("[data-testid^=screen-], [data-testid=tray-input]")');
}

test('every text and icon of every main screen reaches its contrast in both themes and both languages', async () => {
  await mainHandle();
  // A word in the wordbook and a day of statistics, so their rows are drawn too.
  await vorn.invoke('core_call', { method: 'terms.add', params: { entries: [{ text: 'go' }] } });
  for (const lang of ['zh', 'en']) {
    await setLanguage(lang);
    for (const theme of ['light', 'dark']) {
      await mainTheme(theme);
      for (const [hash, screen] of SCREENS) {
        await showScreen(hash, screen);
        assert.deepEqual(await vorn.exec(contrastFaults), [], `${screen}, ${theme}, ${lang}`);
        if (SHOTS && (theme === 'dark' || lang === 'en')) {
          const main = await activateMain();
          mkdirSync(SHOTS, { recursive: true });
          execFileSync('import', ['-window', 'root', '-crop', `${main.w}x${main.h}+${main.x}+${main.y}`, join(SHOTS, `main-${screen}-${theme}-${lang}.png`)]);
        }
      }
    }
  }
});

test('every text and icon of the panel reaches its contrast in both themes and both languages', async () => {
  await waitUntil(() => trayIconWindow(), 60000, 'the tray icon');
  await sleep(600);
  await chooseTrayMenuItem(1);
  await waitUntil(() => panelWindow(), 60000, 'the panel window');
  let panel;
  for (const handle of await vorn.windows()) {
    await vorn.switchTo(handle);
    if ((await vorn.exec('return location.href')).endsWith('/tray.html')) panel = handle;
  }
  assert.ok(panel, 'the panel page is reachable');
  await vorn.switchTo(panel);
  for (const lang of ['zh', 'en']) {
    await setLanguage(lang);
    for (const theme of ['light', 'dark']) {
      await vorn.exec('document.documentElement.dataset.theme = arguments[0]', theme);
      // Empty, a word in the wordbook (its stage picker) and one not yet in it (add, ask, details).
      for (const view of ['', 'go', 'apple']) {
        await vorn.exec(`const input = document.querySelector('[data-testid=tray-input]'); input.focus(); input.select();
          document.execCommand('insertText', false, arguments[0]);`, view || ' ');
        if (view) await vorn.waitFor('return document.querySelector("[data-testid=entry-headword]")?.textContent === arguments[0] && (document.querySelectorAll("[data-testid=stage-picker] .stage").length === 6 || !!document.querySelector("[data-testid=entry-add]"))', { args: [view] });
        await vorn.execAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));');
        assert.deepEqual(await vorn.exec(contrastFaults), [], `panel ${view || 'empty'}, ${theme}, ${lang}`);
        assert.deepEqual(await vorn.exec(cutOrWrapped), [], `panel ${view || 'empty'}, ${lang}`);
        if (SHOTS && (theme === 'dark' || lang === 'en')) {
          const shot = await vorn.screenshot();
          writeFileSync(join(SHOTS, `panel-${view || 'empty'}-${theme}-${lang}.png`), Buffer.from(shot, 'base64'));
        }
      }
    }
  }
});
