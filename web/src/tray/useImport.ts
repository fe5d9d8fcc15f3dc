import { useCallback, useEffect, useRef, useState } from 'react';
import { core, toErrorInfo } from '../lib/core';
import { translate as t } from '../lib/i18n';
import { EarlyOutcomes, outcomeOf, type Outcome } from '../lib/importOutcomes';
import { showToast } from '../lib/toast';

export interface ImportStatus {
  id?: string;
  label: string;
  docId?: string;
  err?: string;
}

export type ImportSource = { type: 'url'; url: string } | { type: 'text'; text: string };

export const sourceKey = (source: ImportSource): string => (source.type === 'url' ? source.url : source.text);

// The status an outcome gives the import with that id.
export function outcomeStatus(id: string, o: Outcome): ImportStatus {
  if (o.ok) return { id, label: o.summary || t('导入完成'), docId: o.document_id };
  return { id, label: t('导入失败'), err: o.error || t('导入失败') };
}

// Whether a start for this key is refused: one import at a time, and the source being imported
// is not started again until it has ended.
export function refusesStart(key: string, inFlight: number, source: string | null, status: ImportStatus | null): boolean {
  if (inFlight > 0) return true;
  return key === source && !!status && !status.err && !status.docId;
}

// The panel's import of a web address or a passage. Its status belongs to its source: `follow`
// with the input's current source forgets it once the learner has typed something else, and the
// late answers of a forgotten import change nothing.
export function useImport(onDone: () => void) {
  const [status, setStatusState] = useState<ImportStatus | null>(null);
  const statusRef = useRef<ImportStatus | null>(null);
  const source = useRef<string | null>(null);
  const inFlight = useRef(0);
  const early = useRef(new EarlyOutcomes());
  const onDoneRef = useRef(onDone);
  onDoneRef.current = onDone;

  const setStatus = useCallback((next: ImportStatus | null) => {
    statusRef.current = next;
    setStatusState(next);
  }, []);

  const start = useCallback(
    (src: ImportSource) => {
      const key = sourceKey(src);
      if (refusesStart(key, inFlight.current, source.current, statusRef.current)) return;
      source.current = key;
      inFlight.current += 1;
      setStatus({ label: t('开始导入…') });
      core
        .call<{ import_id: string }>('documents.import', { source: src, origin: 'user' })
        .then(
          (ans) => {
            if (source.current !== key) return;
            const id = String(ans?.import_id ?? '');
            const outcome = early.current.take(id);
            if (outcome) {
              setStatus(outcomeStatus(id, outcome));
              if (outcome.ok) onDoneRef.current();
              return;
            }
            const prev = statusRef.current;
            if (!prev || (!prev.docId && !prev.err)) setStatus({ id, label: t('正在导入…') });
          },
          (e) => {
            if (source.current !== key) return;
            const message = toErrorInfo(e).message;
            setStatus({ label: t('导入失败'), err: message });
            showToast(message, { kind: 'err' });
          },
        )
        .finally(() => {
          inFlight.current = Math.max(0, inFlight.current - 1);
        });
    },
    [setStatus],
  );

  // Forgets the import unless the input still holds its source.
  const follow = useCallback(
    (current: string | null) => {
      if (current !== null && current === source.current) return;
      source.current = null;
      if (statusRef.current) setStatus(null);
    },
    [setStatus],
  );

  useEffect(() => {
    const offProgress = core.on('import.progress', (d) => {
      const prev = statusRef.current;
      if (d && prev?.id !== undefined && prev.id === String(d.import_id)) setStatus({ ...prev, label: String(d.label ?? '') });
    });
    const offDone = core.on('import.done', (d) => {
      if (!d) return;
      const id = String(d.import_id);
      const outcome = outcomeOf(d);
      if (inFlight.current > 0) early.current.record(id, outcome);
      if (statusRef.current?.id === id) setStatus(outcomeStatus(id, outcome));
      if (outcome.ok) onDoneRef.current();
    });
    return () => {
      offProgress();
      offDone();
    };
  }, [setStatus]);

  return { status, start, follow };
}
