import { describe, expect, it } from 'vitest';
import { classifyInput } from '../lib/classify';
import { panelKeyAction, PANEL_TEXT_LIMIT, refusesLength } from './panelKeys';

const state = (query: string, inInput = true, hasSuggestions = true) => ({
  query,
  kind: classifyInput(query),
  inInput,
  hasSuggestions,
});
const passage = 'The quick brown fox jumps over the lazy dog. '.repeat(5);

describe('panelKeyAction', () => {
  it.each([
    ['Escape with text clears', { key: 'Escape' }, state('go'), { type: 'clear' }],
    ['Escape on a stage button clears too', { key: 'Escape' }, state('go', false), { type: 'clear' }],
    ['Escape with nothing typed hides', { key: 'Escape' }, state('', false), { type: 'hide' }],
    ['Ctrl+S on a word adds', { key: 's', ctrlKey: true }, state('go', false), { type: 'add' }],
    ['Ctrl+S elsewhere is swallowed', { key: 's', ctrlKey: true }, state('https://a.example/'), { type: 'ignore' }],
    ['Ctrl+Enter asks with the trimmed text', { key: 'Enter', ctrlKey: true }, state(' go '), { type: 'ask', text: 'go' }],
    ['Ctrl+Enter on nothing is not the panel\'s', { key: 'Enter', ctrlKey: true }, state('  '), null],
    ['Enter on a word looks up', { key: 'Enter' }, state('apple'), { type: 'look' }],
    ['Enter on a button keeps its click', { key: 'Enter' }, state('apple', false), null],
    ['ArrowDown moves', { key: 'ArrowDown' }, state('app'), { type: 'move', delta: 1 }],
    ['ArrowUp moves', { key: 'ArrowUp' }, state('app'), { type: 'move', delta: -1 }],
    ['arrows without suggestions are not the panel\'s', { key: 'ArrowDown' }, state('app', true, false), null],
    ['Enter on an address imports', { key: 'Enter' }, state('https://a.example/x'), { type: 'import' }],
    ['Enter on a passage imports', { key: 'Enter' }, state(passage), { type: 'import' }],
    ['Enter on a question asks', { key: 'Enter' }, state('这个词怎么用？'), { type: 'ask', text: '这个词怎么用？' }],
    ['a letter is not the panel\'s', { key: 'a' }, state('app'), null],
    ['keys during a composition are not the panel\'s', { key: 'Escape', isComposing: true }, state('ni'), null],
    ['key code 229 is a composition', { key: 'Enter', keyCode: 229 }, state('ni'), null],
  ])('%s', (_, event, s, action) => {
    expect(panelKeyAction(event, s)).toEqual(action);
  });
});

describe('refusesLength', () => {
  it.each([
    [0, false],
    [PANEL_TEXT_LIMIT, false],
    [PANEL_TEXT_LIMIT + 1, true],
    [1024 * 1024, true],
  ])('%i characters: %s', (length, refused) => expect(refusesLength(length)).toBe(refused));
});
