import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { BookOpen } from 'lucide-react';
import { core, toErrorInfo } from '../../lib/core';
import { translate as t } from '../../lib/i18n';
import { useAppData } from '../../lib/appData';
import { percentText } from '../../lib/text';

interface Doc {
  id: string;
  title: string;
  progress?: number;
  minutes?: number;
  level?: string;
}

export default function LibraryPage() {
  const navigate = useNavigate();
  const [items, setItems] = useState<Doc[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [sort, setSort] = useState('added');
  const session = useAppData((s) => s.session);

  useEffect(() => {
    const load = () =>
      core
        .call<{ items: Doc[] }>('documents.list', { sort, limit: 100 })
        .then((r) => {
          setItems(Array.isArray(r?.items) ? r.items : []);
          setError(null);
        })
        .catch((e) => setError(toErrorInfo(e).message));
    void load();
    return core.on('data.changed', (d) => {
      if (d?.table === 'documents') void load();
    });
  }, [sort, session]);

  return (
    <div className="screen library" data-testid="screen-library">
      <h1>{t('书架')}</h1>
      <div className="toolbar">
        {[
          ['added', '最近添加'],
          ['opened', '最近打开'],
          ['progress', '阅读进度'],
        ].map(([id, label]) => (
          <button key={id} type="button" className={`btn small${sort === id ? ' primary' : ''}`} onClick={() => setSort(id)}>
            {t(label)}
          </button>
        ))}
      </div>
      {error && <p className="hard">{error}</p>}
      {items.length === 0 && !error ? (
        <p className="muted">{t('书架还是空的，先导入一篇文章吧。')}</p>
      ) : (
        <ul className="rows" data-testid="documents">
          {items.map((d) => (
            <li key={d.id} className="row clickable" onClick={() => navigate(`/read/${d.id}`)}>
              <BookOpen size={14} />
              <span className="grow ellipsis">{d.title}</span>
              <span className="muted">{percentText(d.progress ?? 0)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
