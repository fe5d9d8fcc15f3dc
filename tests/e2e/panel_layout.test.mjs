// What the quick panel and the main pages show in the real vorn with the real vorn-core and a small
// dictionary, under Xvfb with openbox and trayer: Enter after fast typing, every panel control inside
// the 392 px window in both languages, the dictionary page's entry card and Enter, readable selects in
// the dark theme, the tray's "import article" on the home screen and statistics without reviews.
// With VORN_E2E_SHOTS set, screenshots of the panel and of each main screen are written there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeVornTree, SMALL_DICTIONARY_CSV } from './lib/vorn_tree.mjs';

const tree = makeVornTree({ dictionary: { csv: SMALL_DICTIONARY_CSV } });
process.env.VORN_BINARY = tree.vorn;
const { startVorn, makeHome, sleep, waitUntil, xdotool } = await import('./lib/driver.mjs');
const { startWindowManager, startTrayHost, trayIconWindow, panelWindow, mainWindow,
  chooseTrayMenuItem } =
  await import('./lib/desktop.mjs');

const SHOTS = process.env.VORN_E2E_SHOTS;
let home;
let vorn;
let stopWm;
let stopTray;
let mainHandle;
let panelHandle;

const inputFocused = 'return document.hasFocus() && document.activeElement?.dataset.testid === "tray-input"';

async function openPanel() {
  if (!panelWindow()) {
    await chooseTrayMenuItem(1);
    await waitUntil(() => panelWindow(), 60000, 'the panel window');
  }
  await vorn.switchTo(panelHandle);
  await vorn.waitFor(inputFocused);
}

// Two animation frames, so a screenshot shows what the page has drawn.
const settle = () => vorn.execAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));');

async function shot(name) {
  if (!SHOTS) return;
  await settle();
  mkdirSync(SHOTS, { recursive: true });
  const png = await vorn.screenshot();
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(png, 'base64'));
}

// The main window's page drawn on the screen: its web view is not asked for a snapshot, which
// WebKit does not answer while the window is not the active one.
async function screenShot(name) {
  if (!SHOTS) return;
  const main = mainWindow();
  if (!main) return;
  xdotool('windowactivate', '--sync', main.id);
  await sleep(300);
  mkdirSync(SHOTS, { recursive: true });
  execFileSync('import', ['-window', 'root', '-crop', `${main.w}x${main.h}+${main.x}+${main.y}`, join(SHOTS, `${name}.png`)]);
}

// Every visible control and text of the panel that does not lie fully inside the window, or whose
// own text is cut or wraps onto a second line.
const layoutFaults = `
  const faults = [];
  const width = window.innerWidth;
  if (document.documentElement.scrollWidth > width) faults.push('page ' + document.documentElement.scrollWidth);
  for (const el of document.querySelectorAll('button, input, a, [role=option], .tile-caption, .tile-value, .section, .hotkey')) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const name = (el.textContent || el.getAttribute('aria-label') || el.tagName).trim().slice(0, 30);
    if (r.left < 0 || r.right > width + 0.5) faults.push(name + ' at ' + Math.round(r.left) + '..' + Math.round(r.right));
    if (el.tagName !== 'INPUT' && el.scrollWidth > el.clientWidth + 1) faults.push(name + ' cut');
    if (el.matches('.foot-btn, .tile-caption, .section, .link, .hotkey, .stage')) {
      const range = document.createRange();
      for (const node of el.childNodes) {
        if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) continue;
        range.selectNodeContents(node);
        const tops = new Set([...range.getClientRects()].map((q) => Math.round(q.top)));
        if (tops.size > 1) faults.push(name + ' wraps');
      }
    }
  }
  return faults;`;

// Focuses the panel's input once it is there: a page that has just loaded may still draw it again.
const focusInput = () =>
  vorn.waitFor('const input = document.querySelector("[data-testid=tray-input]"); input?.focus(); return !!input && document.activeElement === input');

async function setLanguage(lang) {
  await vorn.switchTo(panelHandle);
  // The mark goes with the old document, so the wait below sees the reloaded one.
  await vorn.exec('window.__beforeReload = true; localStorage.setItem("vorn.lang", arguments[0]); location.reload();', lang);
  await vorn.waitFor('return !window.__beforeReload && document.readyState === "complete" && '
    + '!!document.querySelector("[data-testid=tray-footer]") && !!document.querySelector("[data-testid=tray-input]")');
  await focusInput();
}

async function typeInPanel(text, delay = 40) {
  xdotool('key', 'ctrl+a');
  xdotool('type', '--delay', String(delay), text);
}

