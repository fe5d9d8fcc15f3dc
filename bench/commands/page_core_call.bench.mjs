// A page's core_call of system.ping, round trip measured in the page, against a no-op shell command
// invoked the same way (update_installer_asset: the bridge's own floor), and against the real Core's
// own round trip for system.ping over a raw pipe, side by side in one run; the shell's processor time
// per call beside each, since machine load swings the round trips far more. The raw round trip is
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
    console.error(`missing ${needed}: build it first (cmake --build build)`);
    process.exit(1);
  }
}

// The page measures one command per run; the raw round trip is measured between rounds.
const pageRun = `
  const done = arguments[arguments.length - 1];
  const [calls, command, args] = arguments;
  const invoke = window.__VORN__.invoke;
  (async () => {
    for (let i = 0; i < 50; i++) await invoke(command, args);
    const start = performance.now();
    for (let i = 0; i < calls; i++) await invoke(command, args);
    done({ perCall: (performance.now() - start) * 1000 / calls });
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

async function measure(vorn, pid, command, args) {
  const before = cpuMicros(pid);
  const result = await vorn.execAsync(pageRun, calls, command, args);
  if (result.error) throw new Error(result.error);
  return { perCall: result.perCall, cpu: (cpuMicros(pid) - before) / (calls + 50) };
}

const home = makeHome();
const vorn = await startVorn({ home, binary });
try {
  await vorn.waitFor('return document.readyState === "complete" && !!window.__VORN__', { timeout: 30000 });
  const ping = await vorn.invoke('core_call', { method: 'system.ping', params: {} });
  if (!ping.ok || !('result' in ping.value)) throw new Error('system.ping failed: ' + JSON.stringify(ping));
  const pid = vorn.pid();
  const floor = [], coreCall = [], rawTrip = [], pacedTrip = [], floorCpu = [], coreCallCpu = [];
  const rawRoundTrip = (gap) => Number(execFileSync(raw, ['--raw', core, 'system.ping', String(calls), String(gap)]).toString().trim());
  for (let round = 0; round < 3; round++) {
    const shell = await measure(vorn, pid, 'update_installer_asset', {});
    const call = await measure(vorn, pid, 'core_call', { method: 'system.ping', params: {} });
    floor.push(shell.perCall);
    coreCall.push(call.perCall);
    floorCpu.push(shell.cpu);
    coreCallCpu.push(call.cpu);
    rawTrip.push(rawRoundTrip(0));
    pacedTrip.push(rawRoundTrip(Math.round(shell.perCall)));
    const extra = call.perCall - shell.perCall;
    console.log(`round ${round + 1}: floor ${shell.perCall.toFixed(1)} us, core_call ${call.perCall.toFixed(1)} us, ` +
      `Core round trip ${rawTrip[round].toFixed(1)} us back to back, ${pacedTrip[round].toFixed(1)} us paced; ` +
      `(core_call - floor) / round trip ${(extra / rawTrip[round]).toFixed(2)} / ${(extra / pacedTrip[round]).toFixed(2)}; ` +
      `shell processor time per call ${shell.cpu.toFixed(1)} / ${call.cpu.toFixed(1)} us`);
  }
  const best = (values) => Math.min(...values);
  const range = (values) => `${best(values).toFixed(1)}–${Math.max(...values).toFixed(1)}`;
  const extra = best(coreCall) - best(floor);
  console.log(`shell command (bridge floor):      ${range(floor)} us per call`);
  console.log(`core_call system.ping:             ${range(coreCall)} us per call`);
  console.log(`Core's own round trip (raw pipe):  ${range(rawTrip)} us per call back to back, ${range(pacedTrip)} paced`);
  console.log(`core_call minus floor:             ${extra.toFixed(1)} us`);
  console.log(`shell processor time per call:     floor ${range(floorCpu)}, core_call ${range(coreCallCpu)} us`);
  console.log(`(core_call - floor) / Core round trip, best of each: ${(extra / best(rawTrip)).toFixed(2)} back to back, ` +
    `${(extra / best(pacedTrip)).toFixed(2)} paced (goal <= 2)`);
} finally {
  await vorn.close();
  home.cleanup();
}
