export interface DeepLinkPayload {
  action: string;
  url: string;
}

const SCREENS = new Set(['read', 'library', 'words', 'review', 'stats', 'dict', 'settings', 'chat']);

// The main page's route for a deep link, or null for one it does not recognise.
export function deepLinkRoute(payload: unknown): string | null {
  if (!payload || typeof payload !== 'object') return null;
  const { action, url } = payload as Partial<DeepLinkPayload>;
  if (typeof url !== 'string') return null;
  if (action === 'import') return `/?import=${encodeURIComponent(url)}`;
  if (action !== 'open') return null;
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return null;
  }
  if (u.protocol !== 'vorn:') return null;
  let parts: string[];
  try {
    parts = [u.host, ...u.pathname.split('/')].filter(Boolean).map((p) => decodeURIComponent(p));
  } catch {
    // A malformed escape such as %ZZ: this link alone is skipped.
    return null;
  }
  const first = parts[0];
  if (!first || !SCREENS.has(first)) return null;
  if (first === 'read') return parts[1] ? `/read/${encodeURIComponent(parts[1])}` : '/library';
  return `/${first}${u.search}`;
}
