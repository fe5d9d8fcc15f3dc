import { useCallback, useEffect, useRef, useState } from 'react';
import { core } from '../lib/core';
import type { SuggestAnswer } from './types';

export const SUGGEST_DELAY_MS = 80;

// An answer of dict.suggest together with the text it answers.
export interface Suggestions extends SuggestAnswer {
  q: string;
}

const FAILED: SuggestAnswer = { available: true, mode: 'prefix', items: [] };

// The word Enter looks up, from the answer for the very text typed: the typed text itself in
// "similar" mode or without suggestions, else the highlighted suggestion.
export function enterWord(text: string, answer: SuggestAnswer | null, selected: number): string {
  if (!answer || answer.mode === 'similar') return text;
  return answer.items[selected]?.word ?? text;
}

// The word an answer shows without the learner choosing: like Enter on the first suggestion.
export function autoPickWord(text: string, answer: SuggestAnswer): string {
  return enterWord(text, answer, 0);
}

function normalise(q: string, answer: unknown): Suggestions {
  const a = (answer ?? {}) as Partial<SuggestAnswer>;
  return {
    q,
    available: a.available !== false,
    mode: String(a.mode ?? 'prefix'),
    items: Array.isArray(a.items) ? a.items : [],
  };
}

// Suggestions for a text, asked 80 ms after its last change. Each change starts a new
// generation: the earlier answers are cleared at once, and a late answer of an older text is
// dropped, so nothing that reads `current` ever sees suggestions for anything but `text`.
// `whenAnswered` runs a callback with the answer for the text as it is now, at once when that
// answer is here, else when it arrives (a failed request answers with no suggestions).
export function useSuggestions(text: string | null, limit: number, onAnswer?: (answer: Suggestions) => void) {
  const [answer, setAnswer] = useState<Suggestions | null>(null);
  const [selected, setSelected] = useState(0);
  const generation = useRef(0);
  const waiting = useRef<{ q: string; run: (a: Suggestions) => void } | null>(null);
  const onAnswerRef = useRef(onAnswer);
  onAnswerRef.current = onAnswer;
  const answerRef = useRef<Suggestions | null>(null);

  useEffect(() => {
    const gen = ++generation.current;
    answerRef.current = null;
    if (waiting.current?.q !== text) waiting.current = null;
    setAnswer(null);
    setSelected(0);
    if (text === null) return;
    const deliver = (a: Suggestions) => {
      if (gen !== generation.current) return;
      answerRef.current = a;
      setAnswer(a);
      setSelected(0);
      const wait = waiting.current;
      waiting.current = null;
      if (wait?.q === a.q) wait.run(a);
      else onAnswerRef.current?.(a);
    };
    const timer = setTimeout(() => {
      core.call<SuggestAnswer>('dict.suggest', { q: text, limit }).then(
        (a) => deliver(normalise(text, a)),
        () => deliver(normalise(text, FAILED)),
      );
    }, SUGGEST_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text, limit]);

  const current = answer && answer.q === text ? answer : null;

  const whenAnswered = useCallback(
    (run: (a: Suggestions) => void) => {
      const now = answerRef.current;
      if (text === null) return;
      if (now && now.q === text) run(now);
      else waiting.current = { q: text, run };
    },
    [text],
  );

  return { current, selected, setSelected, whenAnswered };
}
