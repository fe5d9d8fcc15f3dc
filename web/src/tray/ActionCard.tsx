import { BookOpen, Globe, Sparkles } from 'lucide-react';
import type { InputKind } from '../lib/classify';
import { translate as t } from '../lib/i18n';
import type { ImportSource, ImportStatus } from './useImport';

interface Props {
  kind: InputKind;
  status: ImportStatus | null;
  startImport: (source: ImportSource) => void;
  openMain: (route?: string | null, ask?: string | null) => void;
}

// The card for an address, a passage or a question in the panel's input, with its actions.
export function ActionCard({ kind, status, startImport, openMain }: Props) {
  const statusLine = status && (
    <div className={`import-status${status.err ? ' hard' : ''}`} data-testid="import-status">
      {status.err ?? status.label}
    </div>
  );
  const importButton = (source: ImportSource, label: string) =>
    status?.docId ? (
      <button type="button" className="btn primary" onClick={() => openMain(`/read/${status.docId}`)}>
        {t('开始阅读')}
      </button>
    ) : (
      <button
        type="button"
        className="btn primary"
        data-testid="import-start"
        disabled={!!status && !status.err}
        onClick={() => startImport(source)}
      >
        {label}
      </button>
    );

  return (
    <>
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
    </>
  );
}
