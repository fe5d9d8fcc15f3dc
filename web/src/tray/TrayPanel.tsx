import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import {
  ArrowUpCircle,
  BookMarked,
  BookOpen,
  ExternalLink,
  Globe,
  GraduationCap,
  Library,
  Pin,
  PinOff,
  RotateCw,
  Search,
  Settings,
  Sparkles,
  X,
} from 'lucide-react';
import { classifyInput, clipboardSuggestion, clipValue, type ClipSuggestion } from '../lib/classify';
import { core, toErrorInfo } from '../lib/core';
import { DEFAULT_HOTKEY, hotkeyLabel } from '../lib/hotkeys';
import { LANG_KEY, translate as t } from '../lib/i18n';
import { addRecentLookup, clearRecentLookups, readRecentLookups, RECENT_KEY } from '../lib/recent';
import { invoke, PluginOp } from '../lib/shell';
import { listenShellEvent } from '../lib/shellEvents';
import { SpeechService, speechSettingsFrom, stopSpeaking } from '../lib/speech';
import { isImeComposing, percentText } from '../lib/text';
import { showToast } from '../lib/toast';
import { ToastList } from '../ui/ToastList';
import { TrayEntryCard } from './TrayEntryCard';
import { sendLookupUsed, trayInvoke } from './trayShell';
import { isTracked, type EntryAnswer, type SuggestAnswer, type TrayUpdateState } from './types';

interface RecentDoc {
  id: string;
  title: string;
  progress: number;
}

interface Stats {
  due: number;
  todayMin: number;
  goal: number;
  streak: number;
  recentDoc: RecentDoc | null;
}

interface ImportStatus {
  id?: string;
  label: string;
  docId?: string;
  err?: string;
}

interface Outcome {
  ok: boolean;
  summary?: string;
  document_id?: string;
  error?: string;
}

type ImportSource = { type: 'url'; url: string } | { type: 'text'; text: string };

const DEFAULT_STATS: Stats = { due: 0, todayMin: 0, goal: 20, streak: 0, recentDoc: null };
const SUGGEST_DELAY_MS = 80;
const SHOWN_SUGGESTIONS = 5;
const SHOWN_RECENT = 12;
const EARLY_OUTCOMES = 16;
const BANNER_STAGES = ['ready', 'available', 'downloading'];

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const settle = <T,>(p: Promise<T>): Promise<T | undefined> => p.then((v) => v, () => undefined);

export function applyTheme(theme: unknown): void {
  if (theme === 'light' || theme === 'dark') document.documentElement.dataset.theme = theme;
  else delete document.documentElement.dataset.theme;
}

