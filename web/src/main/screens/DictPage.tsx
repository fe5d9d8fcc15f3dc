import { useEffect, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { Search } from 'lucide-react';
import { translate as t } from '../../lib/i18n';
import { useAppData } from '../../lib/appData';
import { addRecentLookup } from '../../lib/recent';
import { isImeComposing } from '../../lib/text';
import { TrayEntryCard } from '../../tray/TrayEntryCard';
import { isAddKey } from '../../tray/panelKeys';
import { addableLemma } from '../../tray/types';
import { useEntry } from '../../tray/useEntry';
import { enterWord, useSuggestions } from '../../tray/useSuggestions';
import { addToWordbook, markStage } from '../../tray/wordbook';
import { askRoute } from '../useShellBridge';

export default function DictPage() {
  const [params, setParams] = useSearchParams();
  const navigate = useNavigate();
  const word = params.get('w') ?? '';
  const [input, setInput] = useState(word);
  const [busy, setBusy] = useState(false);
  const typed = input.trim();
  const { current: suggest, whenAnswered } = useSuggestions(typed || null, 10);
  const { entry, reload } = useEntry(word || null);
  const suggesting = !!suggest && suggest.items.length > 0 && typed !== word;

  useEffect(() => setInput(word), [word]);
  // The entry is asked for again from a Core that came back; the input keeps what was typed.
  const session = useAppData((s) => s.session);
  const seenSession = useRef(session);
  useEffect(() => {
    if (seenSession.current === session) return;
    seenSession.current = session;
    reload();
  }, [session]);

  const add = async (lemma: string) => {
    setBusy(true);
    if (await addToWordbook(lemma)) reload();
    setBusy(false);
  };

  // Ctrl+S adds the word shown, as in the quick panel, wherever the focus is on the page.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isAddKey(e) || isImeComposing(e)) return;
      e.preventDefault();
      const lemma = word ? addableLemma(entry, word) : null;
      if (lemma && !busy) void add(lemma);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [word, entry, busy]);

  const look = (w: string) => {
    addRecentLookup(w);
    setParams({ w });
  };

  return (
    <div className="screen dict" data-testid="screen-dict">
      <h1>{t('词典')}</h1>
      <form
        className="search-row"
        onSubmit={(e) => {
          e.preventDefault();
          // As in the quick panel: the first suggestion for what the input holds now, once it is known.
          if (typed) whenAnswered((answer) => look(enterWord(answer.q, answer, 0)));
        }}
      >
        <Search size={16} />
        <input
          value={input}
          data-testid="dict-input"
          placeholder={t('输入英文单词或中文')}
          aria-label={t('查词')}
          spellCheck={false}
          autoCapitalize="off"
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && isImeComposing(e)) e.preventDefault();
          }}
        />
      </form>
      {suggest && !suggest.available && <p className="muted">{t('当前设备尚未安装离线词典。')}</p>}
      {suggesting && (
        <ul className="rows" data-testid="dict-suggestions">
          {suggest.items.map((s) => (
            <li key={s.word} className="row clickable" onClick={() => look(s.word)}>
              <b>{s.word}</b> <span className="muted ellipsis">{s.gloss}</span>
            </li>
          ))}
        </ul>
      )}
      {/* The card of the word looked up before stays away while another word's suggestions show. */}
      {word && entry && !suggesting && (
        <TrayEntryCard
          data={entry}
          word={word}
          busy={busy}
          look={look}
          add={(lemma) => void add(lemma)}
          mark={async (text, status) => {
            if (await markStage(text, status)) reload();
          }}
          openDoc={(id) => navigate(`/read/${id}`)}
          openTerm={(id) => navigate(`/words?term=${id}`)}
          ask={(q) => navigate(askRoute(q))}
        />
      )}
    </div>
  );
}
