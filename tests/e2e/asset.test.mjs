// The "asset" scheme in the real window: an <audio> element plays an asset URL, a page decodes media it
// read in Range requests, and a page reads a 100 MiB file in windows and gets every byte.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, openSync, writeSync, closeSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { makeHome, startVorn } from './lib/driver.mjs';
import { fnv1a, wavSample, playNearEndScript, decodeRangedWavScript, readInWindowsScript, fetchStatusScript, burstScript } from './asset_page.mjs';

const MiB = 1024 * 1024;
let home;
let vorn;

const assetUrl = (path) => 'asset://localhost/' + encodeURIComponent(path);

// 8 kHz 16-bit mono PCM of wavSample.
function writeWav(path, dataBytes) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + dataBytes, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(8000, 24);
  header.writeUInt32LE(16000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(dataBytes, 40);
  const data = Buffer.alloc(dataBytes);
  for (let n = 0; n < dataBytes / 2; n++) data.writeInt16LE(wavSample(n), n * 2);
  writeFileSync(path, Buffer.concat([header, data]));
}

function writePattern(path, size) {
  const fd = openSync(path, 'w');
  const block = Buffer.alloc(MiB);
  let state = 0x2545f491;
  for (let written = 0; written < size; written += MiB) {
    for (let i = 0; i < MiB; i += 4) {
      state ^= state << 13;
      state ^= state >>> 17;
      state ^= state << 5;
      block.writeInt32LE(state | 0, i);
    }
    writeSync(fd, block);
  }
  closeSync(fd);
}

before(async () => {
  home = makeHome();
  mkdirSync(join(home.dataDir, 'media', 'podcasts'), { recursive: true });
  writeWav(join(home.dataDir, 'media', 'podcasts', 'short.wav'), 3 * MiB);
  writePattern(join(home.dataDir, 'media', 'big.bin'), 100 * MiB);
  writePattern(join(home.dataDir, 'secrets.json'), 1024);
  vorn = await startVorn({ home, env: { VORN_LOG: 'info,framework::scheme_socket=debug' } });
  await vorn.waitFor('return document.readyState === "complete" && !!document.body');
});

after(async () => {
  await vorn?.close();
  home?.cleanup();
});

// The media backend reads the asset URL through the shell's own handler, in byte ranges: the seek near
// the end is served from a range that starts past the beginning.
test('an audio element plays a media file straight from its asset URL', async () => {
  const url = assetUrl(join(home.dataDir, 'media', 'podcasts', 'short.wav'));
  const result = await vorn.execAsync(playNearEndScript, url);
  assert.ok(!result.failed && !result.timedOut, JSON.stringify(result));
  assert.ok(Math.abs(result.duration - (3 * MiB) / 16000) < 1, `duration ${result.duration}`);
  assert.equal(result.played, true);
  const served = [...vorn.log().matchAll(/scheme_socket: GET (\S+) bytes=(\d+)-(\d+)/g)].filter((m) => m[1] === url);
  assert.ok(served.length >= 2, vorn.log().slice(-2000));
  assert.ok(served.some((m) => Number(m[2]) > MiB), served.map((m) => m[2]).join(','));
  assert.ok(served.every((m) => Number(m[3]) - Number(m[2]) < MiB));
});

test('an audio element pointed at an asset URL outside the scope fails without reading it', async () => {
  const url = assetUrl(join(home.dataDir, 'secrets.json'));
  const result = await vorn.execAsync(playNearEndScript, url);
  assert.equal(result.failed, true, JSON.stringify(result));
  assert.equal(result.mediaError, 4); // MEDIA_ERR_SRC_NOT_SUPPORTED
  assert.ok(vorn.log().includes(`scheme_socket: HEAD ${url}`));
  assert.ok(!vorn.log().includes(`scheme_socket: GET ${url}`));
});

// The page joins the parts itself and decodes them in memory: a part out of place or cut short would
// show in the samples. (Playing the joined bytes from a blob: URL tests WebKit's blob loader, which fails
// now and then on its own, not the shell.)
test('media read through Range requests of the asset URL decodes to the samples of the file', async () => {
  const result = await vorn.execAsync(decodeRangedWavScript, assetUrl(join(home.dataDir, 'media', 'podcasts', 'short.wav')));
  assert.equal(result.error, undefined, result.error);
  assert.equal(result.parts, 4);
  assert.equal(result.rate, 8000);
  assert.equal(result.length, (3 * MiB) / 2);
  assert.ok(result.worst < 1e-4, `a decoded sample is off by ${result.worst}`);
});

test('a page reads a 100 MiB file in windows and gets every byte', async () => {
  const path = join(home.dataDir, 'media', 'big.bin');
  const result = await vorn.execAsync(readInWindowsScript, assetUrl(path), true, false);
  assert.equal(result.error, undefined, result.error);
  assert.equal(result.status, 413);
  assert.equal(result.total, 100 * MiB);
  assert.equal(result.bytes, 100 * MiB);
  assert.equal(result.parts, 100);
  assert.equal(result.checksum, fnv1a(readFileSync(path)));
});

test('the page sees refusals outside the scope and for missing files', async () => {
  const cases = [
    [assetUrl(join(home.dataDir, 'secrets.json')), 403],
    [assetUrl(join(home.dataDir, 'media', '..', 'secrets.json')), 403],
    [assetUrl(join(home.dataDir, 'media', 'missing.mp3')), 404],
    [assetUrl(join(home.dataDir, 'media', 'podcasts')), 403],
    ['asset://localhost/', 403],
  ];
  for (const [url, status] of cases) {
    const result = await vorn.execAsync(fetchStatusScript, url, 'GET');
    assert.equal(result.status, status, `${url}: ${JSON.stringify(result)}`);
  }
});

test('a path with encoded line breaks and NUL bytes is logged as one escaped line', async () => {
  const url = assetUrl(join(home.dataDir, 'media', 'missing.mp3')) + '%0Aforged%3A%20line%00nul%0D';
  const result = await vorn.execAsync(fetchStatusScript, url, 'GET');
  assert.equal(result.status, 500, JSON.stringify(result));
  const log = vorn.log();
  const line = log.split('\n').find((l) => l.includes('asset 协议打开文件失败') && l.includes('missing.mp3\\nforged'));
  assert.ok(line, log.slice(-2000));
  assert.ok(line.includes('missing.mp3\\nforged: line\\0nul\\r"'), line);
  assert.ok(!log.includes('\0'), 'a NUL byte reached the log');
  assert.ok(!log.split('\n').some((l) => l.startsWith('forged')), 'a forged line reached the log');
});

// More bodies than the shell keeps in flight at once: each waits for the web view to let go of earlier
// ones and is then served in full.
test('a burst of large range requests is served in full', async () => {
  const path = join(home.dataDir, 'media', 'big.bin');
  const parts = Array.from({ length: 32 }, (_, i) => `${i * MiB}-${i * MiB + MiB - 1}`).join(',');
  // Six bodies of 32 MiB are more than the 128 MiB the shell keeps in flight.
  await vorn.exec(burstScript, assetUrl(path), `bytes=${parts}`, 6);
  const result = await vorn.waitFor('return window.__burst', { timeout: 300000 });
  assert.equal(result.error, undefined, result.error);
  assert.deepEqual(result.statuses, Array(6).fill(206));
  assert.ok(result.lengths.every((length) => length > 32 * MiB && length < 33 * MiB), result.lengths.join(','));
});
