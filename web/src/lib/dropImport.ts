import { core } from './core';
import { invoke } from './shell';

const IMPORTABLE = /\.(pdf|epub|docx|txt|md|markdown|png|jpe?g|webp|heic|tiff?)$/i;
const IMAGE = /\.(png|jpe?g|webp|heic|tiff?)$/i;

export type ImportSourceSpec = { type: 'images'; paths: string[] } | { type: 'file'; path: string };

// The import sources for dropped paths: images together, every other file alone.
export function dropSources(paths: string[]): { kept: string[]; sources: ImportSourceSpec[] } {
  const kept = paths.filter((p) => typeof p === 'string' && IMPORTABLE.test(p));
  const images = kept.filter((p) => IMAGE.test(p));
  const sources: ImportSourceSpec[] = [];
  if (images.length > 0) sources.push({ type: 'images', paths: images });
  for (const p of kept) if (!IMAGE.test(p)) sources.push({ type: 'file', path: p });
  return { kept, sources };
}

// Grants the dropped paths to the Core, then imports them one after the other.
export async function importDroppedPaths(paths: string[]): Promise<string[]> {
  const { kept, sources } = dropSources(paths);
  if (kept.length === 0) return [];
  await invoke('confirm_dropped_paths', { paths: kept });
  const ids: string[] = [];
  for (const source of sources) {
    const a = await core.call<{ import_id: string }>('documents.import', { source, origin: 'user' });
    ids.push(String(a?.import_id ?? ''));
  }
  return ids;
}
