import { readStorage, removeStorage, writeStorage } from './storage';

export const RECENT_KEY = 'vorn.dict.recent';
const KEEP = 20;

export function readRecentLookups(): string[] {
  const raw = readStorage(RECENT_KEY);
  if (!raw) return [];
  try {
    const v = JSON.parse(raw);
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

export function addRecentLookup(word: string): string[] {
  const lower = word.toLowerCase();
  const list = [word, ...readRecentLookups().filter((w) => w.toLowerCase() !== lower)].slice(0, KEEP);
  writeStorage(RECENT_KEY, JSON.stringify(list));
  return list;
}

export function clearRecentLookups(): void {
  removeStorage(RECENT_KEY);
}
