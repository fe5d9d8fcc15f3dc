import { useEffect, useRef, useState } from 'react';
import { useLocation, useNavigate, useSearchParams } from 'react-router';
import { BookOpen, FileUp, Megaphone } from 'lucide-react';
import { core, toErrorInfo } from '../../lib/core';
import { classifyInput, isLocalFileReference } from '../../lib/classify';
import { dropSources, importDroppedPaths, refusedReason, sourceTitle } from '../../lib/dropImport';
import { EarlyOutcomes, outcomeOf, type Outcome } from '../../lib/importOutcomes';
import { translate as t } from '../../lib/i18n';
import { useAppData } from '../../lib/appData';
import { fetchNotices, type Notice } from '../../lib/notice';
import { DRAG_DROP_EVENT, isShell } from '../../lib/shell';
import { listenShellEvent } from '../../lib/shellEvents';
import { percentText } from '../../lib/text';
import { showToast } from '../../lib/toast';

interface ImportRow {
  key: string;
  id?: string;
  title: string;
  label: string;
  done?: boolean;
  ok?: boolean;
  docId?: string;
}

interface DocSummary {
  id: string;
  title: string;
  progress?: number;
}

const MAX_ROWS = 8;

// A row with the outcome of its import.
function finished(row: ImportRow, o: Outcome): ImportRow {
  return {
    ...row,
    done: true,
    ok: o.ok,
    label: o.ok ? o.summary || t('导入完成') : o.error || t('导入失败'),
    docId: o.document_id,
    title: o.title || row.title,
  };
}

let rowSeq = 0;

