import { useCallback, useState } from 'react';
import { core } from '../lib/core';
import { DEFAULT_HOTKEY } from '../lib/hotkeys';
import { readRecentLookups } from '../lib/recent';
import { SpeechService, speechSettingsFrom } from '../lib/speech';
import type { TileStats } from './Tiles';

export interface RecentDoc {
  id: string;
  title: string;
  progress: number;
}

export interface Stats extends TileStats {
  recentDoc: RecentDoc | null;
}

export const DEFAULT_STATS: Stats = { due: 0, todayMin: 0, goal: 20, streak: 0, recentDoc: null };

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const settle = <T,>(p: Promise<T>): Promise<T | undefined> => p.then((v) => v, () => undefined);

// The figures of the panel's empty view from the Core's answers; a missing answer keeps the default.
export function statsFrom(terms: any, profile: any, summary: any, series: any, docs: any): Stats {
  const minutes: unknown[] = Array.isArray(series?.series?.minutes) ? series.series.minutes : [];
  const doc = docs?.items?.[0];
  return {
    due: num(terms?.counts?.due) ?? num(terms?.total) ?? 0,
    goal: num(profile?.daily_goal_minutes) || 20,
    streak: num(summary?.streak) ?? 0,
    todayMin: Math.round(num(minutes[minutes.length - 1]) ?? 0),
    recentDoc: doc ? { id: String(doc.id), title: String(doc.title ?? ''), progress: num(doc.progress) ?? 0 } : null,
  };
}

// The tiles, the document to continue, the recent look-ups and the shortcut, refreshed together.
export function useTrayStats() {
  const [stats, setStats] = useState<Stats>(DEFAULT_STATS);
  const [hotkey, setHotkey] = useState(DEFAULT_HOTKEY);
  const [recent, setRecent] = useState<string[]>(readRecentLookups);

  const refresh = useCallback(async () => {
    setRecent(readRecentLookups());
    const [terms, profile, summary, series, docs, settings] = await Promise.all([
      settle(core.call('terms.list', { view: 'due', limit: 1 })),
      settle(core.call('profile.get', {})),
      settle(core.call('stats.summary', { range: 30 })),
      settle(core.call('stats.series', { metrics: ['minutes'], days: 1 })),
      settle(core.call('documents.list', { sort: 'opened', status: 'reading', limit: 1 })),
      settle(core.call('settings.get', { keys: ['tray.hotkey', 'tts.engine', 'tts.voice', 'tts.ai_voice', 'tts.rate'] })),
    ]);
    setStats(statsFrom(terms, profile, summary, series, docs));
    if (settings && typeof settings === 'object') {
      const s = settings as Record<string, unknown>;
      if (typeof s['tray.hotkey'] === 'string') setHotkey(s['tray.hotkey']);
      SpeechService.configure(speechSettingsFrom(s));
    }
  }, []);

  return { stats, hotkey, recent, setRecent, refresh };
}
