import { describe, expect, it } from 'vitest';
import { classifyInput, classifyPaste, clipboardSuggestion, isLocalFileReference } from './classify';

const longEnglish = 'The quick brown fox jumps over the lazy dog near the river bank. '.repeat(5);

describe('classifyInput', () => {
  it.each([
    ['', { kind: 'empty' }],
    ['   \n\t', { kind: 'empty' }],
    ['went', { kind: 'dict', text: 'went' }],
    ['  serendipity  ', { kind: 'dict', text: 'serendipity' }],
    ["don't give up now", { kind: 'dict', text: "don't give up now" }],
    ['e.g.', { kind: 'dict', text: 'e.g.' }],
    ['well-known', { kind: 'dict', text: 'well-known' }],
    ['one two three four five', { kind: 'ask', text: 'one two three four five' }],
    ['3d', { kind: 'ask', text: '3d' }],
    ['苹果', { kind: 'dict', text: '苹果' }],
    ['一二三四五六七八九十一二', { kind: 'dict', text: '一二三四五六七八九十一二' }],
    ['一二三四五六七八九十一二三', { kind: 'ask', text: '一二三四五六七八九十一二三' }],
    ['今天天气怎么样，我们要不要出去走一走呢？', { kind: 'ask', text: '今天天气怎么样，我们要不要出去走一走呢？' }],
    ['what is\nthis', { kind: 'ask', text: 'what is\nthis' }],
    ['https://Example.com/a b', { kind: 'ask', text: 'https://Example.com/a b' }],
    ['ftp://example.com', { kind: 'ask', text: 'ftp://example.com' }],
  ])('%j', (input, expected) => {
    expect(classifyInput(input)).toEqual(expected);
  });

  it('normalises a single address', () => {
    expect(classifyInput('  HTTPS://Example.COM/path?q=1 ')).toEqual({
      kind: 'url',
      url: 'https://example.com/path?q=1',
      host: 'example.com',
    });
    expect(classifyInput('http://127.0.0.1:8123/a')).toEqual({
      kind: 'url',
      url: 'http://127.0.0.1:8123/a',
      host: '127.0.0.1:8123',
    });
  });

  it('treats a long English text as a passage and a long Chinese text as a question', () => {
    expect(classifyInput(longEnglish)).toEqual({ kind: 'passage', text: longEnglish.trim() });
    const zh = '这是一段很长的中文文字。'.repeat(20);
    expect(classifyInput(zh).kind).toBe('ask');
  });

  it('a 48-character limit applies to dictionary queries', () => {
    const w = 'a'.repeat(48);
    expect(classifyInput(w).kind).toBe('dict');
    expect(classifyInput(w + 'a').kind).toBe('ask');
  });
});

describe('classifyPaste', () => {
  it.each([
    ['https://example.com', 'url'],
    ['  http://x  ', 'url'],
    [longEnglish, 'text'],
    ['a'.repeat(160), 'ask'],
    ['a'.repeat(161), 'text'],
    ['1234567890'.repeat(20), 'ask'],
    ['hello', 'ask'],
  ])('%#', (input, expected) => {
    expect(classifyPaste(input)).toBe(expected);
  });

  it('counts only non-blank characters for the share of letters', () => {
    const sixty = 'aaa12'.repeat(40); // 200 chars, exactly 60 % letters
    expect(classifyPaste(sixty)).toBe('ask');
    const spaced = 'aaa1 '.repeat(40); // 75 % of the non-blank characters are letters
    expect(classifyPaste(spaced)).toBe('text');
  });
});

describe('clipboardSuggestion', () => {
  it.each([
    ['', null],
    [null, null],
    ['   ', null],
    ['hello', { kind: 'word', text: 'hello' }],
    ['  look up  ', { kind: 'word', text: 'look up' }],
    ['hello\nworld', null],
    ['NASA', null],
    ['API_KEY', null],
    ['V1.2-3', null],
    ['HELLO WORLD', null],
    ['Hello', { kind: 'word', text: 'Hello' }],
    ['mp3 player', null],
    ['a'.repeat(29), null],
    ['a'.repeat(28), { kind: 'word', text: 'a'.repeat(28) }],
    ['one two three four five', null],
    ['word '.repeat(8).trim(), null],
    ['abcdefghij abcdefghij abcdefghij abc', { kind: 'word', text: 'abcdefghij abcdefghij abcdefghij abc' }],
    ['abcdefghij abcdefghij abcdefghij abcdefgh', null],
    ['苹果', null],
    ['https://example.com/x', { kind: 'url', url: 'https://example.com/x', host: 'example.com' }],
    ['see https://example.com', null],
  ])('%j', (input, expected) => {
    expect(clipboardSuggestion(input as string | null)).toEqual(expected);
  });
});

describe('isLocalFileReference', () => {
  it.each([
    ['/home/ann/notes.txt', true],
    ['  /home/ann/My Notes/ch 1.md  ', true],
    ['~/Downloads/page.html', true],
    ['./notes.txt', true],
    ['../notes.txt', true],
    ['file:///home/ann/notes.txt', true],
    ['FILE:///tmp/a%20b.md', true],
    ['/home/ann/a.txt\n/home/ann/b.txt', false],
    ['//comment, not a path', false],
    ['https://example.com/a.txt', false],
    ['The path /home/ann is where it lives.', false],
    ['', false],
    ['/' + 'a'.repeat(4096), false],
  ])('%j → %s', (input, expected) => expect(isLocalFileReference(input)).toBe(expected));
});