export default function HomePage() {
  const [params, setParams] = useSearchParams();
  const navigate = useNavigate();
  const [imports, setImports] = useState<ImportRow[]>([]);
  const [docs, setDocs] = useState<DocSummary[]>([]);
  const [notices, setNotices] = useState<Notice[]>([]);
  const [draft, setDraft] = useState('');
  const [dragging, setDragging] = useState(false);
  const session = useAppData((s) => s.session);
  const started = useRef(new Set<string>());

  const location = useLocation();
  const composer = useRef<HTMLTextAreaElement>(null);
  const composing = params.get('compose') === '1';
  const importParams = params.getAll('import');

  const loadDocs = () =>
    core
      .call<{ items: DocSummary[] }>('documents.list', { sort: 'opened', limit: 6 })
      .then((r) => setDocs(Array.isArray(r?.items) ? r.items : []))
      .catch(() => {});

  const early = useRef(new EarlyOutcomes());

  const addRows = (rows: ImportRow[]) =>
    setImports((old) => [...rows, ...old.filter((r) => !rows.some((n) => n.key === r.key))].slice(0, MAX_ROWS));

  // A row learns its import id; an import that already finished shows its outcome at once.
  const attach = (key: string, id: string) => {
    const outcome = early.current.take(id);
    setImports((rows) => rows.map((r) => (r.key !== key ? r : outcome ? finished({ ...r, id }, outcome) : { ...r, id })));
  };

  const track = (id: string, title: string) => {
    const key = `import-${++rowSeq}`;
    addRows([{ key, title, label: t('排队') }]);
    attach(key, id);
  };

  // Each dropped source gets its row at once, in import order, and follows its own import; a file
  // of a kind the page does not import gets a row that says so.
  const importDropped = (paths: string[]) => {
    const { refused, sources } = dropSources(paths);
    const rows = sources.map((source) => ({
      key: `import-${++rowSeq}`,
      title: sourceTitle(source),
      label: t('排队'),
    }));
    const refusedRows = refused.map((path) => ({
      key: `import-${++rowSeq}`,
      title: sourceTitle({ type: 'file', path }),
      label: refusedReason(path),
      done: true,
      ok: false,
    }));
    addRows([...rows, ...refusedRows]);
    if (rows.length === 0) return;
    importDroppedPaths(paths, (index, id) => attach(rows[index].key, id)).catch((e) => {
      const message = toErrorInfo(e).message;
      const keys = new Set(rows.map((r) => r.key));
      setImports((all) => all.map((r) => (keys.has(r.key) && !r.id ? { ...r, done: true, ok: false, label: message } : r)));
      showToast(message, { kind: 'err' });
    });
  };

  const startImport = async (source: Record<string, unknown>, title: string) => {
    try {
      const a = await core.call<{ import_id: string }>('documents.import', { source, origin: 'user' });
      track(String(a.import_id), title);
    } catch (e) {
      showToast(toErrorInfo(e).message, { kind: 'err' });
    }
  };

  // Loaded again from a Core that came back; the draft and import rows stay as they are.
  useEffect(() => {
    void loadDocs();
    fetchNotices()
      .then(setNotices)
      .catch(() => {});
  }, [session]);

  useEffect(() => {
    const offs = [
      core.on('import.progress', (d) =>
        setImports((rows) =>
          rows.map((r) => (r.id !== undefined && r.id === String(d?.import_id) && !r.done ? { ...r, label: String(d.label ?? r.label) } : r)),
        ),
      ),
      core.on('import.done', (d) => {
        const id = String(d?.import_id);
        const outcome = outcomeOf(d);
        // Kept until a row takes it: the event may come before the call that started it has answered.
        early.current.record(id, outcome);
        setImports((rows) => rows.map((r) => (r.id === id ? finished(r, outcome) : r)));
        if (outcome.ok) void loadDocs();
      }),
      core.on('data.changed', (d) => {
        if (d?.table === 'documents') void loadDocs();
      }),
      listenShellEvent(DRAG_DROP_EVENT, (p) => {
        const paths: unknown = p?.paths;
        if (!Array.isArray(paths)) return;
        importDropped(paths.filter((x): x is string => typeof x === 'string'));
      }),
    ];
    return () => offs.forEach((o) => o());
  }, []);

  // Each request to compose focuses the composer, also when the home screen is showing already.
  useEffect(() => {
    if (composing) composer.current?.focus();
  }, [composing, location.key]);

  // "?import=<address>" (once or more) starts importing each address once.
  useEffect(() => {
    const fresh = importParams.filter((url) => url && !started.current.has(url));
    if (fresh.length === 0) return;
    // A link moved the page on before this ran: the next drawing, or the link that led away, starts
    // these, and replacing the address here would undo that move.
    if (window.location.hash !== `#${location.pathname}${location.search}`) return;
    for (const url of fresh) {
      started.current.add(url);
      void startImport({ type: 'url', url }, url);
    }
    const next = new URLSearchParams(params);
    next.delete('import');
    setParams(next, { replace: true });
  }, [importParams.join('\n')]);

  const submitDraft = () => {
    const kind = classifyInput(draft);
    if (kind.kind === 'empty') return;
    // The draft stays, for the learner to see what was refused.
    if (isLocalFileReference(draft)) {
      showToast(t('这是本机文件的路径，不会当作文章导入。请把文件拖到窗口里。'), { kind: 'err' });
      return;
    }
    if (kind.kind === 'url') void startImport({ type: 'url', url: kind.url }, kind.host);
    else void startImport({ type: 'text', text: draft.trim() }, draft.trim().slice(0, 40));
    setDraft('');
  };

  return (
    <div
      className={`screen home${dragging ? ' dragging' : ''}`}
      data-testid="screen-home"
      onDragOver={(e) => {
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={() => setDragging(false)}
      onDrop={(e) => {
        e.preventDefault();
        setDragging(false);
      }}
    >
      <h1>{t('首页')}</h1>
      {notices.length > 0 && (
        <div className="notices">
          {notices.slice(0, 3).map((n, i) => (
            <div className="notice" key={n.id ?? i}>
              <Megaphone size={14} /> <b>{n.title}</b> {n.body}
            </div>
          ))}
        </div>
      )}
      <section className={`composer${composing ? ' open' : ''}`} data-testid="import-composer">
        <h2>
          <FileUp size={16} /> {t('导入文章')}
        </h2>
        <textarea
          ref={composer}
          data-testid="composer-text"
          value={draft}
          placeholder={t('粘贴网址或英文文章…')}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
              e.preventDefault();
              submitDraft();
            }
          }}
        />
        <div className="actions">
          <button type="button" className="btn primary" disabled={!draft.trim()} onClick={submitDraft}>
            {t('导入')}
          </button>
          {isShell() && <span className="muted small">{t('可以导入网页和英文文章，也可以把文本（.txt）或 Markdown（.md）文件拖到窗口里。')}</span>}
        </div>
      </section>
      {imports.length > 0 && (
        <section>
          <h3 className="section">{t('导入')}</h3>
          <ul className="rows imports" data-testid="imports">
            {imports.map((r) => (
              <li key={r.key} className="row" data-testid="import-row">
                <span className="grow ellipsis">{r.title}</span>
                <span className={r.done && !r.ok ? 'hard' : 'muted'} data-testid="import-label">
                  {r.label}
                </span>
                {r.docId && (
                  <button type="button" className="btn small" onClick={() => navigate(`/read/${r.docId}`)}>
                    {t('开始阅读')}
                  </button>
                )}
              </li>
            ))}
          </ul>
        </section>
      )}
      <section>
        <h3 className="section">{t('继续阅读')}</h3>
        {docs.length === 0 ? (
          <p className="muted">{t('书架还是空的，先导入一篇文章吧。')}</p>
        ) : (
          <ul className="rows">
            {docs.map((d) => (
              <li key={d.id} className="row clickable" onClick={() => navigate(`/read/${d.id}`)}>
                <BookOpen size={14} />
                <span className="grow ellipsis">{d.title}</span>
                <span className="muted">{percentText(d.progress ?? 0)}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
