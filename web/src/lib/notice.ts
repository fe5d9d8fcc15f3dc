import { invoke, isShell, PluginOp } from './shell';

export const NOTICE_URL = 'https://download.vorn.app/notice.json';
export const NOTICE_REFUSED = 'notice.json 要有 notices 数组';

export interface Notice {
  id?: string;
  title?: string;
  body?: string;
  url?: string;
  [k: string]: unknown;
}

export function parseNotices(text: string): Notice[] {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    throw new Error(NOTICE_REFUSED);
  }
  if (!v || typeof v !== 'object' || !Array.isArray((v as { notices?: unknown }).notices)) throw new Error(NOTICE_REFUSED);
  return (v as { notices: Notice[] }).notices.filter((n) => n && typeof n === 'object');
}

// Remote notices, fetched through the shell's HTTP plugin (the only address it may fetch).
export async function fetchNotices(): Promise<Notice[]> {
  if (!isShell()) return [];
  const r = await invoke<{ status: number; body: string }>(PluginOp.httpFetch, {
    url: NOTICE_URL,
    method: 'GET',
    headers: { Accept: 'application/json' },
  });
  if (!r || r.status < 200 || r.status >= 300) throw new Error(`notice.json ${r?.status ?? ''}`.trim());
  return parseNotices(r.body);
}
