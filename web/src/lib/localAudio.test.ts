import { describe, expect, it } from 'vitest';
import { AUDIO_LIMIT, AUDIO_TOO_BIG, AUDIO_WINDOW, readLocalAudio } from './localAudio';

interface Scripted {
  status: number;
  headers?: Record<string, string>;
  body?: Uint8Array;
  stream?: ReadableStream<Uint8Array>;
}

function fake(r: Scripted): Response {
  const body = r.body ?? new Uint8Array();
  return {
    status: r.status,
    headers: new Headers(r.headers ?? {}),
    body: r.stream ?? null,
    arrayBuffer: async () =>
      body.byteOffset === 0 && body.byteLength === body.buffer.byteLength
        ? body.buffer
        : body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength),
  } as unknown as Response;
}

// A fetch that answers from a script and records the Range header of each request.
function scripted(steps: Array<Scripted | ((range: string | null) => Scripted)>) {
  const ranges: Array<string | null> = [];
  const fetchImpl = async (_url: string, init?: RequestInit) => {
    const range = (init?.headers as Record<string, string> | undefined)?.Range ?? null;
    ranges.push(range);
    const step = steps[ranges.length - 1];
    if (!step) throw new Error('unexpected request');
    return fake(typeof step === 'function' ? step(range) : step);
  };
  return { fetchImpl, ranges };
}

const bytes = (n: number, seed = 1) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + seed) & 0xff);
const part = (start: number, body: Uint8Array, total: string | number, status = 206): Scripted => ({
  status,
  headers: { 'Content-Range': `bytes ${start}-${start + body.length - 1}/${total}` },
  body,
});
const URL = 'asset://localhost/%2Fdata%2Fa.mp3';

