// P2: a page's core_call of a no-op Core method (system.ping), round trip measured in the page, against
// a no-op shell command invoked the same way (update_installer_asset: the bridge's own floor), side by
// side in one run of the real vorn. Run under a display and a session bus:
//   VORN_BINARY=build/bin/vorn xvfb-run -a dbus-run-session -- node bench/commands/page_core_call.bench.mjs [calls]
import { startVorn, makeHome } from '../../tests/e2e/lib/driver.mjs';

const calls = Number(process.argv[2] ?? 2000);
const home = makeHome();
const vorn = await startVorn({ home });
try {
  await vorn.waitFor('return document.readyState === "complete" && !!window.__VORN__');
  const result = await vorn.execAsync(`
    const done = arguments[arguments.length - 1];
    const calls = arguments[0];
    const invoke = window.__VORN__.invoke;
    async function measure(command, args) {
      for (let i = 0; i < 50; i++) await invoke(command, args);
      const start = performance.now();
      for (let i = 0; i < calls; i++) await invoke(command, args);
      return (performance.now() - start) * 1000 / calls;
    }
    (async () => {
      const floor = [], core = [];
      for (let round = 0; round < 3; round++) {
        floor.push(await measure('update_installer_asset', {}));
        core.push(await measure('core_call', { method: 'system.ping', params: {} }));
      }
      done({ floor: Math.min(...floor), core: Math.min(...core) });
    })().catch((e) => done({ error: String(e) }));
  `, calls);
  if (result.error) throw new Error(result.error);
  console.log(`shell command (bridge floor): ${result.floor.toFixed(1)} us per call`);
  console.log(`core_call system.ping:        ${result.core.toFixed(1)} us per call`);
  console.log(`ratio core_call / floor:      ${(result.core / result.floor).toFixed(2)}`);
  console.log(`core_call minus floor:        ${(result.core - result.floor).toFixed(1)} us (compare with P1's Core round trip)`);
} finally {
  await vorn.close();
  home.cleanup();
}
