(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { synonymWord, TrayEntryCard, type TrayEntryCardProps } from './TrayEntryCard';
import type { EntryAnswer } from './types';

let root: Root | null = null;
let el: HTMLDivElement;

function render(data: EntryAnswer, word = 'go', over: Partial<TrayEntryCardProps> = {}) {
  const props: TrayEntryCardProps = {
    data,
    word,
    busy: false,
    look: vi.fn(),
    add: vi.fn(),
    mark: vi.fn(),
    openDoc: vi.fn(),
    openTerm: vi.fn(),
    openDict: vi.fn(),
    ask: vi.fn(),
    ...over,
  };
  el = document.createElement('div');
  document.body.appendChild(el);
  act(() => {
    root = createRoot(el);
    root.render(<TrayEntryCard {...props} />);
  });
  return props;
}

const button = (label: string) =>
  [...el.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;

afterEach(() => {
  act(() => root?.unmount());
  el.remove();
});

const entry = { word: 'go', translation: 'v. 去', collins: 3, exam: ['zk', 'gk', 'cet4', 'cet6', 'ky', 'toefl'] };
const term = (status: number) => ({ id: 't9', text: 'go', status });

describe('TrayEntryCard', () => {
  it('shows stars and only four exam tags', () => {
    render({ entry, lemma: 'go' });
    expect(el.textContent).toContain('★★★');
    expect(el.textContent).not.toContain('★★★★');
    expect(el.textContent).toContain('六级');
    expect(el.textContent).not.toContain('考研');
    expect(el.textContent).not.toContain('托福');
  });

  it.each([
    ['wordbook stage 2', { in_wordbook: true, term: term(2) }, true],
    ['mastered, not flagged', { in_wordbook: false, term: term(5) }, true],
    ['known (97)', { in_wordbook: false, term: term(97) }, false],
    ['ignored (98)', { in_wordbook: false, term: term(98) }, false],
    ['no term', {}, false],
  ])('%s: picker shown = %s', (_n, extra, tracked) => {
    render({ entry, lemma: 'go', ...extra });
    expect(!!el.querySelector('[data-testid="stage-picker"]')).toBe(tracked);
    expect(!!el.querySelector('[data-testid="entry-add"]')).toBe(!tracked);
  });

  it.each([
    ['not in the wordbook', {}, '详情'],
    ['in the wordbook', { in_wordbook: true, term: term(2) }, '在词典页打开'],
  ])('%s: the dictionary page button only where the card is not that page', (_n, extra, label) => {
    const p = render({ entry, lemma: 'go', ...extra });
    act(() => button(label)!.click());
    expect(p.openDict).toHaveBeenCalledWith('go');
    act(() => root?.unmount());
    el.remove();
    render({ entry, lemma: 'go', ...extra }, 'go', { openDict: undefined });
    expect(button(label)).toBeUndefined();
    expect(button('问 Vorn')).toBeDefined();
  });

  it('marks stages up to the term stage and sets a new one', () => {
    const p = render({ entry, lemma: 'go', in_wordbook: true, term: term(2) });
    const stages = [...el.querySelectorAll('.stage')];
    expect(stages.map((s) => s.className.includes('fill'))).toEqual([true, true, true, false, false, false]);
    expect(stages.map((s) => s.className.includes(' on'))).toEqual([false, false, true, false, false, false]);
    act(() => (stages[4] as HTMLButtonElement).click());
    expect(p.mark).toHaveBeenCalledWith('go', 4);
  });

  it('names the lemma in the add button when it differs from the headword', () => {
    const p = render({ entry: { word: 'Running', translation: 'n. 跑步' }, lemma: 'run' }, 'Running');
    const add = el.querySelector<HTMLButtonElement>('[data-testid="entry-add"]')!;
    expect(add.textContent).toBe('把 run 加入生词本');
    act(() => add.click());
    expect(p.add).toHaveBeenCalledWith('run');
    act(() => root?.unmount());
    el.remove();
    render({ entry: { word: 'Run', translation: 'v. 跑' }, lemma: 'run' }, 'Run');
    expect(el.querySelector('[data-testid="entry-add"]')!.textContent).toBe('加入生词本');
  });

  it('not found: similar chips and the question', () => {
    const p = render({ lemma: 'zebrra', similar: [{ word: 'zebra', gloss: '斑马' }] }, 'zebrra');
    expect(el.textContent).toContain('词典未收录该词条。');
    act(() => button('zebra')!.click());
    expect(p.look).toHaveBeenCalledWith('zebra');
    act(() => button('问 Vorn')!.click());
    expect(p.ask).toHaveBeenCalledWith('“zebrra”是什么意思？');
  });

  it('expands word forms and synonyms, and folds again for a new word', () => {
    const data: EntryAnswer = {
      entry: { ...entry, inflections: [{ type: 'p', form: 'went' }] },
      lemma: 'go',
      extras: { atlas: { synonyms: ['fast (informal)'], collocations: [{ en: 'go on', zh: '继续' }] } },
    };
    const p = render(data);
    act(() => button('展开词形与搭配')!.click());
    expect(el.textContent).toContain('过去式');
    act(() => button('fast (informal)')!.click());
    expect(p.look).toHaveBeenCalledWith('fast');
    act(() => root!.render(<TrayEntryCard {...p} word="walk" />));
    expect(el.textContent).toContain('展开词形与搭配');
    expect(el.textContent).not.toContain('近义词');
  });

  it('highlights the matches of a reading without markdown marks', () => {
    const p = render({ entry, lemma: 'go', readings: [{ document_id: 'd1', title: 'Story', snippet: '> we **⟦went⟧** home' }] });
    expect(el.querySelector('mark')!.textContent).toBe('went');
    expect(el.querySelector('.snippet')!.textContent).toBe(' we went home');
    act(() => (el.querySelector('.reading') as HTMLButtonElement).click());
    expect(p.openDoc).toHaveBeenCalledWith('d1');
  });

  it.each([
    ['fast (informal)', 'fast'],
    ['  quick  ', 'quick'],
    ['swift (adj) ', 'swift'],
    ['plain', 'plain'],
  ])('synonymWord(%j)', (s, w) => expect(synonymWord(s)).toBe(w));
});
