import { describe, expect, it } from 'vitest';
import { EarlyOutcomes, outcomeOf } from '../lib/importOutcomes';
import { outcomeStatus, refusesStart } from './useImport';

describe('refusesStart', () => {
  it.each([
    ['nothing running', 'a', 0, null, null, false],
    ['another import answering', 'b', 1, 'a', { label: '开始导入…' }, true],
    ['the same source still importing', 'a', 0, 'a', { id: 'i', label: '正在导入…' }, true],
    ['the same source after a failure', 'a', 0, 'a', { label: '导入失败', err: 'x' }, false],
    ['the same source after a document', 'a', 0, 'a', { id: 'i', label: 'ok', docId: 'd' }, false],
    ['another source', 'b', 0, 'a', { id: 'i', label: '正在导入…' }, false],
  ])('%s', (_, key, inFlight, source, status, refused) => {
    expect(refusesStart(key as string, inFlight as number, source as any, status as any)).toBe(refused);
  });
});

describe('outcomeStatus', () => {
  it.each([
    [{ ok: true, summary: '已放进书架：T', document_id: 'd' }, { id: 'i', label: '已放进书架：T', docId: 'd' }],
    [{ ok: true, summary: '', document_id: 'd' }, { id: 'i', label: '导入完成', docId: 'd' }],
    [{ ok: false, error: '网页打不开' }, { id: 'i', label: '导入失败', err: '网页打不开' }],
    [{ ok: false }, { id: 'i', label: '导入失败', err: '导入失败' }],
  ])('%j', (event, status) => expect(outcomeStatus('i', outcomeOf(event))).toEqual(status));
});

describe('EarlyOutcomes', () => {
  it('holds at most its limit, dropping the oldest, and hands each outcome out once', () => {
    const early = new EarlyOutcomes(2);
    early.record('a', { ok: true });
    early.record('b', { ok: false });
    early.record('c', { ok: true });
    expect(early.size).toBe(2);
    expect(early.take('a')).toBeUndefined();
    expect(early.take('b')).toEqual({ ok: false });
    expect(early.take('b')).toBeUndefined();
    expect(early.take('c')).toEqual({ ok: true });
  });
});
