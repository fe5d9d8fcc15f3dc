// Quick panel: keystroke to rendered suggestions against a bare dict.suggest round trip (the page's
// core_call), side by side in one run of the real vorn on the full dictionary. Keys are real X key presses
// (xdotool) into the shown panel; times are taken in the panel page.
//
//   VORN_BINARY=build/bin/vorn xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
//     node bench/pages/keystroke.bench.mjs [rounds] [dict.db]
// or: cmake --build build --target bench_pages_keystroke
//
// The dictionary defaults to share/vorn/dict.db of the build (tools/dictionary/fetch.sh makes it).
// Figures: the time from the last key of a word to its rendered list, that time less the page's 80 ms
// pause before it asks, the bare dict.suggest round trip for the same words, and each key's own cost
// (its input event to the frame after it).
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { makeVornTree } from '../../tests/e2e/lib/vorn_tree.mjs';

const SUGGEST_DELAY_MS = 80;
const rounds = Number(process.argv[2] ?? 3);
const buildDir = process.env.VORN_BUILD_DIR ?? resolve(dirname(process.env.VORN_BINARY ?? ''), '..');
const dictionary = resolve(process.argv[3] ?? join(buildDir, 'share', 'vorn', 'dict.db'));
if (!process.env.VORN_BINARY || !existsSync(dictionary)) {
  console.error(`needs VORN_BINARY and the full dictionary (${dictionary}); build it with tools/dictionary/fetch.sh`);
  process.exit(2);
}

const tree = makeVornTree({ dictionary: { path: dictionary } });
process.env.VORN_BINARY = tree.vorn;
const { startVorn, makeHome, sleep, xdotool } = await import('../../tests/e2e/lib/driver.mjs');
const { startWindowManager, visibleWindows } = await import('../../tests/e2e/lib/desktop.mjs');

const WORDS = ['went', 'serendipity', 'apple', 'the', 'harbour', 'abandon', 'quickly', 'light', 'computer',
  'xylophone', 'run', 'beautiful', 'conscientious', 'make up', 'take'];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const ms = (x) => `${x.toFixed(1)} ms`;

