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

const baseName = (path: string): string => path.split('/').filter(Boolean).pop() ?? path;

// What a status row calls a source: the file's name, or the first image's with the count of the others.
export function sourceTitle(source: ImportSourceSpec): string {
  if (source.type === 'file') return baseName(source.path);
  const more = source.paths.length - 1;
  return more > 0 ? `${baseName(source.paths[0])} +${more}` : baseName(source.paths[0]);
}

// Grants the dropped paths to the Core, then imports the sources one after the other; `started`
// hears each source's import id (by its index in `sources`) as soon as the Core gives it.
export async function importDroppedPaths(
  paths: string[],
  started: (index: number, id: string) => void = () => {},
): Promise<string[]> {
  const { kept, sources } = dropSources(paths);
  if (kept.length === 0) return [];
  await invoke('confirm_dropped_paths', { paths: kept });
  const ids: string[] = [];
  for (const [index, source] of sources.entries()) {
    const a = await core.call<{ import_id: string }>('documents.import', { source, origin: 'user' });
    const id = String(a?.import_id ?? '');
    ids.push(id);
    started(index, id);
  }
  return ids;
}
