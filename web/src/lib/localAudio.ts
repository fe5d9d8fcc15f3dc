// Reads a local audio file served by the shell's "asset" scheme, whole or in Range windows when
// the scheme refuses a whole read (413).

export const AUDIO_LIMIT = 314572800;
export const AUDIO_WINDOW = 16777216;

export const AUDIO_TOO_BIG = '本地音频超过 300 MB，无法离线转写';
const PARTIAL_FIRST = '读取本地音频失败（返回了不完整的 206 分段）';
const NO_RANGE = '分段读取本地音频失败（缺少 Content-Range）';
const RANGE_MISMATCH = '分段读取本地音频区间不一致';
const TOTAL_INVALID = '分段读取本地音频总长无效';
const TOTAL_CHANGED = '分段读取本地音频总长发生变化';
const LENGTH_BAD = '分段读取本地音频长度异常';
const INCOMPLETE = '分段读取本地音频不完整';
const MODE_SWITCH = '分段读取本地音频失败（响应模式切换）';

const statusError = (status: number) => new Error(`读取本地音频失败（${status}）`);

type FetchLike = (url: string, init?: RequestInit) => Promise<Response>;

async function readWhole(res: Response): Promise<Uint8Array> {
  const declared = Number(res.headers.get('Content-Length'));
  if (Number.isFinite(declared) && declared > AUDIO_LIMIT) throw new Error(AUDIO_TOO_BIG);
  if (!res.body) {
    const bytes = new Uint8Array(await res.arrayBuffer());
    if (bytes.length > AUDIO_LIMIT) throw new Error(AUDIO_TOO_BIG);
    return bytes;
  }
  const reader = res.body.getReader();
  const chunks: Uint8Array[] = [];
  let received = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    received += value.length;
    if (received > AUDIO_LIMIT) {
      await reader.cancel().catch(() => {});
      throw new Error(AUDIO_TOO_BIG);
    }
    chunks.push(value);
  }
  return join(chunks, received);
}

function join(chunks: Uint8Array[], size: number): Uint8Array {
  const out = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

const CONTENT_RANGE = /^bytes\s+(\d+)-(\d+)\/(\d+|\*)$/i;

export async function readLocalAudio(
  url: string,
  signal?: AbortSignal,
  fetchImpl: FetchLike = (u, i) => fetch(u, i),
): Promise<Uint8Array> {
  const first = await fetchImpl(url, { signal });
  if (first.status === 200) return readWhole(first);
  if (first.status === 206) throw new Error(PARTIAL_FIRST);
  if (first.status !== 413) throw statusError(first.status);

  const parts: Uint8Array[] = [];
  let offset = 0;
  let total: number | null = null;
  let totalSeen = false;
  for (;;) {
    if (offset >= AUDIO_LIMIT) throw new Error(AUDIO_TOO_BIG);
    const last = Math.min(offset + AUDIO_WINDOW, AUDIO_LIMIT) - 1;
    const res = await fetchImpl(url, { signal, headers: { Range: `bytes=${offset}-${last}` } });
    if (res.status === 200) {
      if (parts.length === 0) return readWhole(res);
      throw new Error(MODE_SWITCH);
    }
    if (res.status === 416 && parts.length > 0 && total === null) break;
    if (res.status !== 206) throw statusError(res.status);

    const m = CONTENT_RANGE.exec((res.headers.get('Content-Range') ?? '').trim());
    if (!m) throw new Error(NO_RANGE);
    const start = Number(m[1]);
    const end = Number(m[2]);
    if (start !== offset || end < start || end > last) throw new Error(RANGE_MISMATCH);
    const partTotal = m[3] === '*' ? null : Number(m[3]);
    if (partTotal !== null && !(partTotal > 0)) throw new Error(TOTAL_INVALID);
    if (partTotal !== null && partTotal > AUDIO_LIMIT) throw new Error(AUDIO_TOO_BIG);
    if (totalSeen && partTotal !== total) throw new Error(TOTAL_CHANGED);
    total = partTotal;
    totalSeen = true;

    const body = new Uint8Array(await res.arrayBuffer());
    if (body.length === 0 || body.length !== end - start + 1) throw new Error(LENGTH_BAD);
    parts.push(body);
    offset += body.length;
    if (total !== null && offset >= total) break;
  }
  if (total !== null && offset !== total) throw new Error(INCOMPLETE);
  return join(parts, offset);
}
