import { useCallback, useEffect, useRef, useState } from 'react';
import { core, toErrorInfo } from '../lib/core';
import { showToast } from '../lib/toast';
import type { EntryAnswer } from './types';

// The dictionary entry of a word, reloaded when the wordbook changes. Only the answer to the
// newest request for the word still shown is applied; `onFirstFound` runs once per word, when its
// first answer has an entry or a wordbook term.
export function useEntry(word: string | null, onFirstFound?: () => void) {
  const [entry, setEntry] = useState<EntryAnswer | null>(null);
  const seq = useRef(0);
  const wordRef = useRef(word);
  wordRef.current = word;
  const reloadRef = useRef<() => void>(() => {});
  const onFoundRef = useRef(onFirstFound);
  onFoundRef.current = onFirstFound;

  useEffect(() => {
    if (!word) {
      setEntry(null);
      reloadRef.current = () => {};
      return;
    }
    let live = true;
    const load = (count: boolean) => {
      const n = ++seq.current;
      const current = () => live && n === seq.current && wordRef.current === word;
      core.call<EntryAnswer>('dict.entry', { word }).then(
        (ans) => {
          if (!current()) return;
          setEntry(ans ?? {});
          if (count && (ans?.entry || ans?.term)) onFoundRef.current?.();
        },
        (e) => {
          if (!current()) return;
          setEntry(null);
          showToast(toErrorInfo(e).message, { kind: 'err' });
        },
      );
    };
    reloadRef.current = () => load(false);
    load(true);
    const off = core.on('data.changed', (d) => {
      if (d?.table === 'terms') load(false);
    });
    return () => {
      live = false;
      off();
    };
  }, [word]);

  const reload = useCallback(() => reloadRef.current(), []);
  return { entry, reload };
}
