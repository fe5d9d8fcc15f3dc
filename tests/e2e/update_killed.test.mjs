// The shell killed at each step of an install, with and without RENAME_EXCHANGE, and the prefix started
// again: the next start runs one whole version, old or new, never a mix.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startVorn, makeHome, waitUntil } from './lib/driver.mjs';
import {
  checkFindsTheUpdate, ended, installState, integrity, makeSharedPrefix, nextPackage, runningVersions, startInstall,
  startUpdateServer,
} from './lib/update_fixture.mjs';

test('a shell killed at any step of an install: the next start runs one whole version', async () => {
  const pkg = nextPackage();
  const cases = [
    ['unpacked', false, '0.2.3'],
    ['share/vorn:placed', false, '0.3.0'],
    ['bin/vorn:placed', false, '0.3.0'],
    ['cleanup', false, '0.3.0'],
    ['share/vorn:aside', true, '0.3.0'],
    ['bin/vorn:aside', true, '0.3.0'],
    ['bin/vorn-core:aside', true, '0.3.0'],
    ['committed', true, '0.3.0'],
  ];
  try {
    for (const [point, withoutExchange, version] of cases) {
      const what = `${point}${withoutExchange ? ' without RENAME_EXCHANGE' : ''}`;
      const { tree, env, dataDir } = makeSharedPrefix();
      const server = await startUpdateServer(pkg);
      const home = makeHome();
      const noExchange = withoutExchange ? { VORN_UPDATE_TEST_NO_EXCHANGE: '1' } : {};
      let vorn = await startVorn({
        home, binary: tree.vorn,
        env: { ...env, ...noExchange, VORN_UPDATE_ENDPOINT_OVERRIDE: server.endpoint, VORN_UPDATE_TEST_KILL_AT: point },
      });
      try {
        const pid = vorn.pid();
        await checkFindsTheUpdate(vorn, server);
        await startInstall(vorn);
        await waitUntil(() => ended(pid), 60000, `the shell to be killed at ${what}`);
        assert.notDeepEqual(installState(tree.root), [], what);
        await vorn.close();

        vorn = await startVorn({ home, binary: tree.vorn, env: { ...env, ...noExchange } });
        assert.deepEqual(await runningVersions(vorn), { shell: version, core: version }, what);
        assert.deepEqual(installState(tree.root), [], what);
        assert.equal(existsSync(join(tree.root, 'share', 'vorn', 'VERSION')), version === '0.3.0', what);
        assert.equal(await vorn.exec(`return document.querySelector('[data-testid="update-mismatch"]')`), null, what);
        assert.equal(integrity(join(dataDir, 'app.db')), 'ok', what);
      } finally {
        await vorn.close();
        await server.close();
        home.cleanup();
        tree.cleanup();
      }
    }
  } finally {
    pkg.cleanup();
  }
});