describe('readLocalAudio', () => {
  it('reads a 200 whole', async () => {
    const data = bytes(1000);
    const { fetchImpl, ranges } = scripted([{ status: 200, body: data }]);
    expect(await readLocalAudio(URL, undefined, fetchImpl)).toEqual(data);
    expect(ranges).toEqual([null]);
  });

  it.each([
    [{ status: 206, body: bytes(3) }, '读取本地音频失败（返回了不完整的 206 分段）'],
    [{ status: 404 }, '读取本地音频失败（404）'],
    [{ status: 500 }, '读取本地音频失败（500）'],
    [{ status: 200, headers: { 'Content-Length': String(AUDIO_LIMIT + 1) } }, AUDIO_TOO_BIG],
  ])('first answer %#', async (answer, message) => {
    const { fetchImpl } = scripted([answer]);
    await expect(readLocalAudio(URL, undefined, fetchImpl)).rejects.toThrow(message);
  });

  it('refuses a 200 body that grows past the limit without a length', async () => {
    const chunk = new Uint8Array(AUDIO_WINDOW);
    let sent = 0;
    const stream = new ReadableStream<Uint8Array>({
      pull(c) {
        sent += chunk.length;
        c.enqueue(chunk);
        if (sent > AUDIO_LIMIT + AUDIO_WINDOW) c.close();
      },
    });
    const { fetchImpl } = scripted([{ status: 200, stream }]);
    await expect(readLocalAudio(URL, undefined, fetchImpl)).rejects.toThrow(AUDIO_TOO_BIG);
  });

  it('after 413 reads windows and joins them', async () => {
    const total = AUDIO_WINDOW + 10;
    const a = new Uint8Array(AUDIO_WINDOW).fill(3);
    const b = bytes(10);
    const { fetchImpl, ranges } = scripted([{ status: 413 }, part(0, a, total), part(AUDIO_WINDOW, b, total)]);
    const out = await readLocalAudio(URL, undefined, fetchImpl);
    expect(out.length).toBe(total);
    expect(out.subarray(AUDIO_WINDOW)).toEqual(b);
    expect(ranges).toEqual([null, `bytes=0-${AUDIO_WINDOW - 1}`, `bytes=${AUDIO_WINDOW}-${2 * AUDIO_WINDOW - 1}`]);
  });

  it('accepts parts shorter than the window and advances by what arrived', async () => {
    const { fetchImpl, ranges } = scripted([
      { status: 413 },
      part(0, bytes(4), 10),
      part(4, bytes(3, 2), 10),
      part(7, bytes(3, 3), 10),
    ]);
    const out = await readLocalAudio(URL, undefined, fetchImpl);
    expect(out.length).toBe(10);
    expect(ranges.slice(1)).toEqual([`bytes=0-${AUDIO_WINDOW - 1}`, `bytes=4-${AUDIO_WINDOW + 3}`, `bytes=7-${AUDIO_WINDOW + 6}`]);
  });

  it('ends on 416 after parts when no total is known', async () => {
    const { fetchImpl } = scripted([{ status: 413 }, part(0, bytes(5), '*'), { status: 416 }]);
    expect((await readLocalAudio(URL, undefined, fetchImpl)).length).toBe(5);
  });

  it('takes a 200 to the first window as the whole file', async () => {
    const data = bytes(50);
    const { fetchImpl } = scripted([{ status: 413 }, { status: 200, body: data }]);
    expect(await readLocalAudio(URL, undefined, fetchImpl)).toEqual(data);
  });

  it.each([
    ['mode switch', [part(0, bytes(5), 20), { status: 200, body: bytes(20) }], '分段读取本地音频失败（响应模式切换）'],
    ['total changing', [part(0, bytes(5), 20), part(5, bytes(5), 21)], '分段读取本地音频总长发生变化'],
    ['total becoming unknown', [part(0, bytes(5), 20), part(5, bytes(5), '*')], '分段读取本地音频总长发生变化'],
    ['416 with a known total', [part(0, bytes(5), 20), { status: 416 }], '读取本地音频失败（416）'],
    ['416 before any part', [{ status: 416 }], '读取本地音频失败（416）'],
    ['missing Content-Range', [{ status: 206, body: bytes(5) }], '分段读取本地音频失败（缺少 Content-Range）'],
    ['garbage Content-Range', [{ status: 206, headers: { 'Content-Range': 'items 0-4/5' }, body: bytes(5) }], '分段读取本地音频失败（缺少 Content-Range）'],
    ['wrong start', [part(1, bytes(5), 20)], '分段读取本地音频区间不一致'],
    ['end past the window', [{ status: 206, headers: { 'Content-Range': `bytes 0-${AUDIO_WINDOW}/${AUDIO_WINDOW + 5}` }, body: bytes(5) }], '分段读取本地音频区间不一致'],
    ['zero total', [part(0, bytes(5), 0)], '分段读取本地音频总长无效'],
    ['short body', [{ status: 206, headers: { 'Content-Range': 'bytes 0-9/20' }, body: bytes(5) }], '分段读取本地音频长度异常'],
    ['total above the limit', [part(0, bytes(5), AUDIO_LIMIT + 1)], AUDIO_TOO_BIG],
    ['other status', [{ status: 500 }], '读取本地音频失败（500）'],
    ['parts beyond the total', [part(0, bytes(5), 3)], '分段读取本地音频不完整'],
  ])('windowed failure: %s', async (_name, steps, message) => {
    const { fetchImpl } = scripted([{ status: 413 }, ...(steps as Scripted[])]);
    await expect(readLocalAudio(URL, undefined, fetchImpl)).rejects.toThrow(message as string);
  });

  it('accepts lower-case and padded Content-Range', async () => {
    const { fetchImpl } = scripted([
      { status: 413 },
      { status: 206, headers: { 'Content-Range': '  BYTES 0-3/4 ' }, body: bytes(4) },
    ]);
    expect((await readLocalAudio(URL, undefined, fetchImpl)).length).toBe(4);
  });

  it('stops at 300 MB when the total stays unknown', async () => {
    const window = new Uint8Array(AUDIO_WINDOW);
    const { fetchImpl, ranges } = scripted(
      Array.from({ length: 40 }, () => (range: string | null) => {
        const m = /bytes=(\d+)-(\d+)/.exec(range ?? '');
        if (!m) return { status: 413 };
        const start = Number(m[1]);
        const end = Number(m[2]);
        const body = window.subarray(0, end - start + 1);
        return { status: 206, headers: { 'Content-Range': `bytes ${start}-${end}/*` }, body };
      }),
    );
    await expect(readLocalAudio(URL, undefined, fetchImpl)).rejects.toThrow(AUDIO_TOO_BIG);
    // 300 MB = 18 whole windows and one of 12 MB, then the limit is reached
    expect(ranges.at(-1)).toBe(`bytes=${18 * AUDIO_WINDOW}-${AUDIO_LIMIT - 1}`);
  });

  it('passes the abort signal to every request', async () => {
    const ctl = new AbortController();
    const seen: Array<AbortSignal | undefined | null> = [];
    const fetchImpl = async (_u: string, init?: RequestInit) => {
      seen.push(init?.signal);
      return fake(seen.length === 1 ? { status: 413 } : part(0, bytes(2), 2));
    };
    await readLocalAudio(URL, ctl.signal, fetchImpl);
    expect(seen).toEqual([ctl.signal, ctl.signal]);
  });
});
