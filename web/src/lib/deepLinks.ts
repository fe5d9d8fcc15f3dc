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

// The route for an import link given the address the page shows now (its hash). Navigations in one
// burst render once, with the last address only; so an import link that comes while the home screen
// has not yet taken earlier ones joins them, and every address is imported.
export function joinPendingImports(route: string, currentHash: string): string {
  if (!route.startsWith('/?import=')) return route;
  const current = currentHash.replace(/^#/, '');
  const query = current.indexOf('?');
  if (query < 0 || current.slice(0, query) !== '/') return route;
  const pending = new URLSearchParams(current.slice(query + 1)).getAll('import');
  if (pending.length === 0) return route;
  const joined = new URLSearchParams();
  for (const url of [...pending, ...new URLSearchParams(route.slice(2)).getAll('import')]) joined.append('import', url);
  return `/?${joined}`;
}