before(async () => {
  stopWm = await startWindowManager();
  stopTray = await startTrayHost();
  home = makeHome();
  vorn = await startVorn({ home });
  await vorn.waitFor('return document.readyState === "complete" && !!document.querySelector("[data-testid=screen-home]")',
    { timeout: 60000 });
  await waitUntil(() => trayIconWindow(), 60000, 'the tray icon');
  await sleep(600);
  await chooseTrayMenuItem(1);
  await waitUntil(() => panelWindow(), 60000, 'the panel window');
  for (const handle of await vorn.windows()) {
    await vorn.switchTo(handle);
    const href = await vorn.exec('return location.href');
    if (href.endsWith('/tray.html')) panelHandle = handle;
    else if (href.endsWith('/index.html')) mainHandle = handle;
  }
  assert.ok(panelHandle && mainHandle, 'both pages are reachable');
  await openPanel();
});

after(async () => {
  await vorn?.close();
  await stopTray?.();
  await stopWm?.();
  home?.cleanup();
  tree.cleanup();
});

for (const delay of [20, 60]) {
  test(`typing "apple" at ${delay} ms a key over an earlier look-up, then Enter, shows "apple"`, async () => {
    await openPanel();
    await typeInPanel('went');
    await vorn.waitFor('return document.querySelector("[data-testid=entry-headword]")?.textContent === "go"');
    // One xdotool call: the keys follow each other exactly as typed, Enter right after the last letter.
    xdotool('key', 'ctrl+a', 'type', '--delay', String(delay), 'apple');
    xdotool('key', 'Return');
    await vorn.waitFor('return document.querySelector("[data-testid=entry-headword]")?.textContent === "apple"');
    assert.equal(await vorn.exec('return document.querySelector("[data-testid=tray-input]").value'), 'apple');
    assert.equal(await vorn.exec('return JSON.parse(localStorage.getItem("vorn.dict.recent"))[0]'), 'apple');
  });
}

test('Escape empties the input after a click on a stage button moved the focus there', async () => {
  await openPanel();
  await typeInPanel('go');
  await vorn.waitFor('return document.querySelector("[data-testid=entry-headword]")?.textContent === "go"');
  const add = await vorn.find('[data-testid="entry-add"]');
  await vorn.click(Object.values(add)[0]);
  await vorn.waitFor('return !!document.querySelector("[data-testid=stage-picker] .stage")');
  const stage = await vorn.find('[data-testid=stage-picker] .stage:nth-child(2)');
  await vorn.click(Object.values(stage)[0]);
  // Where the click left the focus: on the stage button.
  await vorn.exec('document.querySelector("[data-testid=stage-picker] .stage:nth-child(2)").focus()');
  await vorn.waitFor('return document.activeElement?.matches("[data-testid=stage-picker] .stage")');
  xdotool('key', 'Escape');
  await vorn.waitFor('return document.querySelector("[data-testid=tray-input]").value === ""');
  assert.ok(panelWindow(), 'the first Escape keeps the panel');
});

for (const lang of ['zh', 'en']) {
  test(`every control of the panel lies inside its 392 px window (${lang})`, async () => {
    await openPanel();
    await setLanguage(lang);
    assert.equal(await vorn.exec('return window.innerWidth'), 392);
    await vorn.waitFor('return !!document.querySelector("[data-testid=recent] .chip")');
    for (const theme of ['light', 'dark']) {
      await vorn.exec('document.documentElement.dataset.theme = arguments[0]', theme);
      assert.deepEqual(await vorn.exec(layoutFaults), [], `empty view, ${theme}`);
      await shot(`panel-${lang}-${theme}-empty`);
    }
    await vorn.exec('document.documentElement.dataset.theme = "light"');
    await focusInput();
    await typeInPanel('went');
    await vorn.waitFor('return document.querySelector("[data-testid=entry-headword]")?.textContent === "go"');
    await vorn.waitFor('return document.querySelectorAll("[data-testid=stage-picker] .stage").length === 6');
    assert.deepEqual(await vorn.exec(layoutFaults), [], 'entry view');
    await shot(`panel-${lang}-light-entry`);
    await vorn.exec('document.documentElement.dataset.theme = "dark"');
    assert.deepEqual(await vorn.exec(layoutFaults), [], 'entry view, dark');
    await shot(`panel-${lang}-dark-entry`);
    await vorn.exec('document.documentElement.dataset.theme = "light"');
  });
}

test('the panel says so when a paste is longer than it takes, and keeps what it had', async () => {
  await setLanguage('zh');
  await openPanel();
  await typeInPanel('go');
  await vorn.exec(`const data = new DataTransfer();
    data.setData('text/plain', 'word '.repeat(210000));
    const input = document.querySelector('[data-testid=tray-input]');
    input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));`);
  await vorn.waitFor(`return [...document.querySelectorAll('[data-testid="toast"]')]
    .some((t) => t.textContent.includes('快速面板最多收 100000 个'))`);
  assert.equal(await vorn.exec('return document.querySelector("[data-testid=tray-input]").value'), 'go');
  xdotool('key', 'Escape');
  xdotool('key', 'Escape');
  await waitUntil(() => !panelWindow(), 60000, 'the panel to hide');
});

