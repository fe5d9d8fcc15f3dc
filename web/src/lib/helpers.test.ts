import { beforeEach, describe, expect, it } from 'vitest';
import { hotkeyLabel, hotkeyPresets, DEFAULT_HOTKEY } from './hotkeys';
import { addRecentLookup, clearRecentLookups, readRecentLookups, RECENT_KEY } from './recent';
import { isImeComposing, parseGlosses, percentText } from './text';
import { fill, setLangForTest, translate } from './i18n';
import { inflectionLabel, stageLabel, tagLabel } from './labels';
import { RpcError, toErrorInfo } from './core';

describe('hotkeyLabel', () => {
  it.each([
    ['off', ''],
    ['alt+shift+d', 'Alt+Shift+D'],
    ['ctrl+alt+d', 'Ctrl+Alt+D'],
    ['ctrl+alt+t', 'Ctrl+Alt+T'],
    ['alt+space', 'Alt+Space'],
    ['cmd+shift+l', 'Super+Shift+L'],
    ['ALT+SHIFT+D', ''],
    ['', ''],
  ])('%s', (preset, label) => expect(hotkeyLabel(preset)).toBe(label));

  it('has the default among the presets', () => {
    expect(hotkeyPresets.map((p) => p.id)).toContain(DEFAULT_HOTKEY);
  });
});

describe('recent look-ups', () => {
  beforeEach(() => localStorage.clear());

  it('reads an absent or broken key as empty', () => {
    expect(readRecentLookups()).toEqual([]);
    localStorage.setItem(RECENT_KEY, '{not json');
    expect(readRecentLookups()).toEqual([]);
    localStorage.setItem(RECENT_KEY, '{"a":1}');
    expect(readRecentLookups()).toEqual([]);
  });

  it('puts the newest first, drops other-case copies, keeps 20', () => {
    addRecentLookup('Apple');
    addRecentLookup('pear');
    expect(addRecentLookup('apple')).toEqual(['apple', 'pear']);
    for (let i = 0; i < 25; i++) addRecentLookup(`w${i}`);
    const list = readRecentLookups();
    expect(list).toHaveLength(20);
    expect(list[0]).toBe('w24');
    expect(list).not.toContain('apple');
  });

  it('clears the key', () => {
    addRecentLookup('x');
    clearRecentLookups();
    expect(localStorage.getItem(RECENT_KEY)).toBeNull();
  });
});

describe('parseGlosses', () => {
  it.each([
    ['', []],
    ['vt. 去；走\nn. 尝试', [{ tag: 'vt.', text: '去；走' }, { tag: 'n.', text: '尝试' }]],
    ['  adj.好的  \n\n   ', [{ tag: 'adj.', text: '好的' }]],
    ['[计] 程序', [{ tag: '计', text: '程序' }]],
    ['[网络] 走了', [{ tag: '网络', text: '走了' }]],
    ['abcdefg. 太长的标签', [{ text: 'abcdefg. 太长的标签' }]],
    ['没有标签', [{ text: '没有标签' }]],
    ['vt.', [{ tag: 'vt.', text: '' }]],
    ['a\r\nb', [{ text: 'a' }, { text: 'b' }]],
  ])('%j', (input, expected) => expect(parseGlosses(input)).toEqual(expected));
});

describe('small helpers', () => {
  it.each([
    [0, '0%'],
    [0.355, '36%'],
    [1, '100%'],
    [0.004, '0%'],
  ])('percentText(%s)', (f, s) => expect(percentText(f)).toBe(s));

  it('isImeComposing', () => {
    expect(isImeComposing({ isComposing: true })).toBe(true);
    expect(isImeComposing({ keyCode: 229 })).toBe(true);
    expect(isImeComposing({ nativeEvent: { isComposing: true } })).toBe(true);
    expect(isImeComposing({ keyCode: 13 })).toBe(false);
  });

  it('translate fills placeholders and uses the English catalogue', () => {
    expect(fill('a {x} {y}', { x: 1 })).toBe('a 1 {y}');
    setLangForTest('en');
    expect(translate('发现新版本 Vorn {v0}', { v0: '1.2.0' })).toBe('Vorn 1.2.0 is available');
    expect(translate('生词本')).toBe('Word list');
    expect(translate('没有的条目 {n}', { n: 2 })).toBe('没有的条目 2');
    expect(stageLabel(5)).toBe('Mastered');
    setLangForTest('zh');
    expect(translate('生词本')).toBe('生词本');
    expect(stageLabel(2)).toBe('眼熟');
    expect(stageLabel(42)).toBe('42');
    expect(tagLabel('cet4')).toBe('四级');
    expect(tagLabel('xyz')).toBe('xyz');
    expect(inflectionLabel('3')).toBe('三单');
    expect(inflectionLabel('q')).toBe('q');
  });

  it('toErrorInfo', () => {
    expect(toErrorInfo(new RpcError('没有', 'not_found', -32001))).toEqual({ message: '没有', code: 'not_found' });
    expect(toErrorInfo(new Error('x'))).toEqual({ message: 'x', code: 'internal' });
    expect(toErrorInfo('permission_denied')).toEqual({ message: 'permission_denied', code: 'internal' });
    expect(toErrorInfo(42)).toEqual({ message: '42', code: 'internal' });
  });
});
