import { invoke, isShell, PluginOp } from './shell';

// The application data directory, needed to turn stored media references into "asset" URLs.
let appDataDir: string | null = null;

export async function initMediaPaths(): Promise<void> {
  if (appDataDir !== null || !isShell()) return;
  try {
    const dir = await invoke<string>(PluginOp.pathAppDataDir, { directory: 'AppData' });
    if (typeof dir === 'string' && dir) setAppDataDir(dir);
  } catch {
    /* media stays unresolved */
  }
}

export function setAppDataDir(dir: string | null): void {
  appDataDir = dir === null ? null : dir.replace(/\/+$/, '') || '/';
}

export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

function fileUrl(folder: string, segments: string[]): string | null {
  if (appDataDir === null) return null;
  return assetUrl([appDataDir, folder, ...segments].join('/'));
}

const isHttp = (v: unknown): v is string => typeof v === 'string' && /^https?:\/\//i.test(v);

const MEDIA_NAME = /^podcasts\/[\w-][\w.-]*$/;
const IMAGE_NAME = /^[\w-]+\/[\w-][\w.-]*$/;

export function resolveMediaUrl(value: string | null | undefined, fallback?: string | null): string | null {
  if (typeof value === 'string' && value.startsWith('media:')) {
    const name = value.slice('media:'.length);
    if (MEDIA_NAME.test(name)) {
      const url = fileUrl('media', name.split('/'));
      if (url) return url;
    }
  }
  if (isHttp(value)) return value;
  if (isHttp(fallback)) return fallback;
  return null;
}

const sampleImages = import.meta.glob<string>('../assets/sample/*', { eager: true, query: '?url', import: 'default' });

export function resolveImageUrl(value: string | null | undefined): string | null {
  if (typeof value !== 'string') return null;
  if (value.startsWith('asset:')) {
    const name = value.slice('asset:'.length);
    return IMAGE_NAME.test(name) ? fileUrl('assets', name.split('/')) : null;
  }
  if (value.startsWith('sample:')) {
    const key = `../assets/sample/${value.slice('sample:'.length)}`;
    return sampleImages[key] ?? null;
  }
  if (isHttp(value)) return value;
  return null;
}
