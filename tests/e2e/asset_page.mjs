// Page-side scripts for the "asset" scheme, run in the real window through WebDriver's
// execute/async (the callback is the last argument). Shared by the end-to-end test and the in-page
// benchmark. Values reach the page as arguments, never pasted into the script.

// The URL a page builds for an absolute path: scheme asset, host localhost, the whole path
// percent-encoded as one component.
export const assetUrlSource = `const assetUrl = (path) => 'asset://localhost/' + encodeURIComponent(path);`;

// Reads a URL the way the local transcription does: one GET without Range; on 413, windows of
// 16 MiB asked as "bytes=i-p", taking whatever each 206 carries, until the total is reached.
// Resolves with {status, total, bytes, parts, checksum, ms} or {error}. Arguments: url, whether to
// checksum the bytes, and whether to skip the first whole GET (the benchmark's servers differ there).
export const readInWindowsScript = `
const done = arguments[arguments.length - 1];
const url = arguments[0];
const keepBytes = arguments[1];
const windowsOnly = arguments[2];
const windowSize = 16777216, limit = 314572800;
let checksum = 0x811c9dc5 | 0;
const mix = (bytes) => {
  let h = checksum;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 16777619);
  checksum = h;
};
(async () => {
  const started = performance.now();
  const first = windowsOnly ? { status: 413, arrayBuffer: async () => null } : await fetch(url);
  if (first.status === 200) {
    const bytes = new Uint8Array(await first.arrayBuffer());
    mix(bytes);
    return { status: 200, total: bytes.length, bytes: bytes.length, parts: 1, checksum: checksum >>> 0,
             ms: performance.now() - started };
  }
  if (first.status !== 413) return { error: 'first status ' + first.status };
  await first.arrayBuffer();
  let offset = 0, total = null, parts = 0;
  while (total === null || offset < total) {
    const last = Math.min(offset + windowSize, limit) - 1;
    const answer = await fetch(url, { headers: { Range: 'bytes=' + offset + '-' + last } });
    if (answer.status !== 206) return { error: 'window status ' + answer.status + ' at ' + offset };
    const match = /^bytes\\s+(\\d+)-(\\d+)\\/(\\d+|\\*)$/i.exec((answer.headers.get('Content-Range') || '').trim());
    if (!match) return { error: 'no Content-Range at ' + offset };
    const start = Number(match[1]), end = Number(match[2]), size = Number(match[3]);
    if (start !== offset || end < start || end > last) return { error: 'range mismatch at ' + offset };
    if (total !== null && size !== total) return { error: 'total changed' };
    total = size;
    const bytes = new Uint8Array(await answer.arrayBuffer());
    if (bytes.length !== end - start + 1) return { error: 'length mismatch at ' + offset };
    if (keepBytes) mix(bytes);
    offset += bytes.length;
    parts++;
  }
  return { status: 413, total, bytes: offset, parts, checksum: checksum >>> 0, ms: performance.now() - started };
})().then(done, (e) => done({ error: String(e) }));
`;

// The same FNV-1a checksum in Node, for comparison.
export function fnv1a(buffer) {
  let h = 0x811c9dc5 | 0;
  for (let i = 0; i < buffer.length; i++) h = Math.imul(h ^ buffer[i], 16777619);
  return h >>> 0;
}

// Plays a URL in an <audio> element, seeks near the end and resolves once playback has moved there.
export const playNearEndScript = `
const done = arguments[arguments.length - 1];
const source = arguments[0];
const audio = new Audio();
audio.muted = true;
audio.preload = 'auto';
const result = { events: [] };
const finish = (extra) => { Object.assign(result, extra, { mediaError: audio.error && audio.error.code,
  currentTime: audio.currentTime, duration: audio.duration }); audio.pause(); audio.remove(); done(result); };
const timer = setTimeout(() => finish({ timedOut: true }), 40000);
audio.addEventListener('error', () => { clearTimeout(timer); finish({ failed: true }); });
audio.addEventListener('loadedmetadata', () => {
  result.events.push('loadedmetadata');
  result.seekedTo = audio.duration - 3;
  audio.currentTime = result.seekedTo;
  audio.play().catch((e) => { result.playError = String(e); });
});
audio.addEventListener('timeupdate', () => {
  if (result.seekedTo !== undefined && audio.currentTime > result.seekedTo + 0.2) {
    clearTimeout(timer);
    finish({ played: true });
  }
});
audio.src = source;
document.body.appendChild(audio);
`;

// The n-th sample of the test WAV: no stretch of it repeats, so a part read out of place shows.
export const wavSample = (n) => ((Math.imul(n + 1, 2654435761) >>> 16) & 0x3fff) - 0x2000;

// Reads a 16-bit mono PCM WAV of wavSample in 1 MiB Range requests, joins the parts and decodes them
// with Web Audio; resolves with the parts, the decoded length and rate, and the largest gap between a
// decoded sample and the one written, or {error}.
export const decodeRangedWavScript = `
const wavSample = ${wavSample};
const done = arguments[arguments.length - 1];
const url = arguments[0];
(async () => {
  const parts = [];
  let offset = 0, total = Infinity;
  while (offset < total) {
    const answer = await fetch(url, { headers: { Range: 'bytes=' + offset + '-' + (offset + 1048575) } });
    if (answer.status !== 206) throw new Error('status ' + answer.status + ' at ' + offset);
    total = Number(answer.headers.get('Content-Range').split('/')[1]);
    const start = Number(/^bytes (\\d+)-/.exec(answer.headers.get('Content-Range'))[1]);
    if (start !== offset) throw new Error('range at ' + start + ' asked at ' + offset);
    const bytes = new Uint8Array(await answer.arrayBuffer());
    parts.push(bytes);
    offset += bytes.byteLength;
  }
  const joined = new Uint8Array(offset);
  parts.reduce((at, part) => (joined.set(part, at), at + part.byteLength), 0);
  const decoded = await new OfflineAudioContext(1, 1, 8000).decodeAudioData(joined.buffer);
  const samples = decoded.getChannelData(0);
  let worst = 0;
  for (let n = 0; n < samples.length; n++) {
    worst = Math.max(worst, Math.abs(samples[n] - wavSample(n) / 32768));
  }
  return { parts: parts.length, length: decoded.length, rate: decoded.sampleRate, worst };
})().then(done, (e) => done({ error: String(e) }));
`;

// Fetches a URL and resolves with its status and the CORS header the page saw.
export const fetchStatusScript = `
const done = arguments[arguments.length - 1];
fetch(arguments[0], { method: arguments[1] })
  .then((r) => done({ status: r.status, length: r.headers.get('Content-Length') }),
        (e) => done({ error: String(e) }));
`;

// Asks for the same Range header many times at once and returns at once; window.__burst becomes
// {statuses, lengths} in the order asked, or {error}, when every answer is in. Arguments: url, Range
// header, count.
export const burstScript = `
const [url, range, count] = arguments;
window.__burst = undefined;
Promise.all(Array.from({ length: count }, () =>
  fetch(url, { headers: { Range: range } }).then(async (r) => ({ status: r.status, length: (await r.arrayBuffer()).byteLength }))))
  .then((answers) => { window.__burst = { statuses: answers.map((a) => a.status), lengths: answers.map((a) => a.length) }; },
        (e) => { window.__burst = { error: String(e) }; });
return true;
`;
