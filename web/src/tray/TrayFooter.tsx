import { BookMarked, BookOpen, GraduationCap, Library, Settings } from 'lucide-react';
import { hotkeyLabel } from '../lib/hotkeys';
import { translate as t } from '../lib/i18n';
import { reviewRoute } from './Tiles';

// The dictionary route, on the word shown in the panel when there is one.
export const dictRoute = (word: string | null): string => (word ? `/dict?w=${encodeURIComponent(word)}` : '/dict');

export function TrayFooter(props: { due: number; word: string | null; hotkey: string; open: (route: string) => void }) {
  const { due, word, hotkey, open } = props;
  const label = hotkeyLabel(hotkey);
  return (
    <footer className="tray-footer" data-testid="tray-footer">
      <button type="button" className="foot-btn" onClick={() => open(reviewRoute(due))}>
        <GraduationCap size={16} />
        {t('复习')}
        {due > 0 && <span className="badge">{due}</span>}
      </button>
      <button type="button" className="foot-btn" onClick={() => open(dictRoute(word))}>
        <BookMarked size={16} />
        {t('词典')}
      </button>
      <button type="button" className="foot-btn" onClick={() => open('/words')}>
        <BookOpen size={16} />
        {t('生词本')}
      </button>
      <button type="button" className="foot-btn" onClick={() => open('/library')}>
        <Library size={16} />
        {t('书架')}
      </button>
      <span className="grow" />
      {label && (
        <span className="hotkey muted" data-testid="tray-hotkey" title={t('快速查词快捷键')}>
          {label}
        </span>
      )}
      <button
        type="button"
        className="icon-btn"
        title={t('设置')}
        aria-label={t('设置')}
        onClick={() => open('/settings?sec=general')}
      >
        <Settings size={16} />
      </button>
    </footer>
  );
}
