import { useEffect, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { Search } from 'lucide-react';
import { core, toErrorInfo } from '../../lib/core';
import { translate as t } from '../../lib/i18n';
import { addRecentLookup } from '../../lib/recent';
import { showToast } from '../../lib/toast';
import { TrayEntryCard } from '../../tray/TrayEntryCard';
import type { EntryAnswer, SuggestAnswer } from '../../tray/types';
import { askRoute } from '../useShellBridge';

export default function DictPage() {
  const [params, setParams] = useSearchParams();
  const navigate = useNavigate();
  const word = params.get('w') ?? '';
  const [input, setInput] = useState(word);
  const [suggest, setSuggest] = useState<SuggestAnswer | null>(null);
  const [entry, setEntry] = useState<EntryAnswer | null>(null);
  const [busy, setBusy] = useState(false);
  const [version, setVersion] = useState(0);

  useEffect(() => setInput(word), [word]);

  useEffect(() => {
    const q = input.trim();
    if (!q) {
      setSuggest(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      core
        .call<SuggestAnswer>('dict.suggest', { q, limit: 10 })
        .then((a) => live && setSuggest(a))
        .catch(() => live && setSuggest(null));
    }, 80);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [input]);

  useEffect(() => {
    if (!word) {
      setEntry(null);
      return;
    }
    let live = true;
    core
      .call<EntryAnswer>('dict.entry', { word })
      .then((a) => live && setEntry(a))
      .catch((e) => {
        if (!live) return;
        setEntry(null);
        showToast(toErrorInfo(e).message, { kind: 'err' });
      });
    const off = core.on('data.changed', (d) => {
      if (d?.table === 'terms') setVersion((v) => v + 1);
    });
    return () => {
      live = false;
      off();
    };
  }, [word, version]);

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
          if (input.trim()) look(input.trim());
        }}
      >
        <Search size={16} />
        <input
          value={input}
          placeholder={t('输入英文单词或中文')}
          aria-label={t('查词')}
          spellCheck={false}
          autoCapitalize="off"
          onChange={(e) => setInput(e.target.value)}
        />
      </form>
      {suggest && !suggest.available && <p className="muted">{t('当前设备尚未安装离线词典。')}</p>}
      {suggest && suggest.items.length > 0 && input.trim() !== word && (
        <ul className="rows">
          {suggest.items.map((s) => (
            <li key={s.word} className="row clickable" onClick={() => look(s.word)}>
              <b>{s.word}</b> <span className="muted ellipsis">{s.gloss}</span>
            </li>
          ))}
        </ul>
      )}
      {word && entry && (
        <TrayEntryCard
          data={entry}
          word={word}
          busy={busy}
          look={look}
          add={async (lemma) => {
            setBusy(true);
            try {
              await core.call('terms.add', { entries: [{ text: lemma }] });
              showToast(t('已加入生词本：{w}', { w: lemma }));
            } catch (e) {
              showToast(toErrorInfo(e).message, { kind: 'err' });
            } finally {
              setBusy(false);
            }
          }}
          mark={(text, status) =>
            void core.call('terms.mark', { text, status }).catch((e) => showToast(toErrorInfo(e).message, { kind: 'err' }))
          }
          openDoc={(id) => navigate(`/read/${id}`)}
          openTerm={(id) => navigate(`/words?term=${id}`)}
          openDict={(w) => look(w)}
          ask={(q) => navigate(askRoute(q))}
        />
      )}
    </div>
  );
}
