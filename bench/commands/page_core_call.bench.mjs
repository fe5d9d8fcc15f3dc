// A page's core_call of system.ping, round trip measured in the page, against a no-op shell command
// invoked the same way (update_installer_asset: the bridge's own floor), and against the real Core's
// own round trip for system.ping over a raw pipe, side by side in one run; the shell's processor time
// per call of each command run alone, since machine load swings the round trips far more. The raw round trip is
// measured twice: back to back, and paced, with the Core idle for one floor's time before each call as
// it is between a page's calls (waking an idle Core and caller costs more than a hot ping-pong). Needs
// a display and a session bus; the build directory defaults to build/ (VORN_BUILD_DIR or VORN_BINARY choose another):
//   xvfb-run -a dbus-run-session -- node bench/commands/page_core_call.bench.mjs [calls]
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startVorn, makeHome } from '../../tests/e2e/lib/driver.mjs';

const calls = Number(process.argv[2] ?? 2000);
const here = dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.VORN_BUILD_DIR ?? (process.env.VORN_BINARY ? resolve(dirname(process.env.VORN_BINARY), '..') : join(here, '../../build'));
const binary = process.env.VORN_BINARY ?? join(buildDir, 'bin/vorn');
const core = join(dirname(binary), 'vorn-core');
const raw = join(buildDir, 'bin/bench_core_call');
for (const needed of [binary, core, raw]) {
  if (!existsSync(needed)) {
    console.error(`missing ${needed}: build it first (cmake --build build --target benches)`);
    process.exit(1);
  }
}

// The page alternates the two commands in blocks of `block` calls, so that a swing in machine load
// falls on both alike; performance.now() counts whole milliseconds here, so a block is timed, never a
// call. The raw round trip is measured between rounds.
const block = 50;
const blocks = Math.max(1, Math.round(calls / block));
const warmUp = 50;
const pageRun = `
  const done = arguments[arguments.length - 1];
  const [blocks, block, warmUp, commands] = arguments;
  const invoke = window.__VORN__.invoke;
  (async () => {
    for (const [command, args] of commands) for (let i = 0; i < warmUp; i++) await invoke(command, args);
    const spent = commands.map(() => 0);
    for (let b = 0; b < blocks; b++) {
      for (let c = 0; c < commands.length; c++) {
        const [command, args] = commands[c];
        const start = performance.now();
        for (let i = 0; i < block; i++) await invoke(command, args);
        spent[c] += performance.now() - start;
      }
    }
    done({ perCall: spent.map((ms) => ms * 1000 / (blocks * block)) });
  })().catch((e) => done({ error: String(e) }));
`;

// The shell's own processor time (every thread), which machine load hardly changes.
function cpuMicros(pid) {
  let fields;
  try {
    fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  } catch {
    return NaN;
  }
  return (Number(fields[11]) + Number(fields[12])) * 1e6 / 100;
}

// Time per call of each command, the commands alternated block by block.
async function measure(vorn, commands) {
  const result = await vorn.execAsync(pageRun, blocks, block, warmUp, commands);
  if (result.error) throw new Error(result.error);
  return result.perCall;
}

// The shell's processor time per call of one command run alone.
async function processorTime(vorn, pid, command) {
  const before = cpuMicros(pid);
  await measure(vorn, [command]);
  return (cpuMicros(pid) - before) / (blocks * block + warmUp);
}

const home = makeHome();
const vorn = await startVorn({ home, binary });
try {
  await vorn.waitFor('return document.readyState === "complete" && !!window.__VORN__', { timeout: 30000 });
  const ping = await vorn.invoke('core_call', { method: 'system.ping', params: {} });
  if (!ping.ok || !('result' in ping.value)) throw new Error('system.ping failed: ' + JSON.stringify(ping));
  const pid = vorn.pid();
  const floorCommand = ['update_installer_asset', {}];
  const callCommand = ['core_call', { method: 'system.ping', params: {} }];
  const floorCpu = await processorTime(vorn, pid, floorCommand);
  const callCpu = await processorTime(vorn, pid, callCommand);
  const floor = [], coreCall = [], rawTrip = [], pacedTrip = [];
  const rawRoundTrip = (gap) => Number(execFileSync(raw, ['--raw', core, 'system.ping', String(calls), String(gap)]).toString().trim());
  for (let round = 0; round < 3; round++) {
    const [shell, call] = await measure(vorn, [floorCommand, callCommand]);
    floor.push(shell);
    coreCall.push(call);
    rawTrip.push(rawRoundTrip(0));
    pacedTrip.push(rawRoundTrip(Math.round(shell)));
    const extra = call - shell;
    console.log(`round ${round + 1}: floor ${shell.toFixed(1)} us, core_call ${call.toFixed(1)} us, ` +
      `Core round trip ${rawTrip[round].toFixed(1)} us back to back, ${pacedTrip[round].toFixed(1)} us paced; ` +
      `(core_call - floor) / round trip ${(extra / rawTrip[round]).toFixed(2)} / ${(extra / pacedTrip[round]).toFixed(2)}`);
  }
  const range = (values) => `${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)}`;
  const extras = coreCall.map((call, round) => call - floor[round]);
  console.log(`shell command (bridge floor):      ${range(floor)} us per call`);
  console.log(`core_call system.ping:             ${range(coreCall)} us per call`);
  console.log(`core_call minus floor:             ${range(extras)} us`);
  console.log(`Core's own round trip (raw pipe):  ${range(rawTrip)} us per call back to back, ${range(pacedTrip)} paced`);
  console.log(`shell processor time per call:     floor ${floorCpu.toFixed(1)}, core_call ${callCpu.toFixed(1)} us`);
  console.log(`(core_call - floor) / Core round trip, per round: ${range(extras.map((e, r) => e / rawTrip[r]))} back to back, ` +
    `${range(extras.map((e, r) => e / pacedTrip[r]))} paced (goal <= 2)`);
} finally {
  await vorn.close();
  home.cleanup();
}
