import { core } from './core';
import { translate as t } from './i18n';
import { invoke } from './shell';

const IMPORTABLE = /\.(pdf|epub|docx|txt|md|markdown|png|jpe?g|webp|heic|tiff?)$/i;
const IMAGE = /\.(png|jpe?g|webp|heic|tiff?)$/i;

export type ImportSourceSpec = { type: 'images'; paths: string[] } | { type: 'file'; path: string };

// The import sources for dropped paths: images together, every other file alone. `refused` holds
// the paths of kinds the page does not import.
export function dropSources(paths: string[]): { kept: string[]; refused: string[]; sources: ImportSourceSpec[] } {
  const named = paths.filter((p) => typeof p === 'string');
  const kept = named.filter((p) => IMPORTABLE.test(p));
  const refused = named.filter((p) => !IMPORTABLE.test(p));
  const images = kept.filter((p) => IMAGE.test(p));
  const sources: ImportSourceSpec[] = [];
  if (images.length > 0) sources.push({ type: 'images', paths: images });
  for (const p of kept) if (!IMAGE.test(p)) sources.push({ type: 'file', path: p });
  return { kept, refused, sources };
}

const baseName = (path: string): string => path.split('/').filter(Boolean).pop() ?? path;

// Why a dropped file was not imported, and what can be.
export function refusedReason(path: string): string {
  const ext = /\.([A-Za-z0-9]{1,12})$/.exec(baseName(path))?.[1];
  return ext
    ? t('没有导入：不能导入 .{ext} 文件。可以拖入 .txt 或 .md 文件，网页请粘贴网址。', { ext: ext.toLowerCase() })
    : t('没有导入：不认识这种文件。可以拖入 .txt 或 .md 文件，网页请粘贴网址。');
}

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