export function TrayPanel() {
  const [query, setQuery] = useState('');
  const [pinned, setPinned] = useState(false);
  const [hotkey, setHotkey] = useState(DEFAULT_HOTKEY);
  const [stats, setStats] = useState<Stats>(DEFAULT_STATS);
  const [recent, setRecent] = useState<string[]>(readRecentLookups);
  const [clip, setClip] = useState<ClipSuggestion | null>(null);
  const [update, setUpdate] = useState<TrayUpdateState | null>(null);
  const [updateDismissed, setUpdateDismissed] = useState('');
  const [suggestions, setSuggestions] = useState<SuggestAnswer | null>(null);
  const [selected, setSelected] = useState(0);
  const [lookupWord, setLookupWord] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState(false);
  const [entry, setEntry] = useState<EntryAnswer | null>(null);
  const [adding, setAdding] = useState(false);
  const [importStatus, setImportStatusState] = useState<ImportStatus | null>(null);

  const inputRef = useRef<HTMLInputElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const clipDismissed = useRef('');
  const importSource = useRef<string | null>(null);
  const importsInFlight = useRef(0);
  const earlyOutcomes = useRef(new Map<string, Outcome>());
  const suppressAutoPick = useRef(false);
  const entrySeq = useRef(0);
  const importStatusRef = useRef<ImportStatus | null>(null);
  const lookupWordRef = useRef<string | null>(null);
  const reloadEntry = useRef<() => void>(() => {});
  lookupWordRef.current = lookupWord;

  const kind = useMemo(() => classifyInput(query), [query]);
  const kindKey = kind.kind === 'url' ? kind.url : kind.kind === 'empty' ? '' : kind.text;

  const setImportStatus = useCallback((next: ImportStatus | null | ((p: ImportStatus | null) => ImportStatus | null)) => {
    importStatusRef.current = typeof next === 'function' ? next(importStatusRef.current) : next;
    setImportStatusState(importStatusRef.current);
  }, []);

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
    const minutes: unknown[] = Array.isArray(series?.series?.minutes) ? series.series.minutes : [];
    const doc = docs?.items?.[0];
    setStats({
      due: num(terms?.counts?.due) ?? num(terms?.total) ?? 0,
      goal: num(profile?.daily_goal_minutes) || 20,
      streak: num(summary?.streak) ?? 0,
      todayMin: Math.round(num(minutes[minutes.length - 1]) ?? 0),
      recentDoc: doc ? { id: String(doc.id), title: String(doc.title ?? ''), progress: num(doc.progress) ?? 0 } : null,
    });
    if (settings && typeof settings === 'object') {
      if (typeof settings['tray.hotkey'] === 'string') setHotkey(settings['tray.hotkey']);
      SpeechService.configure(speechSettingsFrom(settings));
    }
  }, []);

  const readClip = useCallback(async () => {
    const text = await trayInvoke<unknown>('tray_read_clipboard');
    if (typeof text !== 'string' || !text) {
      setClip(null);
      return;
    }
    const s = clipboardSuggestion(text);
    setClip(!s || clipValue(s) === clipDismissed.current ? null : s);
  }, []);

  const openMain = useCallback((route?: string | null, ask?: string | null) => {
    stopSpeaking();
    void trayInvoke('tray_open_main', { route: route ?? null, ask: ask ?? null });
  }, []);

  const hide = useCallback(() => {
    stopSpeaking();
    void trayInvoke('tray_hide');
  }, []);

  const togglePin = () => {
    const next = !pinned;
    setPinned(next);
    void trayInvoke('tray_set_pinned', { pinned: next });
  };

  const pickWord = useCallback(
    (word: string, collapse = true) => {
      suppressAutoPick.current = word.trim() !== query.trim();
      setQuery(word);
      setLookupWord(word);
      setCollapsed(collapse);
      setRecent(addRecentLookup(word));
      if (contentRef.current) contentRef.current.scrollTop = 0;
      // The chip that was clicked goes away: keep the keyboard on the input.
      inputRef.current?.focus({ preventScroll: true });
    },
    [query],
  );

  // Applies an import outcome to the status of that import.
  const applyOutcome = useCallback(
    (id: string, o: Outcome) => {
      if (o.ok) setImportStatus({ id, label: o.summary || t('导入完成'), docId: o.document_id });
      else setImportStatus({ id, label: t('导入失败'), err: o.error || t('导入失败') });
    },
    [setImportStatus],
  );

  const startImport = useCallback(
    (source: ImportSource) => {
      const key = source.type === 'url' ? source.url : source.text;
      const st = importStatusRef.current;
      if (importsInFlight.current > 0) return;
      if (key === importSource.current && st && !st.err && !st.docId) return;
      importSource.current = key;
      importsInFlight.current += 1;
      setImportStatus({ label: t('开始导入…') });
      core
        .call<{ import_id: string }>('documents.import', { source, origin: 'user' })
        .then(
          (ans) => {
            if (importSource.current !== key) return;
            const id = String(ans?.import_id ?? '');
            const early = earlyOutcomes.current.get(id);
            if (early) {
              earlyOutcomes.current.delete(id);
              applyOutcome(id, early);
              if (early.ok) void refresh();
              return;
            }
            setImportStatus((prev) => (prev && (prev.docId || prev.err) ? prev : { id, label: t('正在导入…') }));
          },
          (e) => {
            if (importSource.current !== key) return;
            const message = toErrorInfo(e).message;
            setImportStatus({ label: t('导入失败'), err: message });
            showToast(message, { kind: 'err' });
          },
        )
        .finally(() => {
          importsInFlight.current = Math.max(0, importsInFlight.current - 1);
        });
    },
    [applyOutcome, refresh, setImportStatus],
  );

  const addToWordbook = useCallback(async (text: string) => {
    setAdding(true);
    try {
      const ans = await core.call<{ created?: unknown[]; undo?: { undo_id: string } | null }>('terms.add', {
        entries: [{ text }],
      });
      const undoId = ans?.undo?.undo_id;
      const created = Array.isArray(ans?.created) ? ans.created : [];
      showToast(t('已加入生词本：{w}', { w: text }), {
        action:
          undoId && created.length > 0
            ? {
                label: t('撤销'),
                run: async () => {
                  try {
                    await core.call('system.undo', { undo_id: undoId });
                  } catch (e) {
                    showToast(toErrorInfo(e).message, { kind: 'err' });
                  }
                  inputRef.current?.focus({ preventScroll: true });
                },
              }
            : undefined,
      });
      reloadEntry.current();
    } catch (e) {
      showToast(toErrorInfo(e).message, { kind: 'err' });
    } finally {
      setAdding(false);
    }
  }, []);

  const markStatus = useCallback(async (text: string, status: number) => {
    try {
      await core.call('terms.mark', { text, status });
      reloadEntry.current();
    } catch (e) {
      showToast(toErrorInfo(e).message, { kind: 'err' });
    }
  }, []);

  // At load: figures, clipboard, update state, focus; then Core, storage and shell events.
  useEffect(() => {
    void refresh();
    void readClip();
    void trayInvoke<TrayUpdateState>('tray_get_update').then((u) => {
      if (u) setUpdate(u);
    });
    inputRef.current?.focus({ preventScroll: true });

    const offs: Array<() => void> = [];
    offs.push(
      core.on('data.changed', (d) => {
        if (['terms', 'cards', 'documents', 'settings'].includes(d?.table)) void refresh();
      }),
      core.on('import.progress', (d) => {
        if (!d) return;
        setImportStatus((prev) =>
          prev && prev.id !== undefined && prev.id === String(d.import_id) ? { ...prev, label: String(d.label ?? '') } : prev,
        );
      }),
      core.on('import.done', (d) => {
        if (!d) return;
        const id = String(d.import_id);
        const o: Outcome = { ok: !!d.ok, summary: d.summary, document_id: d.document_id, error: d.error };
        if (importsInFlight.current > 0) {
          const early = earlyOutcomes.current;
          early.set(id, o);
          while (early.size > EARLY_OUTCOMES) early.delete(early.keys().next().value as string);
        }
        if (importStatusRef.current?.id === id) applyOutcome(id, o);
        if (o.ok) void refresh();
      }),
    );
    const onStorage = (e: StorageEvent) => {
      if (e.key === 'vorn-theme') applyTheme(e.newValue);
      else if (e.key === LANG_KEY) window.location.reload();
      else if (e.key === RECENT_KEY) setRecent(readRecentLookups());
    };
    window.addEventListener('storage', onStorage);
    offs.push(() => window.removeEventListener('storage', onStorage));
    offs.push(
      listenShellEvent('tray_opened', (p) => {
        void refresh();
        void readClip();
        if (p && typeof p === 'object' && 'update' in p && p.update) setUpdate(p.update);
        requestAnimationFrame(() => {
          inputRef.current?.focus({ preventScroll: true });
          inputRef.current?.select();
        });
      }),
      listenShellEvent('tray_update', (p) => setUpdate(p && typeof p === 'object' ? p : null)),
      listenShellEvent('tray_hidden', () => stopSpeaking()),
      listenShellEvent('tray_theme', (p) => applyTheme(p?.theme)),
    );
    return () => offs.forEach((off) => off());
  }, [refresh, readClip, applyOutcome, setImportStatus]);

  // Suggestions follow the input kind and text.
  useEffect(() => {
    const importKey = kind.kind === 'url' ? kind.url : kind.kind === 'passage' ? kind.text : null;
    if (importKey === null || importKey !== importSource.current) {
      importSource.current = null;
      setImportStatus(null);
    }
    if (kind.kind !== 'dict') {
      setSuggestions(null);
      setLookupWord(null);
      setCollapsed(false);
      return;
    }
    const text = kind.text;
    let live = true;
    const timer = setTimeout(() => {
      core.call<SuggestAnswer>('dict.suggest', { q: text, limit: 8 }).then(
        (ans) => {
          if (!live) return;
          const items = Array.isArray(ans?.items) ? ans.items : [];
          setSuggestions({ available: ans?.available !== false, mode: String(ans?.mode ?? 'prefix'), items });
          setSelected(0);
          if (suppressAutoPick.current) {
            suppressAutoPick.current = false;
            return;
          }
          setLookupWord(ans?.mode === 'similar' ? text : (items[0]?.word ?? text));
        },
        () => {
          if (!live) return;
          setSuggestions({ available: true, mode: 'prefix', items: [] });
          setLookupWord(text);
        },
      );
    }, SUGGEST_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [kind.kind, kindKey]);

  // The entry of the looked-up word, reloaded when the wordbook changes.
  useEffect(() => {
    if (!lookupWord) {
      setEntry(null);
      reloadEntry.current = () => {};
      return;
    }
    const word = lookupWord;
    let live = true;
    const load = (count: boolean) => {
      const n = ++entrySeq.current;
      const current = () => live && n === entrySeq.current && lookupWordRef.current === word;
      core.call<EntryAnswer>('dict.entry', { word }).then(
        (ans) => {
          if (!current()) return;
          setEntry(ans ?? {});
          if (count && (ans?.entry || ans?.term)) sendLookupUsed();
        },
        (e) => {
          if (!current()) return;
          setEntry(null);
          showToast(toErrorInfo(e).message, { kind: 'err' });
        },
      );
    };
    reloadEntry.current = () => load(false);
    load(true);
    const off = core.on('data.changed', (d) => {
      if (d?.table === 'terms') load(false);
    });
    return () => {
      live = false;
      off();
    };
  }, [lookupWord]);

  // Marks each rendered suggestion list, so the keystroke-to-render time can be measured.
  useEffect(() => {
    if (suggestions) performance.mark('vorn:tray-suggestions-rendered', { detail: query });
  }, [suggestions]);

  const items = suggestions?.items ?? [];
  const shown = items.slice(0, SHOWN_SUGGESTIONS);
  const similar = suggestions?.mode === 'similar';

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (isImeComposing(e)) return;
    const mod = e.metaKey || e.ctrlKey;
    const handled = () => e.preventDefault();
    if (e.key === 'Escape') {
      handled();
      if (query) {
        setQuery('');
        setCollapsed(false);
      } else hide();
      return;
    }
    if (mod && (e.key === 's' || e.key === 'S')) {
      handled();
      if (kind.kind === 'dict' && entry && !adding && (entry.entry || entry.term) && !isTracked(entry)) {
        void addToWordbook(entry.lemma || entry.entry?.word || lookupWord || kind.text);
      }
      return;
    }
    if (mod && e.key === 'Enter') {
      if (query.trim()) {
        handled();
        openMain(null, query.trim());
      }
      return;
    }
    if (kind.kind === 'dict') {
      if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && shown.length > 0) {
        handled();
        setCollapsed(false);
        const next =
          e.key === 'ArrowDown' ? Math.min(selected + 1, shown.length - 1) : Math.max(selected - 1, 0);
        setSelected(next);
        setLookupWord(shown[next].word);
        return;
      }
      if (e.key === 'Enter') {
        handled();
        pickWord(similar ? kind.text : (items[selected]?.word ?? kind.text));
      }
      return;
    }
    if (e.key !== 'Enter') return;
    if (kind.kind === 'url') {
      handled();
      startImport({ type: 'url', url: kind.url });
    } else if (kind.kind === 'passage') {
      handled();
      startImport({ type: 'text', text: kind.text });
    } else if (kind.kind === 'ask') {
      handled();
      openMain(null, kind.text);
    }
  };

  const onHeaderMouseDown = (e: MouseEvent) => {
    if (!pinned || e.button !== 0) return;
    if ((e.target as HTMLElement).closest('input, button')) return;
    invoke(PluginOp.windowStartDragging).catch(() => {});
  };

  const bannerKey = update?.version && update.stage ? `${update.version}:${update.stage}` : '';
  const showBanner = !!update?.version && !!update.stage && BANNER_STAGES.includes(update.stage) && bannerKey !== updateDismissed;

  const statusLine = importStatus && (
    <div className={`import-status${importStatus.err ? ' hard' : ''}`} data-testid="import-status">
      {importStatus.err ?? importStatus.label}
    </div>
  );
  const importButton = (source: ImportSource, label: string) =>
    importStatus?.docId ? (
      <button type="button" className="btn primary" onClick={() => openMain(`/read/${importStatus.docId}`)}>
        {t('开始阅读')}
      </button>
    ) : (
      <button
        type="button"
        className="btn primary"
        data-testid="import-start"
        disabled={!!importStatus && !importStatus.err}
        onClick={() => startImport(source)}
      >
        {label}
      </button>
    );

  const tileDueRoute = stats.due > 0 ? '/review?run=1' : '/review';
  const goalPct = Math.min(100, (stats.todayMin / Math.max(1, stats.goal)) * 100);

  return (
    <div className="tray-panel" data-testid="tray-panel">
      <header className={`tray-header${pinned ? ' draggable' : ''}`} onMouseDown={onHeaderMouseDown}>
        <div className="search-field">
          <Search size={16} className="search-icon" />
          <input
            ref={inputRef}
            id="tray-input"
            data-testid="tray-input"
            value={query}
            placeholder={t('查词、粘贴网址或问 Vorn…')}
            aria-label={t('快速查词')}
            autoCapitalize="off"
            autoCorrect="off"
            autoComplete="off"
            spellCheck={false}
            onChange={(e) => {
              setQuery(e.target.value);
              suppressAutoPick.current = false;
              setCollapsed(false);
            }}
            onKeyDown={onKeyDown}
          />
          {query && (
            <button
              type="button"
              className="icon-btn"
              aria-label={t('清空')}
              onClick={() => {
                setQuery('');
                setCollapsed(false);
                inputRef.current?.focus();
              }}
            >
              <X size={14} />
            </button>
          )}
        </div>
        <button
          type="button"
          className={`icon-btn${pinned ? ' on' : ''}`}
          data-testid="tray-pin"
          title={pinned ? t('取消固定在最前') : t('固定在最前（切换应用不自动收起）')}
          aria-label={pinned ? t('取消固定') : t('固定在最前')}
          aria-pressed={pinned}
          onClick={togglePin}
        >
          {pinned ? <PinOff size={16} /> : <Pin size={16} />}
        </button>
        <button
          type="button"
          className="icon-btn"
          title={t('打开 Vorn 主窗口')}
          aria-label={t('打开 Vorn')}
          onClick={() => openMain()}
        >
          <ExternalLink size={16} />
        </button>
      </header>

      <div className="tray-content" ref={contentRef}>
        {kind.kind === 'empty' && (
          <>
            {showBanner && update && (
              <div className={`update-banner${update.stage === 'ready' ? ' ready' : ''}`} data-testid="update-banner">
                {update.stage === 'ready' ? <RotateCw size={16} /> : <ArrowUpCircle size={16} />}
                <span className="grow">
                  {update.stage === 'ready'
                    ? t('Vorn {v0} 已就绪，可重启更新', { v0: update.version! })
                    : update.stage === 'downloading'
                      ? typeof update.ratio === 'number'
                        ? t('正在下载 Vorn {v0}（{v1}%）', { v0: update.version!, v1: Math.round(update.ratio * 100) })
                        : t('正在下载 Vorn {v0}…', { v0: update.version! })
                      : t('发现新版本 Vorn {v0}', { v0: update.version! })}
                </span>
                <button
                  type="button"
                  className={`btn small${update.stage === 'ready' ? ' primary' : ''}`}
                  onClick={() => openMain('__update__')}
                >
                  {update.stage === 'ready' ? t('重启更新') : t('查看')}
                </button>
                <button
                  type="button"
                  className="icon-btn"
                  aria-label={t('忽略更新提示')}
                  onClick={() => setUpdateDismissed(bannerKey)}
                >
                  <X size={14} />
                </button>
              </div>
            )}
            {clip && (
              <div className="clip-chip" data-testid="clip-chip">
                <span className="muted">{clip.kind === 'url' ? t('剪贴板网址') : t('剪贴板中的词')}</span>
                <span className="grow clip-value">{clip.kind === 'url' ? clip.host : clip.text}</span>
                <button
                  type="button"
                  className="btn small"
                  onClick={() => {
                    if (clip.kind === 'word') pickWord(clip.text);
                    else {
                      setQuery(clip.url);
                      startImport({ type: 'url', url: clip.url });
                    }
                  }}
                >
                  {clip.kind === 'word' ? t('查词') : t('导入')}
                </button>
                <button
                  type="button"
                  className="icon-btn"
                  aria-label={t('忽略剪贴板建议')}
                  onClick={() => {
                    clipDismissed.current = clipValue(clip);
                    setClip(null);
                  }}
                >
                  <X size={14} />
                </button>
              </div>
            )}
            <div className="tiles">
              <button type="button" className="tile" data-testid="tile-due" onClick={() => openMain(tileDueRoute)}>
                <span className="tile-caption">{t('待复习')}</span>
                <span className={`tile-value${stats.due > 0 ? ' accent' : ''}`}>
                  {stats.due} <small>{t('张')}</small>
                </span>
              </button>
              <button type="button" className="tile" data-testid="tile-today" onClick={() => openMain('/')}>
                <span className="tile-caption">{t('今日阅读')}</span>
                <span className="tile-value">
                  {stats.todayMin}/{stats.goal} <small>{t('分')}</small>
                </span>
                <span className="bar">
                  <span className="bar-fill" style={{ width: `${goalPct}%` }} />
                </span>
              </button>
              <button type="button" className="tile" data-testid="tile-streak" onClick={() => openMain('/stats')}>
                <span className="tile-caption">{t('连续学习')}</span>
                <span className={`tile-value${stats.streak > 0 ? ' warm' : ''}`}>
                  {stats.streak} <small>{t('天')}</small>
                </span>
              </button>
            </div>
            {stats.recentDoc && (
              <section>
                <h3 className="section">{t('继续阅读')}</h3>
                <button type="button" className="doc-card" onClick={() => openMain(`/read/${stats.recentDoc!.id}`)}>
                  <BookOpen size={16} />
                  <span className="grow">
                    <span className="doc-title">{stats.recentDoc.title}</span>
                    <span className="bar">
                      <span className="bar-fill" style={{ width: `${Math.min(100, stats.recentDoc.progress * 100)}%` }} />
                    </span>
                  </span>
                  <span className="muted">{percentText(stats.recentDoc.progress)}</span>
                </button>
              </section>
            )}
            {recent.length > 0 && (
              <section>
                <div className="section-line">
                  <h3 className="section">{t('最近查过')}</h3>
                  <button
                    type="button"
                    className="link"
                    onClick={() => {
                      clearRecentLookups();
                      setRecent([]);
                    }}
                  >
                    {t('清除')}
                  </button>
                </div>
                <div className="chips" data-testid="recent">
                  {recent.slice(0, SHOWN_RECENT).map((w) => (
                    <button type="button" key={w} className="chip" onClick={() => pickWord(w)}>
                      {w}
                    </button>
                  ))}
                </div>
              </section>
            )}
            {recent.length === 0 && !stats.recentDoc && (
              <p className="hint muted">{t('输入单词离线查词，或粘贴网址导入书架。')}</p>
            )}
          </>
        )}

        {kind.kind === 'dict' &&
          (suggestions && !suggestions.available ? (
            <p className="hint muted" data-testid="no-dict">
              {t('当前设备尚未安装离线词典。')}
            </p>
          ) : (
            <>
              {collapsed && items.length > 1 && (
                <button type="button" className="link toggle" onClick={() => setCollapsed(false)}>
                  {t('显示其他 {n} 个联想词', { n: items.length - 1 })}
                </button>
              )}
              {!collapsed && shown.length > 0 && (
                <div className="suggestions">
                  {similar && <div className="muted small">{t('未找到该词，相近词条：')}</div>}
                  <ul role="listbox" aria-label={t('联想')} data-testid="tray-suggestions">
                    {shown.map((s, i) => (
                      <li
                        key={`${s.word}-${i}`}
                        role="option"
                        aria-selected={!similar && i === selected}
                        className={`suggestion${!similar && i === selected ? ' selected' : ''}`}
                        onMouseDown={(e) => e.preventDefault()}
                        onClick={() => {
                          setSelected(i);
                          pickWord(s.word);
                        }}
                      >
                        <b>{s.word}</b> <span className="muted gloss">{s.gloss}</span>
                      </li>
                    ))}
                  </ul>
                </div>
              )}
              {lookupWord && entry && (
                <TrayEntryCard
                  data={entry}
                  word={lookupWord}
                  busy={adding}
                  look={(w) => pickWord(w)}
                  add={(lemma) => void addToWordbook(lemma)}
                  mark={(text, s) => void markStatus(text, s)}
                  openDoc={(id) => openMain(`/read/${id}`)}
                  openTerm={(id) => openMain(`/words?term=${id}`)}
                  openDict={(w) => openMain(`/dict?w=${encodeURIComponent(w)}`)}
                  ask={(q) => openMain(null, q)}
                />
              )}
            </>
          ))}

        {kind.kind === 'url' && (
          <div className="action-card" data-testid="url-card">
            <div className="card-head">
              <Globe size={16} /> {t('导入网址')}
            </div>
            <div className="card-body break">{kind.url}</div>
            {statusLine}
            <div className="actions">
              {importButton({ type: 'url', url: kind.url }, t('导入文章'))}
              <button type="button" className="btn" onClick={() => openMain(`/?import=${encodeURIComponent(kind.url)}`)}>
                {t('在主窗口确认')}
              </button>
            </div>
          </div>
        )}

        {kind.kind === 'passage' && (
          <div className="action-card" data-testid="passage-card">
            <div className="card-head">
              <BookOpen size={16} /> {t('英文段落')}
            </div>
            <div className="card-body passage">{kind.text}</div>
            {statusLine}
            <div className="actions">
              {importButton({ type: 'text', text: kind.text }, t('导入到书架'))}
              <button
                type="button"
                className="btn"
                onClick={() => openMain(null, t('请帮我翻译并讲解这段英文：\n\n{t}', { t: kind.text }))}
              >
                {t('让 Vorn 讲解')}
              </button>
            </div>
          </div>
        )}

        {kind.kind === 'ask' && (
          <div className="action-card" data-testid="ask-card">
            <div className="card-head">
              <Sparkles size={16} /> {t('问 Vorn')}
            </div>
            <div className="card-body">{kind.text}</div>
            <div className="actions">
              <button type="button" className="btn primary" onClick={() => openMain(null, kind.text)}>
                {t('发送给 Vorn')}
              </button>
              <button type="button" className="btn" onClick={() => openMain(`/dict?w=${encodeURIComponent(kind.text)}`)}>
                {t('在词典页打开')}
              </button>
            </div>
          </div>
        )}
      </div>

      <footer className="tray-footer">
        <button type="button" className="foot-btn" onClick={() => openMain(tileDueRoute)}>
          <GraduationCap size={16} />
          {t('复习')}
          {stats.due > 0 && <span className="badge">{stats.due}</span>}
        </button>
        <button
          type="button"
          className="foot-btn"
          onClick={() => openMain(lookupWord ? `/dict?w=${encodeURIComponent(lookupWord)}` : '/dict')}
        >
          <BookMarked size={16} />
          {t('词典')}
        </button>
        <button type="button" className="foot-btn" onClick={() => openMain('/words')}>
          <BookOpen size={16} />
          {t('生词本')}
        </button>
        <button type="button" className="foot-btn" onClick={() => openMain('/library')}>
          <Library size={16} />
          {t('书架')}
        </button>
        <span className="grow" />
        {hotkeyLabel(hotkey) && (
          <span className="hotkey muted" title={t('快速查词快捷键')}>
            {hotkeyLabel(hotkey)}
          </span>
        )}
        <button
          type="button"
          className="icon-btn"
          title={t('设置')}
          aria-label={t('设置')}
          onClick={() => openMain('/settings?sec=general')}
        >
          <Settings size={16} />
        </button>
      </footer>
      <ToastList />
    </div>
  );
}
