import { beforeEach, describe, expect, it } from 'vitest';
import { forgetReceipt, keepReceipt, readReceipts, receiptFor, receiptOf, UNDO_KEY } from './undoReceipts';

const NOW = 1_700_000_000_000;
const receipt = (n: number, expires = NOW + 60_000) => ({
  undo_id: `u${n}`,
  expires_at: expires,
  term_id: `t${n}`,
  updated_at: NOW - n,
});

beforeEach(() => localStorage.clear());

describe('undo receipts of words added', () => {
  it.each([
    ['one created term', { created: [{ id: 't1', updated_at: NOW - 1 }], undo: { undo_id: 'u1', expires_at: NOW + 60_000 } }, receipt(1)],
    ['nothing created', { created: [], undo: { undo_id: 'u1', expires_at: NOW } }, null],
    ['two created terms', { created: [{ id: 'a', updated_at: 1 }, { id: 'b', updated_at: 1 }], undo: { undo_id: 'u', expires_at: NOW } }, null],
    ['no receipt', { created: [{ id: 't1', updated_at: 1 }] }, null],
    ['a term without its time', { created: [{ id: 't1' }], undo: { undo_id: 'u1', expires_at: NOW } }, null],
    ['no answer', undefined, null],
  ])('%s', (_n, answer, expected) => expect(receiptOf(answer)).toEqual(expected));

  it('keeps the live ones newest first, at most 50, and forgets one on request', () => {
    keepReceipt(receipt(1, NOW - 1), NOW - 2);
    for (let n = 2; n <= 60; n++) keepReceipt(receipt(n), NOW);
    const live = readReceipts(NOW);
    expect(live.length).toBe(50);
    expect(live[0].undo_id).toBe('u60');
    expect(live.some((r) => r.undo_id === 'u1')).toBe(false);
    forgetReceipt('u60', NOW);
    expect(readReceipts(NOW)[0].undo_id).toBe('u59');
  });

  it.each([['not json'], ['{}'], ['[1, null, {"undo_id": 3}]']])('reads %j as none', (raw) => {
    localStorage.setItem(UNDO_KEY, raw);
    expect(readReceipts(NOW)).toEqual([]);
  });

  it('offers a receipt only for the term as the add left it', () => {
    const list = [receipt(1), receipt(2)];
    expect(receiptFor(list, { id: 't2', updated_at: NOW - 2 })?.undo_id).toBe('u2');
    expect(receiptFor(list, { id: 't2', updated_at: NOW + 5 })).toBeUndefined();
    expect(receiptFor(list, { id: 't3', updated_at: NOW - 3 })).toBeUndefined();
  });
});
