import { useCallback, useEffect, useMemo, useRef, useState, type ChangeEvent, type ClipboardEvent, type KeyboardEvent, type MouseEvent } from 'react';
import { BookOpen, ExternalLink, Pin, PinOff, Search, X } from 'lucide-react';
import { classifyInput } from '../lib/classify';
import { core } from '../lib/core';
import { LANG_KEY, translate as t } from '../lib/i18n';
import { addRecentLookup, clearRecentLookups, readRecentLookups, RECENT_KEY } from '../lib/recent';
import { invoke, PluginOp } from '../lib/shell';
import { listenShellEvent } from '../lib/shellEvents';
import { stopSpeaking } from '../lib/speech';
import { percentText } from '../lib/text';
import { showToast } from '../lib/toast';
import { ToastList } from '../ui/ToastList';
import { ActionCard } from './ActionCard';
import { panelKeyAction, PANEL_TEXT_LIMIT, refusesLength } from './panelKeys';
import { Tiles } from './Tiles';
import { TrayEntryCard } from './TrayEntryCard';
import { TrayFooter } from './TrayFooter';
import { sendLookupUsed, trayInvoke } from './trayShell';
import { addableLemma, type TrayUpdateState } from './types';
import { UpdateBanner, updateBanner } from './UpdateBanner';
import { useClipboard } from './useClipboard';
import { useEntry } from './useEntry';
import { useImport, type ImportSource } from './useImport';
import { autoPickWord, enterWord, useSuggestions } from './useSuggestions';
import { useTrayStats } from './useTrayStats';
import { addToWordbook, markStage } from './wordbook';

const SHOWN_SUGGESTIONS = 5;
const SHOWN_RECENT = 12;

export function applyTheme(theme: unknown): void {
  if (theme === 'light' || theme === 'dark') document.documentElement.dataset.theme = theme;
  else delete document.documentElement.dataset.theme;
}

function refusePaste(length: number): void {
  showToast(t('粘贴的内容有 {n} 个字符，快速面板最多收 {max} 个，没有放进来。', { n: length, max: PANEL_TEXT_LIMIT }), {
    kind: 'err',
  });
}

