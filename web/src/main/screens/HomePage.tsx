import { useEffect, useRef, useState } from 'react';
import { useSearchParams, useNavigate } from 'react-router';
import { BookOpen, FileUp, Megaphone } from 'lucide-react';
import { core, toErrorInfo } from '../../lib/core';
import { classifyInput } from '../../lib/classify';
import { importDroppedPaths } from '../../lib/dropImport';
import { translate as t } from '../../lib/i18n';
import { fetchNotices, type Notice } from '../../lib/notice';
import { DRAG_DROP_EVENT, isShell } from '../../lib/shell';
import { listenShellEvent } from '../../lib/shellEvents';
import { percentText } from '../../lib/text';
import { showToast } from '../../lib/toast';

interface ImportRow {
  id: string;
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

export default function HomePage() {
  const [params, setParams] = useSearchParams();
  const navigate = useNavigate();
  const [imports, setImports] = useState<ImportRow[]>([]);
  const [docs, setDocs] = useState<DocSummary[]>([]);
  const [notices, setNotices] = useState<Notice[]>([]);
  const [draft, setDraft] = useState('');
  const [dragging, setDragging] = useState(false);
  const started = useRef(new Set<string>());

  const composing = params.get('compose') === '1';
  const importParam = params.get('import');

  const loadDocs = () =>
    core
      .call<{ items: DocSummary[] }>('documents.list', { sort: 'opened', limit: 6 })
      .then((r) => setDocs(Array.isArray(r?.items) ? r.items : []))
      .catch(() => {});

  const track = (id: string, title: string) =>
    setImports((rows) => [{ id, title, label: t('排队') }, ...rows.filter((r) => r.id !== id)].slice(0, 8));

  const startImport = async (source: Record<string, unknown>, title: string) => {
    try {
      const a = await core.call<{ import_id: string }>('documents.import', { source, origin: 'user' });
      track(String(a.import_id), title);
    } catch (e) {
      showToast(toErrorInfo(e).message, { kind: 'err' });
    }
  };

  useEffect(() => {
    void loadDocs();
    fetchNotices()
      .then(setNotices)
      .catch(() => {});
    const offs = [
      core.on('import.progress', (d) =>
        setImports((rows) => rows.map((r) => (r.id === String(d?.import_id) ? { ...r, label: String(d.label ?? r.label) } : r))),
      ),
      core.on('import.done', (d) => {
        setImports((rows) =>
          rows.map((r) =>
            r.id === String(d?.import_id)
              ? {
                  ...r,
                  done: true,
                  ok: !!d.ok,
                  label: d.ok ? d.summary || t('导入完成') : d.error || t('导入失败'),
                  docId: d.document_id,
                  title: d.title || r.title,
                }
              : r,
          ),
        );
        if (d?.ok) void loadDocs();
      }),
      core.on('data.changed', (d) => {
        if (d?.table === 'documents') void loadDocs();
      }),
      listenShellEvent(DRAG_DROP_EVENT, (p) => {
        const paths: unknown = p?.paths;
        if (!Array.isArray(paths)) return;
        importDroppedPaths(paths.filter((x): x is string => typeof x === 'string'))
          .then((ids) => ids.forEach((id, i) => track(id, paths[i] ?? '')))
          .catch((e) => showToast(toErrorInfo(e).message, { kind: 'err' }));
      }),
    ];
    return () => offs.forEach((o) => o());
  }, []);

  // "?import=<address>" starts importing that address once.
  useEffect(() => {
    if (!importParam || started.current.has(importParam)) return;
    started.current.add(importParam);
    void startImport({ type: 'url', url: importParam }, importParam);
    const next = new URLSearchParams(params);
    next.delete('import');
    setParams(next, { replace: true });
  }, [importParam]);

  const submitDraft = () => {
    const kind = classifyInput(draft);
    if (kind.kind === 'empty') return;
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
          value={draft}
          autoFocus={composing}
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
          {isShell() && <span className="muted small">{t('也可以把 PDF、EPUB、DOCX、文本或图片拖到窗口里。')}</span>}
        </div>
      </section>
      {imports.length > 0 && (
        <section>
          <h3 className="section">{t('导入')}</h3>
          <ul className="rows" data-testid="imports">
            {imports.map((r) => (
              <li key={r.id} className="row">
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