test('the dictionary page styles its entry card from the shared sheet, and Enter on 苹果 shows apple', async () => {
  await vorn.switchTo(mainHandle);
  await vorn.exec('location.hash = "#/dict?w=apple"');
  await vorn.waitFor('return document.querySelector("[data-testid=entry-headword]")?.textContent === "apple"');
  const styles = await vorn.exec(`const css = (sel, prop) => getComputedStyle(document.querySelector(sel)).getPropertyValue(prop);
    return {
      glossBullets: css('.entry-card .glosses', 'list-style-type'),
      cardBorder: css('.entry-card', 'border-top-style'),
      cardRadius: css('.entry-card', 'border-top-left-radius'),
      addBackground: css('[data-testid=entry-add]', 'background-color'),
      addColour: css('[data-testid=entry-add]', 'color'),
      tagBackground: css('.entry-card .tag', 'background-color'),
    };`);
  assert.deepEqual(styles, {
    glossBullets: 'none',
    cardBorder: 'solid',
    cardRadius: '8px',
    addBackground: 'rgb(44, 94, 224)',
    addColour: 'rgb(255, 255, 255)',
    tagBackground: 'rgb(238, 240, 244)',
  });
  await screenShot('main-dict-apple');

  await vorn.exec('location.hash = "#/dict"');
  await vorn.waitFor('return !document.querySelector("[data-testid=entry-headword]")');
  // Keys go to the active window: make it the main one, whatever the tests before left open.
  const main = mainWindow();
  xdotool('windowactivate', '--sync', main.id);
  await vorn.waitFor('return document.hasFocus()');
  await vorn.exec('document.querySelector("[data-testid=dict-input]").focus()');
  // The word goes in as typed text through the editing command: xdotool types Chinese by remapping a spare
  // key, which a loaded machine can read after the mapping is already undone.
  await vorn.exec(`const input = document.querySelector("[data-testid=dict-input]");
    input.select();
    document.execCommand("insertText", false, "苹果");`);
  await vorn.waitFor('return document.querySelector("[data-testid=dict-input]").value === "苹果"');
  xdotool('key', 'Return');
  await vorn.waitFor('return decodeURIComponent(location.hash).endsWith("w=apple")');
  await vorn.waitFor('return document.querySelector("[data-testid=entry-headword]")?.textContent === "apple"');
  assert.equal(await vorn.exec('return document.body.textContent.includes("词典未收录该词条。")'), false);
});

// WCAG contrast of two computed colours.
const contrast = `
  const lum = (c) => {
    const [r, g, b] = c.match(/[\\d.]+/g).slice(0, 3).map((v) => {
      const s = Number(v) / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  return [...document.querySelectorAll('select')].map((s) => {
    const st = getComputedStyle(s);
    const [a, b] = [lum(st.color), lum(st.backgroundColor)].sort((x, y) => y - x);
    return { label: s.getAttribute('aria-label'), appearance: st.appearance || st.webkitAppearance, ratio: (a + 0.05) / (b + 0.05) };
  });`;

test('the selects of the settings screen are readable in the dark theme', async () => {
  await vorn.switchTo(mainHandle);
  await vorn.exec('location.hash = "#/settings"');
  await vorn.waitFor('return document.querySelectorAll("select").length === 3');
  await screenShot('main-settings-light');
  await vorn.exec('document.documentElement.dataset.theme = "dark"');
  const selects = await vorn.exec(contrast);
  assert.equal(selects.length, 3);
  for (const s of selects) {
    assert.equal(s.appearance, 'none', `${s.label} is drawn by the page`);
    assert.ok(s.ratio >= 4.5, `${s.label}: contrast ${s.ratio.toFixed(2)}`);
  }
  assert.doesNotMatch(await vorn.exec('return document.body.textContent'), /--mcp/);
  await screenShot('main-settings-dark');
  await vorn.exec('delete document.documentElement.dataset.theme');
});

test('statistics without any review show "—" for retention; each main screen is drawn', async () => {
  await vorn.switchTo(mainHandle);
  await vorn.exec('location.hash = "#/stats"');
  await vorn.waitFor('return !!document.querySelector("[data-testid=\'stat-记忆保持率\'] b")');
  assert.equal(await vorn.exec('return document.querySelector("[data-testid=\'stat-记忆保持率\'] b").textContent'), '—');
  await screenShot('main-stats');
  for (const [hash, screen] of [['#/', 'home'], ['#/words', 'words'], ['#/library', 'library']]) {
    await vorn.exec('location.hash = arguments[0]', hash);
    await vorn.waitFor(`return !!document.querySelector('[data-testid="screen-${screen}"]')`);
    await screenShot(`main-${screen}`);
  }
});

test('the tray menu item "import article" focuses the composer of the home screen already showing', async () => {
  await vorn.switchTo(mainHandle);
  await vorn.exec('location.hash = "#/"');
  await vorn.waitFor('return !!document.querySelector("[data-testid=screen-home]")');
  await chooseTrayMenuItem(6);
  await vorn.waitFor('return document.activeElement?.dataset.testid === "composer-text"');
  xdotool('type', '--delay', '20', 'kept');
  await vorn.waitFor('return document.querySelector("[data-testid=composer-text]").value === "kept"');
});
