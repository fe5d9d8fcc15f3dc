import { describe, expect, it } from 'vitest';
import { clipChip } from './useClipboard';
import { dictRoute } from './TrayFooter';
import { goalPercent, reviewRoute } from './Tiles';
import { updateBanner } from './UpdateBanner';
import { statsFrom } from './useTrayStats';

describe('updateBanner', () => {
  it.each([
    [null, '', null],
    [{ version: null, stage: null, ratio: null }, '', null],
    [{ version: '1.2.0', stage: 'error', ratio: null }, '', null],
    [{ version: '1.2.0', stage: 'ready', ratio: 1 }, '', { key: '1.2.0:ready', text: 'Vorn 1.2.0 已就绪，可重启更新', ready: true }],
    [{ version: '1.2.0', stage: 'downloading', ratio: 0.354 }, '', { key: '1.2.0:downloading', text: '正在下载 Vorn 1.2.0（35%）', ready: false }],
    [{ version: '1.2.0', stage: 'downloading', ratio: null }, '', { key: '1.2.0:downloading', text: '正在下载 Vorn 1.2.0…', ready: false }],
    [{ version: '1.2.0', stage: 'available', ratio: null }, '', { key: '1.2.0:available', text: '发现新版本 Vorn 1.2.0', ready: false }],
    [{ version: '1.2.0', stage: 'available', ratio: null }, '1.2.0:available', null],
    [{ version: '1.2.0', stage: 'ready', ratio: 1 }, '1.2.0:downloading', { key: '1.2.0:ready', text: 'Vorn 1.2.0 已就绪，可重启更新', ready: true }],
  ])('%j dismissed %j', (update, dismissed, banner) => {
    expect(updateBanner(update as any, dismissed)).toEqual(banner);
  });
});

describe('tile and footer routes', () => {
  it.each([
    [0, '/review'],
    [3, '/review?run=1'],
  ])('due %i opens %s', (due, route) => expect(reviewRoute(due)).toBe(route));

  it.each([
    [null, '/dict'],
    ['go on', '/dict?w=go%20on'],
  ])('the dictionary for %j', (word, route) => expect(dictRoute(word)).toBe(route));

  it.each([
    [0, 20, 0],
    [10, 20, 50],
    [31, 20, 100],
    [5, 0, 100],
  ])('%i of %i minutes fills %i%%', (min, goal, pct) => expect(goalPercent(min, goal)).toBe(pct));
});

describe('statsFrom', () => {
  it('takes the figures from the answers and the defaults for the missing ones', () => {
    expect(
      statsFrom({ counts: { due: 3 } }, { daily_goal_minutes: 0 }, { streak: 4 }, { series: { minutes: [1, 31.6] } }, {
        items: [{ id: 7, title: 'T', progress: 0.5 }],
      }),
    ).toEqual({ due: 3, goal: 20, streak: 4, todayMin: 32, recentDoc: { id: '7', title: 'T', progress: 0.5 } });
    expect(statsFrom(undefined, undefined, undefined, undefined, undefined)).toEqual({
      due: 0, goal: 20, streak: 0, todayMin: 0, recentDoc: null,
    });
    expect(statsFrom({ total: 9 }, { daily_goal_minutes: 45 }, {}, { series: {} }, { items: [] }).due).toBe(9);
  });
});

describe('clipChip', () => {
  it.each([
    [null, '', null],
    ['', '', null],
    ['serendipity', '', { kind: 'word', text: 'serendipity' }],
    ['serendipity', 'serendipity', null],
    ['https://Example.com/a', '', { kind: 'url', url: 'https://example.com/a', host: 'example.com' }],
    ['https://Example.com/a', 'https://example.com/a', null],
    ['NASA', '', null],
  ])('%j dismissed %j', (text, dismissed, chip) => expect(clipChip(text, dismissed)).toEqual(chip));
});
