import { describe, expect, it } from 'vitest';
import { autoPickWord, enterWord } from './useSuggestions';

const prefix = (...words: string[]) => ({ available: true, mode: 'prefix', items: words.map((word) => ({ word })) });

describe('enterWord', () => {
  it.each([
    ['no answer yet: the typed text', 'apple', null, 0, 'apple'],
    ['the highlighted suggestion', 'app', prefix('APP', 'apple', 'apply'), 1, 'apple'],
    ['the first suggestion by default', '苹果', prefix('apple'), 0, 'apple'],
    ['similar mode: the typed text', 'zebrra', { available: true, mode: 'similar', items: [{ word: 'zebra' }] }, 0, 'zebrra'],
    ['no suggestions: the typed text', 'qqq', prefix(), 0, 'qqq'],
    ['a highlight past the list: the typed text', 'go', prefix('go'), 3, 'go'],
  ])('%s', (_, text, answer, selected, word) => {
    expect(enterWord(text as string, answer as any, selected as number)).toBe(word);
  });

  it('auto-pick shows what Enter on the first suggestion would', () => {
    expect(autoPickWord('went', prefix('go', 'wentletrap'))).toBe('go');
    expect(autoPickWord('zebrra', { available: true, mode: 'similar', items: [{ word: 'zebra' }] })).toBe('zebrra');
  });
});
