// Cold start to the main page loaded, and the process's own resident memory with that page shown:
// vorn against a bare WebKitGTK window loading the same page, alternated in one run.
// Run under a display: xvfb-run -a dbus-run-session -- node bench/shell/startup.mjs [build-dir] [runs]
import { spawn } from 'node:child_process';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const build = resolve(process.argv[2] || 'build');
const runs = Number(process.argv[3] || 7);
const dist = resolve(new URL('../../web/dist', import.meta.url).pathname);

function rssKb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

function once(command, args, env) {
  return new Promise((resolvePromise, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(command, args, { env: { ...process.env, GDK_BACKEND: 'x11', ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    let seen = false;
    let text = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`${command}: no page load\n${text}`)); }, 30000);
    child.stderr.on('data', (chunk) => {
      text += chunk;
      if (seen || !/page loaded: main/.test(text)) return;
      seen = true;
      const ms = Number(process.hrtime.bigint() - started) / 1e6;
      setTimeout(() => {
        const rss = rssKb(child.pid);
        clearTimeout(timer);
        child.on('exit', () => resolvePromise({ ms, rss }));
        child.kill('SIGTERM');
      }, 1500);
    });
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const vornTimes = [], bareTimes = [], vornRss = [], bareRss = [];
for (let i = 0; i < runs; i++) {
  const home = mkdtempSync(join(tmpdir(), 'vorn-bench-'));
  const env = { XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), VORN_LOG: 'info,vorn_lib::framework=debug', VORN_LOG_STYLE: 'never' };
  const vorn = await once(join(build, 'bin/vorn'), [], env);
  const bare = await once(join(build, 'bench/bare_webview'), [dist], env);
  try { rmSync(home, { recursive: true, force: true, maxRetries: 5 }); } catch {}
  vornTimes.push(vorn.ms); bareTimes.push(bare.ms); vornRss.push(vorn.rss); bareRss.push(bare.rss);
}
const report = {
  runs,
  startMs: { vorn: median(vornTimes), bare: median(bareTimes), ratio: median(vornTimes) / median(bareTimes) },
  rssMiB: { vorn: median(vornRss) / 1024, bare: median(bareRss) / 1024, ratio: median(vornRss) / median(bareRss) },
};
console.log(JSON.stringify(report, null, 2));