export function TrayPanel() {
  const [query, setQuery] = useState('');
  const [pinned, setPinned] = useState(false);
  const [update, setUpdate] = useState<TrayUpdateState | null>(null);
  const [updateDismissed, setUpdateDismissed] = useState('');
  const [lookupWord, setLookupWord] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState(false);
  const [adding, setAdding] = useState(false);

  const inputRef = useRef<HTMLInputElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const suppressAutoPick = useRef(false);

  const { stats, hotkey, recent, setRecent, refresh } = useTrayStats();
  const { clip, read: readClip, dismiss: dismissClip } = useClipboard();
  const imports = useImport(() => void refresh());
  const { entry, reload: reloadEntry } = useEntry(lookupWord, sendLookupUsed);

  const kind = useMemo(() => classifyInput(query), [query]);
  const dictText = kind.kind === 'dict' ? kind.text : null;
  const suggest = useSuggestions(dictText, 8, (answer) => {
    if (suppressAutoPick.current) {
      suppressAutoPick.current = false;
      return;
    }
    setLookupWord(autoPickWord(answer.q, answer));
  });
  const suggestions = suggest.current;

  const focusInput = () => inputRef.current?.focus({ preventScroll: true });

  const openMain = useCallback((route?: string | null, ask?: string | null) => {
    stopSpeaking();
    void trayInvoke('tray_open_main', { route: route ?? null, ask: ask ?? null });
  }, []);

  const hide = () => {
    stopSpeaking();
    void trayInvoke('tray_hide');
  };

  const togglePin = () => {
    const next = !pinned;
    setPinned(next);
    void trayInvoke('tray_set_pinned', { pinned: next });
  };

  const pickWord = (word: string, collapse = true) => {
    suppressAutoPick.current = word.trim() !== query.trim();
    setQuery(word);
    setLookupWord(word);
    setCollapsed(collapse);
    setRecent(addRecentLookup(word));
    if (contentRef.current) contentRef.current.scrollTop = 0;
    // The chip that was clicked goes away: keep the keyboard on the input.
    focusInput();
  };

  const add = async (text: string) => {
    setAdding(true);
    if (await addToWordbook(text, focusInput)) reloadEntry();
    setAdding(false);
  };

  const mark = async (text: string, status: number) => {
    if (await markStage(text, status)) reloadEntry();
  };

  const setInput = (value: string) => {
    setQuery(value);
    suppressAutoPick.current = false;
    setCollapsed(false);
  };

  const clearInput = () => {
    setQuery('');
    setCollapsed(false);
    focusInput();
  };

  // At load: figures, clipboard, update state, focus; then Core, storage and shell events.
  useEffect(() => {
    void refresh();
    void readClip();
    void trayInvoke<TrayUpdateState>('tray_get_update').then((u) => {
      if (u) setUpdate(u);
    });
    focusInput();
    const onStorage = (e: StorageEvent) => {
      if (e.key === 'vorn-theme') applyTheme(e.newValue);
      else if (e.key === LANG_KEY) window.location.reload();
      else if (e.key === RECENT_KEY) setRecent(readRecentLookups());
    };
    window.addEventListener('storage', onStorage);
    const offs = [
      core.on('data.changed', (d) => {
        if (['terms', 'cards', 'documents', 'settings'].includes(d?.table)) void refresh();
      }),
      () => window.removeEventListener('storage', onStorage),
      listenShellEvent('tray_opened', (p) => {
        void refresh();
        void readClip();
        if (p && typeof p === 'object' && 'update' in p && p.update) setUpdate(p.update);
        requestAnimationFrame(() => {
          focusInput();
          inputRef.current?.select();
        });
      }),
      listenShellEvent('tray_update', (p) => setUpdate(p && typeof p === 'object' ? p : null)),
      listenShellEvent('tray_hidden', () => stopSpeaking()),
      listenShellEvent('tray_theme', (p) => applyTheme(p?.theme)),
      listenShellEvent('tray_clipboard', () => void readClip()),
    ];
    return () => offs.forEach((off) => off());
  }, [refresh, readClip, setRecent]);

  // An import's status belongs to its source; anything else in the input forgets it.
  const importKey = kind.kind === 'url' ? kind.url : kind.kind === 'passage' ? kind.text : null;
  useEffect(() => imports.follow(importKey), [importKey, imports.follow]);

  // Outside the dictionary kinds nothing is looked up.
  useEffect(() => {
    if (dictText !== null) return;
    setLookupWord(null);
    setCollapsed(false);
  }, [dictText]);

  // Marks each rendered suggestion list, so the keystroke-to-render time can be measured.
  useEffect(() => {
    if (suggestions) performance.mark('vorn:tray-suggestions-rendered', { detail: suggestions.q });
  }, [suggestions]);

  const items = suggestions?.items ?? [];
  const shown = items.slice(0, SHOWN_SUGGESTIONS);
  const similar = suggestions?.mode === 'similar';

  const startImport = (source: ImportSource) => imports.start(source);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const action = panelKeyAction(e, {
      query,
      kind,
      inInput: e.target === inputRef.current,
      hasSuggestions: shown.length > 0,
    });
    if (!action) return;
    e.preventDefault();
    switch (action.type) {
      case 'clear':
        clearInput();
        break;
      case 'hide':
        hide();
        break;
      case 'add': {
        const lemma = addableLemma(entry, lookupWord || query.trim());
        if (lemma && !adding) void add(lemma);
        break;
      }
      case 'ask':
        openMain(null, action.text);
        break;
      case 'move': {
        setCollapsed(false);
        const next = Math.min(Math.max(suggest.selected + action.delta, 0), shown.length - 1);
        suggest.setSelected(next);
        setLookupWord(shown[next].word);
        break;
      }
      case 'look': {
        // Enter looks up what the input holds now: with the answer for this very text, or once it comes.
        const selected = suggest.selected;
        suggest.whenAnswered((answer) => pickWord(enterWord(answer.q, answer, selected)));
        break;
      }
      case 'import':
        if (kind.kind === 'url') startImport({ type: 'url', url: kind.url });
        else if (kind.kind === 'passage') startImport({ type: 'text', text: kind.text });
        break;
      default:
        break;
    }
  };

  // A text longer than the panel takes is refused whole and said so, never cut short.
  const onChange = (e: ChangeEvent<HTMLInputElement>) => {
    const length = e.target.value.length;
    if (refusesLength(length)) refusePaste(length);
    else setInput(e.target.value);
  };

  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const el = e.currentTarget;
    const replaced = Math.abs((el.selectionEnd ?? 0) - (el.selectionStart ?? 0));
    const length = el.value.length - replaced + e.clipboardData.getData('text/plain').length;
    if (!refusesLength(length)) return;
    e.preventDefault();
    refusePaste(length);
  };

  const onHeaderMouseDown = (e: MouseEvent) => {
    if (!pinned || e.button !== 0) return;
    if ((e.target as HTMLElement).closest('input, button')) return;
    invoke(PluginOp.windowStartDragging).catch(() => {});
  };

  const banner = updateBanner(update, updateDismissed);

  return (
    <div className="tray-panel" data-testid="tray-panel" onKeyDown={onKeyDown}>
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
            onChange={onChange}
            onPaste={onPaste}
          />
          {query && (
            <button type="button" className="icon-btn" aria-label={t('清空')} onClick={clearInput}>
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
          data-testid="tray-open-main"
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
            {banner && (
              <UpdateBanner banner={banner} open={() => openMain('__update__')} dismiss={() => setUpdateDismissed(banner.key)} />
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
                <button type="button" className="icon-btn" aria-label={t('忽略剪贴板建议')} onClick={dismissClip}>
                  <X size={14} />
                </button>
              </div>
            )}
            <Tiles stats={stats} open={openMain} />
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
                    data-testid="recent-clear"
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
                        aria-selected={!similar && i === suggest.selected}
                        className={`suggestion${!similar && i === suggest.selected ? ' selected' : ''}`}
                        onMouseDown={(e) => e.preventDefault()}
                        onClick={() => {
                          suggest.setSelected(i);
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
                  add={(lemma) => void add(lemma)}
                  mark={(text, s) => void mark(text, s)}
                  openDoc={(id) => openMain(`/read/${id}`)}
                  openTerm={(id) => openMain(`/words?term=${id}`)}
                  openDict={(w) => openMain(`/dict?w=${encodeURIComponent(w)}`)}
                  ask={(q) => openMain(null, q)}
                />
              )}
            </>
          ))}

        <ActionCard kind={kind} status={imports.status} startImport={startImport} openMain={openMain} />
      </div>

      <TrayFooter due={stats.due} word={lookupWord} hotkey={hotkey} open={openMain} />
      <ToastList />
    </div>
  );
}
