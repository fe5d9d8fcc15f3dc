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

// The import addresses that the page's address (its hash) holds for the home screen to start.
export function pendingImports(currentHash: string): string[] {
  const current = currentHash.replace(/^#/, '');
  const query = current.indexOf('?');
  if (query < 0 || current.slice(0, query) !== '/') return [];
  return new URLSearchParams(current.slice(query + 1)).getAll('import').filter(Boolean);
}

// How the page follows a deep link from the address it shows now (its hash): the route it goes to,
// and the imports it must start itself. Navigations in one burst render once, with the last address
// only. So an import link joins the imports still waiting in the address, and any other link starts
// them before it leads away from the home screen that has not drawn them. Null for a link the page
// ignores.
export function followDeepLink(payload: unknown, currentHash: string): { route: string; imports: string[] } | null {
  const route = deepLinkRoute(payload);
  if (route === null) return null;
  const pending = pendingImports(currentHash);
  if (!route.startsWith('/?import=')) return { route, imports: pending };
  if (pending.length === 0) return { route, imports: [] };
  const joined = new URLSearchParams();
  for (const url of [...pending, ...new URLSearchParams(route.slice(2)).getAll('import')]) joined.append('import', url);
  return { route: `/?${joined}`, imports: [] };
}