const stopWm = await startWindowManager();
const home = makeHome();
// The harness turns WebKit's compositing off for screenshots; BENCH_COMPOSITING=1 leaves it on, as on a desktop.
const compositing = process.env.BENCH_COMPOSITING === '1';
const vorn = await startVorn({ home, env: compositing ? { WEBKIT_DISABLE_COMPOSITING_MODE: '0' } : {} });
try {
  await vorn.waitFor('return document.readyState === "complete" && !!window.__VORN__', { timeout: 20000 });
  // The main page sends the default shortcut at start; set it again to be sure it is held.
  await vorn.invoke('tray_set_hotkey', { preset: 'alt+shift+d' });
  let panel;
  for (const handle of await vorn.windows()) {
    await vorn.switchTo(handle);
    if ((await vorn.exec('return location.href')).endsWith('/tray.html')) panel = handle;
  }
  if (!panel) throw new Error('the panel web view is not among the window handles');
  await vorn.switchTo(panel);
  xdotool('key', 'alt+shift+d');
  await vorn.waitFor('return document.hasFocus() && document.activeElement?.dataset.testid === "tray-input"');
  if (!visibleWindows().length) throw new Error('no visible window');

  await vorn.exec(`
    const input = document.querySelector('[data-testid="tray-input"]');
    window.__inputs = [];
    window.__keyCosts = [];
    window.__keyFrames = [];
    const after = (fn) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = fn;
      channel.port2.postMessage(0);
    };
    // DOM changes of the panel's content: the first one after the pause is the suggestion list's commit.
    window.__mutations = [];
    new MutationObserver(() => window.__mutations.push(performance.now()))
      .observe(document.querySelector('.tray-content'), { subtree: true, childList: true, characterData: true, attributes: true });
    input.addEventListener('input', (e) => {
      const at = e.timeStamp, value = input.value;
      const entry = { value, at, seen: performance.now() };
      window.__inputs.push(entry);
      // A timer set with the page's own 80 ms pause fires when the page's would: the pause as the page gets it.
      setTimeout(() => (entry.timer = performance.now()), 80);
      // The page's own work for the key: its handlers and render, then style and layout.
      after(() => {
        void document.body.offsetHeight;
        window.__keyCosts.push(performance.now() - at);
      });
      // The same up to the frame that shows it, waiting for the display's next frame included.
      requestAnimationFrame(() => after(() => window.__keyFrames.push(performance.now() - at)));
    });
    performance.clearMarks('vorn:tray-suggestions-rendered');`);

  // Warm-up: the Core opens the dictionary and the page's code runs hot.
  for (const word of WORDS.slice(0, 3)) {
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', '50', word);
    await sleep(400);
  }
  await vorn.exec('window.__keyCosts = []; window.__keyFrames = []');

  const toRendered = [];
  const parts = [];
  for (let round = 0; round < rounds; round++) {
    for (const word of WORDS) {
      await vorn.exec('window.__inputs = []; window.__mutations = []; performance.clearMarks("vorn:tray-suggestions-rendered")');
      xdotool('key', 'ctrl+a');
      xdotool('type', '--delay', '50', word);
      const value = await vorn.waitFor(`
        const word = arguments[0];
        const mark = performance.getEntriesByName('vorn:tray-suggestions-rendered').findLast((m) => m.detail === word);
        const input = window.__inputs.findLast((i) => i.value === word);
        const commit = input && input.timer && window.__mutations.find((t) => t > input.timer);
        return mark && input && commit ? { total: mark.startTime - input.at, delivery: input.seen - input.at,
          timer: input.timer - input.at, commit: commit - input.timer, mark: mark.startTime - commit } : null;`,
        { args: [word], timeout: 5000 });
      toRendered.push(value.total);
      parts.push(value);
      await sleep(150);
    }
  }
  const keyCosts = await vorn.exec('return window.__keyCosts');
  const keyFrames = await vorn.exec('return window.__keyFrames');

  const bare = await vorn.execAsync(`
    const done = arguments[arguments.length - 1];
    const [words, rounds] = [arguments[0], arguments[1]];
    (async () => {
      const times = [], firsts = [];
      const call = (q) => window.__VORN__.invoke('core_call', { method: 'dict.suggest', params: { q, limit: 8 } });
      for (let round = 0; round < rounds; round++) {
        for (const word of words) {
          // A call after a quiet moment, as the page's one after its pause.
          await new Promise((r) => setTimeout(r, 100));
          const first = performance.now();
          await call(word);
          firsts.push(performance.now() - first);
          // Twenty calls a sample: the page's clock has a coarse grain.
          const start = performance.now();
          for (let i = 0; i < 20; i++) {
            const answer = await window.__VORN__.invoke('core_call', { method: 'dict.suggest', params: { q: word, limit: 8 } });
            if (!answer || !answer.result) throw new Error(JSON.stringify(answer));
          }
          times.push((performance.now() - start) / 20);
        }
      }
      done({ times, firsts });
    })().catch((e) => done({ failure: String(e) }));`, WORDS, rounds);
  if (bare.failure) throw new Error(bare.failure);

  // The page's own share of a key: the same words set as input events from script (no key path, no editor),
  // the page's handlers and render done when the event and its microtasks are, then style and layout.
  const synthetic = await vorn.execAsync(`
    const done = arguments[arguments.length - 1];
    const input = document.querySelector('[data-testid="tray-input"]');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const render = [], layout = [];
    (async () => {
      for (const word of arguments[0]) {
        for (let n = 1; n <= word.length; n++) {
          const t0 = performance.now();
          setValue.call(input, word.slice(0, n));
          input.dispatchEvent(new Event('input', { bubbles: true }));
          await Promise.resolve();
          const t1 = performance.now();
          void document.body.offsetHeight;
          render.push(t1 - t0);
          layout.push(performance.now() - t1);
          await new Promise((r) => setTimeout(r, 50));
        }
        await new Promise((r) => setTimeout(r, 200));
      }
      done({ render, layout });
    })();`, WORDS);

  const work = toRendered.map((t) => t - SUGGEST_DELAY_MS);
  console.log(`dictionary: ${dictionary}`);
  console.log(`words: ${WORDS.length} x ${rounds} rounds, keys typed 50 ms apart, compositing ${compositing ? 'on' : 'off'}`);
  console.log(`last key -> rendered list:        median ${ms(median(toRendered))}, p95 ${ms(p95(toRendered))}`);
  console.log(`  less the 80 ms pause:           median ${ms(median(work))}, p95 ${ms(p95(work))}`);
  console.log(`bare dict.suggest (core_call):    median ${ms(median(bare.times))}, p95 ${ms(p95(bare.times))} back to back; ` +
    `after a 100 ms quiet: median ${ms(median(bare.firsts))}, p95 ${ms(p95(bare.firsts))}`);
  const part = (name) => median(parts.map((p) => p[name]));
  console.log(`  where it goes (medians):        key to page ${ms(part('delivery'))}, pause as kept ${ms(part('timer'))}, ` +
    `pause end to the list in the DOM ${ms(part('commit'))}, DOM to the page's rendered mark ${ms(part('mark'))}`);
  console.log(`ratio (rendered - pause) / bare:  ${(median(work) / median(bare.times)).toFixed(2)}`);
  console.log(`each key, page work + layout:     median ${ms(median(keyCosts))}, p95 ${ms(p95(keyCosts))} (${keyCosts.length} keys)`);
  console.log(`each key, input -> next frame:    median ${ms(median(keyFrames))}, p95 ${ms(p95(keyFrames))}`);
  console.log(`each key, page code alone:        render median ${ms(median(synthetic.render))}, p95 ${ms(p95(synthetic.render))}; ` +
    `style and layout median ${ms(median(synthetic.layout))}, p95 ${ms(p95(synthetic.layout))} (input events from script)`);
  const met = p95(work) <= 16 && p95(keyCosts) <= 16;
  console.log(`goal <= 16 ms per keystroke (p95 of rendered - pause and of key work): ${met ? 'met' : 'NOT met'}`);
} finally {
  await vorn.close();
  stopWm();
  home.cleanup();
  tree.cleanup();
}
