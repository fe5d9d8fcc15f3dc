import { useEffect, useState, type MouseEvent } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { Plus, Undo2 } from 'lucide-react';
import { core, toErrorInfo } from '../../lib/core';
import { translate as t } from '../../lib/i18n';
import { useAppData } from '../../lib/appData';
import { stageLabel } from '../../lib/labels';
import { showToast } from '../../lib/toast';
import { popupNativeMenu } from '../../lib/menu';
import { isShell } from '../../lib/shell';
import { readReceipts, receiptFor, UNDO_KEY, type AddReceipt } from '../../lib/undoReceipts';
import { addToWordbook, undoAdd } from '../../tray/wordbook';

interface Term {
  id: string;
  text: string;
  display?: string;
  meaning?: string;
  status: number;
  updated_at?: number;
}

const VIEWS = [
  { id: 'all', label: '全部' },
  { id: 'due', label: '待复习' },
];

export default function WordsPage() {
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const focusId = params.get('term');
  const [view, setView] = useState('all');
  const [items, setItems] = useState<Term[]>([]);
  const [total, setTotal] = useState(0);
  const [draft, setDraft] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [receipts, setReceipts] = useState<AddReceipt[]>(readReceipts);
  const session = useAppData((s) => s.session);

  const load = () =>
    core
      .call<{ items: Term[]; total: number }>('terms.list', view === 'all' ? { limit: 100 } : { view, limit: 100 })
      .then((r) => {
        setReceipts(readReceipts());
        setItems(Array.isArray(r?.items) ? r.items : []);
        setTotal(typeof r?.total === 'number' ? r.total : 0);
        setError(null);
      })
      .catch((e) => setError(toErrorInfo(e).message));

  useEffect(() => {
    void load();
    return core.on('data.changed', (d) => {
      if (d?.table === 'terms' || d?.table === 'cards') void load();
    });
  }, [view, session]);

  // Words added in another window bring their receipts through storage, maybe after the list reloaded.
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === UNDO_KEY) setReceipts(readReceipts());
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);

  // Each undo button goes when its receipt runs out.
  useEffect(() => {
    if (receipts.length === 0) return;
    const next = Math.min(...receipts.map((r) => r.expires_at));
    const timer = setTimeout(() => setReceipts(readReceipts()), Math.max(0, next - Date.now()) + 50);
    return () => clearTimeout(timer);
  }, [receipts]);

  useEffect(() => {
    if (focusId) document.getElementById(`term-${focusId}`)?.scrollIntoView({ block: 'center' });
  }, [focusId, items]);

  const add = async () => {
    const text = draft.trim();
    if (!text) return;
    if (await addToWordbook(text)) setDraft('');
    setReceipts(readReceipts());
  };

  const undo = async (r: AddReceipt) => {
    await undoAdd(r.undo_id);
    setReceipts(readReceipts());
  };

  const undoButton = (term: Term) => {
    const receipt = receiptFor(receipts, term);
    if (!receipt) return null;
    return (
      <button
        type="button"
        className="btn small"
        data-testid="term-undo"
        title={t('撤销加入：{w}', { w: term.display || term.text })}
        onClick={() => void undo(receipt)}
      >
        <Undo2 size={12} />
        {t('撤销')}
      </button>
    );
  };

  const mark = (text: string, status: number) =>
    void core.call('terms.mark', { text, status }).catch((e) => showToast(toErrorInfo(e).message, { kind: 'err' }));

  const contextMenu = (e: MouseEvent, term: Term) => {
    if (!isShell()) return;
    e.preventDefault();
    popupNativeMenu(
      [
        { label: t('在词典页打开'), run: () => navigate(`/dict?w=${encodeURIComponent(term.text)}`) },
        null,
        {
          label: t('熟练度'),
          items: [0, 1, 2, 3, 4, 5, 97, 98].map((s) => ({
            label: stageLabel(s),
            checked: term.status === s,
            radio: true,
            run: () => mark(term.text, s),
          })),
        },
      ],
      { x: e.clientX, y: e.clientY },
    ).catch((err) => showToast(toErrorInfo(err).message, { kind: 'err' }));
  };

  return (
    <div className="screen words" data-testid="screen-words">
      <h1>{t('生词本')}</h1>
      <div className="toolbar">
        {VIEWS.map((v) => (
          <button key={v.id} type="button" className={`btn small${view === v.id ? ' primary' : ''}`} onClick={() => setView(v.id)}>
            {t(v.label)}
          </button>
        ))}
        <span className="muted small">{t('共 {n} 个', { n: total })}</span>
        <span className="grow" />
        <input
          className="text-input"
          value={draft}
          placeholder={t('添加单词或短语')}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && void add()}
        />
        <button type="button" className="btn small" onClick={() => void add()} disabled={!draft.trim()}>
          <Plus size={14} />
          {t('添加')}
        </button>
      </div>
      {error && <p className="hard">{error}</p>}
      {items.length === 0 && !error ? (
        <p className="muted">{t('生词本还是空的。查词时按 Ctrl+S 可以加入。')}</p>
      ) : (
        <ul className="rows" data-testid="terms">
          {items.map((term) => (
            <li
              key={term.id}
              id={`term-${term.id}`}
              className={`row${term.id === focusId ? ' focused' : ''}`}
              onContextMenu={(e) => contextMenu(e, term)}
            >
              <b>{term.display || term.text}</b>
              <span className="grow muted ellipsis">{term.meaning}</span>
              <span className="tag">{stageLabel(term.status)}</span>
              {undoButton(term)}
            </li>
          ))}
        </ul>
      )}
      <p className="muted small">
        <Undo2 size={12} /> {t('加入后 10 分钟内可以撤销。')}
      </p>
    </div>
  );
}
