// A small WebKitWebDriver client for driving the real vorn under Xvfb.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync, chmodSync, readdirSync, readFileSync } from 'node:fs';
import { randomInt, randomUUID } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';

export const VORN = process.env.VORN_BINARY;

// Processes whose environment carries the given marker: a session's vorn, its Core and whatever
// they started, also after a restart that left the driver's process tree.
function markedProcesses(marker) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(marker)) found.push(Number(entry));
    } catch {}
  }
  return found;
}

function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'latin1');
  } catch {
    return '';
  }
}

// When a process started, in clock ticks since boot (the field after the command name's parenthesis).
function startTime(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  } catch {
    return 0;
  }
}

function signal(pids, name) {
  for (const pid of pids) {
    try {
      process.kill(pid, name);
    } catch {}
  }
}

async function freePort(host) {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, host, () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every wait ends on the event itself; the default limit only stops a test that will never see it, so it
// leaves a loaded machine plenty of room.
export const defaultWait = 60000;

// Polls a (possibly async) condition every 100 ms until it holds or the time is up.
export async function waitUntil(condition, timeout = defaultWait, what = 'condition') {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await condition()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function request(base, method, path, body, timeoutMs = defaultWait) {
  const response = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await response.json();
  if (!response.ok || (json.value && json.value.error)) {
    throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  }
  return json.value;
}

// A fresh home for one test: XDG folders, a PATH folder for recording stand-ins.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'vorn-e2e-'));
  const env = {
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_CONFIG_HOME: join(root, 'config'),
    HOME: join(root, 'home'),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true });
  const bin = join(root, 'bin');
  mkdirSync(bin);
  return {
    root,
    env,
    bin,
    dataDir: join(env.XDG_DATA_HOME, 'app.vorn'),
    addCommand(name, script) {
      const path = join(bin, name);
      writeFileSync(path, `#!/bin/sh\n${script}\n`);
      chmodSync(path, 0o755);
      return path;
    },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// A sanitizer build reports undefined behaviour on standard error only: the shell's reaches the driver's
// log, the Core's the core.log in the test's home. Any such report is copied to VORN_E2E_REPORTS, whose
// every file fails the run, rather than thrown, which would skip the rest of the test's clean-up.
function keepUndefinedBehaviourReports(id, driverLog, home) {
  const folder = process.env.VORN_E2E_REPORTS;
  if (!folder) return;
  const found = /runtime error:/;
  const test = process.env.VORN_E2E_NAME ?? 'e2e';
  if (found.test(driverLog)) writeFileSync(join(folder, `${test}.shell.${id}`), driverLog);
  let coreLog = '';
  try {
    coreLog = home ? readFileSync(join(home.dataDir, 'core.log'), 'utf8') : '';
  } catch {}
  if (found.test(coreLog)) writeFileSync(join(folder, `${test}.core.${id}`), coreLog);
}

// Starts WebKitWebDriver and a session that launches vorn with --automation.
export async function startVorn({ home, args = [], env = {}, binary = VORN } = {}) {
  // A loopback address of the session's own: the port is free only until the driver takes it, and tests run
  // side by side, so another test's driver on the same port must not be the one answering.
  const host = `127.${randomInt(1, 255)}.${randomInt(0, 256)}.${randomInt(1, 255)}`;
  const port = await freePort(host);
  const marker = `VORN_E2E_SESSION=${randomUUID()}`;
  const childEnv = {
    ...process.env,
    VORN_E2E_SESSION: marker.split('=')[1],
    ...(home ? home.env : {}),
    PATH: home ? `${home.bin}:${process.env.PATH}` : process.env.PATH,
    GDK_BACKEND: 'x11',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    ...env,
  };
  const driver = spawn('WebKitWebDriver', [`--host=${host}`, `--port=${port}`], { env: childEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  let driverLog = '';
  driver.stderr.on('data', (d) => (driverLog += d));
  const base = `http://${host}:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      await request(base, 'GET', '/status', undefined, 1000);
      break;
    } catch {
      await sleep(100);
    }
  }
  // Starting the shell and its web processes is the slowest step on a loaded machine.
  const session = await request(base, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } } },
  }, 2 * defaultWait);
  const id = session.sessionId;
  const s = (method, path, body, timeout) => request(base, method, `/session/${id}${path}`, body, timeout);
  const vorn = {
    id,
    driver,
    log: () => driverLog,
    // The session's own shell, the newest if it started another: tests running side by side launch the
    // same binary.
    pid() {
      const shells = markedProcesses(marker).filter((pid) => commandLine(pid).startsWith(`${binary}\0--automation`));
      if (shells.length === 0) throw new Error(`no shell of the session runs ${binary}`);
      return shells.reduce((newest, pid) => (startTime(pid) > startTime(newest) ? pid : newest));
    },
    // The session's web content processes, where its pages run.
    pagePids() {
      return markedProcesses(marker).filter((pid) => commandName(pid).startsWith('WebKitWebProces'));
    },
    exec: (script, ...args) => s('POST', '/execute/sync', { script, args }),
    execAsync: (script, ...args) => s('POST', '/execute/async', { script, args }, 60000),
    // Invokes a shell command from the page and returns {ok, value}.
    invoke: (command, args = {}) =>
      s('POST', '/execute/async', {
        script: `const done = arguments[arguments.length - 1];
          window.__VORN__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, value: e }));`,
        args: [command, args],
      }, 60000),
    windows: () => s('GET', '/window/handles'),
    switchTo: (handle) => s('POST', '/window', { handle }),
    url: () => s('GET', '/url'),
    // A PNG (base64) of the current window's page.
    screenshot: () => s('GET', '/screenshot'),
    find: (css) => s('POST', '/element', { using: 'css selector', value: css }),
    click: (elementId) => s('POST', `/element/${elementId}/click`, {}),
    async waitFor(predicateScript, { timeout = defaultWait, args = [] } = {}) {
      const end = Date.now() + timeout;
      let last;
      while (Date.now() < end) {
        try {
          last = await s('POST', '/execute/sync', { script: predicateScript, args });
          if (last) return last;
        } catch (error) {
          last = error;
        }
        await sleep(100);
      }
      throw new Error(`timed out waiting for: ${predicateScript} (last: ${last})`);
    },
    // Ends the session, then every process it left: a vorn that keeps running in the tray would
    // otherwise take the next launch on the same bus. The Core is asked to end first, as ending the
    // session kills the shell, and the shell kills its Core: so the Core runs its exit, where a sanitizer
    // build checks it for leaks.
    async close() {
      const cores = () => markedProcesses(marker).filter((pid) => commandName(pid) === 'vorn-core');
      signal(cores(), 'SIGTERM');
      try {
        await waitUntil(() => cores().length === 0, defaultWait, 'the Core to end');
      } catch {}
      try {
        await s('DELETE', '', undefined, 5000);
      } catch {}
      driver.kill('SIGTERM');
      // A shell the session did not end in time (a loaded machine) goes as the session would end it,
      // unchecked: on SIGTERM it would exit normally and be checked for the libraries' own leaks.
      signal(markedProcesses(marker).filter((pid) => commandName(pid) === 'vorn'), 'SIGKILL');
      signal(markedProcesses(marker), 'SIGTERM');
      try {
        await waitUntil(() => markedProcesses(marker).length === 0, 10000, 'the session\'s processes to end');
      } catch {
        signal(markedProcesses(marker), 'SIGKILL');
      }
      keepUndefinedBehaviourReports(id, driverLog, home);
    },
  };
  return vorn;
}

// An X tool's call, bounded like every wait: "xdotool windowactivate --sync", for one, waits for a window
// manager that may have gone.
export const toolCall = { encoding: 'utf8', timeout: defaultWait };

export function xdotool(...args) {
  return execFileSync('xdotool', args, toolCall).trim();
}
