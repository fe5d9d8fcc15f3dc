// Small promises of the pages, each a row of a table: counts read right in English, the wordbook has
// one name everywhere, native menus carry separators and exclusive choices as such, the statistics
// chart has dates and no bar for a day without reading, the dictionary page shows no stale card under
// new suggestions, and the panel's clipboard chip follows the clipboard while the panel is open.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { MemoryRouter } from 'react-router';
import { installFakeShell, typeInto, waitFor, type FakeShell } from '../test/fakeShell';
import { setLangForTest, translate } from '../lib/i18n';
import { toSpec } from '../lib/menu';
import { barHeight, chartTicks } from './screens/StatsPage';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = false;

let shell: FakeShell;
let root: Root | null = null;
let el: HTMLDivElement;

async function mount(node: ReactNode) {
  el = document.createElement('div');
  document.body.appendChild(el);
  await act(async () => {
    root = createRoot(el);
    root.render(node);
  });
}

const q = (sel: string) => el.querySelector<HTMLElement>(sel);

beforeAll(() => {
  shell = installFakeShell();
});

beforeEach(() => {
  shell.reset();
  localStorage.clear();
});

afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  el?.remove();
  setLangForTest('zh');
});

// The tray menu's English label for the wordbook, as the shell has it.
function trayMenuWordbookLabel(): string {
  const source = readFileSync(join(process.cwd(), '..', 'src', 'tray', 'tray_menu.cpp'), 'utf8');
  const row = /TrayMenuItem::Words,\s*"words",\s*"生词本",\s*"([^"]+)"/.exec(source);
  if (!row) throw new Error('the tray menu has no wordbook row');
  return row[1];
}

const GO = { word: 'go', phonetic: 'ɡəʊ', translation: 'vi. 去', collins: 5, oxford: 1, exam: [], inflections: [] };

const cases: Array<{ name: string; run: () => void | Promise<void> }> = [
  {
    name: 'counts of one read in the singular in English, other counts and Chinese unchanged',
    run: () => {
      const rows: Array<[string, number, string, string]> = [
        ['{n} 天', 1, '1 day', '1 天'],
        ['{n} 天', 2, '2 days', '2 天'],
        ['{n} 天', 0, '0 days', '0 天'],
        ['天', 1, 'day', '天'],
        ['天', 5, 'days', '天'],
        ['张', 1, 'card', '张'],
        ['张', 3, 'cards', '张'],
      ];
      for (const [source, n, english, chinese] of rows) {
        setLangForTest('en');
        expect(translate(source, { n }), `${source} ${n}`).toBe(english);
        setLangForTest('zh');
        expect(translate(source, { n }), `${source} ${n}`).toBe(chinese);
      }
    },
  },
  {
    name: 'the wordbook has one name in the navigation, the panel and the tray menu',
    run: () => {
      setLangForTest('en');
      const page = translate('生词本');
      expect(page).toBe('Word list');
      expect(trayMenuWordbookLabel().toLowerCase()).toBe(page.toLowerCase());
      expect(translate('已加入生词本：{w}', { w: 'go' }).toLowerCase()).toContain(page.toLowerCase());
    },
  },
  {
    name: 'menu specs mark separators and radio choices for the shell',
    run: () => {
      const spec = toSpec(
        [
          { label: 'open' },
          null,
          { label: 'stage', items: [0, 1].map((s) => ({ label: String(s), radio: true, checked: s === 1 })) },
          { label: 'plain', checked: false },
        ],
        't',
      );
      expect(spec.map((s) => s.separator)).toEqual([false, true, false, false]);
      expect(spec[1]).toMatchObject({ label: '', separator: true, items: [] });
      expect(spec[2].items.map((i) => [i.radio, i.checked])).toEqual([
        [true, false],
        [true, true],
      ]);
      expect(spec[3].radio).toBeUndefined();
      expect(spec[3].checked).toBe(false);
    },
  },
  {
    name: 'the chart dates its first and last day and spreads at most five dates; idle days have no bar',
    run: () => {
      const days = (n: number) => Array.from({ length: n }, (_, i) => `2026-11-${String(i + 1).padStart(2, '0')}`);
      expect(chartTicks([])).toEqual([]);
      expect(chartTicks(['2026-12-05'])).toEqual([{ at: 0, label: '12/5' }]);
      expect(chartTicks(days(2))).toEqual([
        { at: 0, label: '11/1' },
        { at: 1, label: '11/2' },
      ]);
      expect(chartTicks(days(30)).map((x) => x.at)).toEqual([0, 7, 15, 22, 29]);
      expect(chartTicks(['odd'])[0].label).toBe('odd');
      const heights: Array<[number, number, number]> = [
        [0, 10, 0],
        [NaN, 10, 0],
        [-1, 10, 0],
        [5, 10, 50],
        [10, 10, 100],
        [3, 0, 0],
      ];
      for (const [m, max, h] of heights) expect(barHeight(m, max), `${m}/${max}`).toBe(h);
    },
  },
  {
    name: 'the statistics screen draws no bar for a day without reading and dates its axis',
    run: async () => {
      shell.core['stats.summary'] = () => ({ streak: 1, longest_streak: 1 });
      shell.core['stats.series'] = () => ({ dates: ['2026-12-13', '2026-12-14', '2026-12-15'], series: { minutes: [0, 4, 8] } });
      setLangForTest('en');
      const StatsPage = (await import('./screens/StatsPage')).default;
      await mount(<StatsPage />);
      await waitFor(() => q('[data-testid="chart-axis"]'));
      expect(el.querySelectorAll('.chart-slot')).toHaveLength(3);
      expect([...el.querySelectorAll('.chart-slot')].map((s) => s.querySelector('.chart-bar')?.getAttribute('style') ?? null))
        .toEqual([null, 'height: 50%;', 'height: 100%;']);
      expect(q('[data-testid="chart-axis"]')!.textContent).toBe('12/1312/1412/15');
      expect(q('[data-testid="stat-连续学习"] b')!.textContent).toBe('1 day');
      expect(q('[data-testid="stat-最长连续"] b')!.textContent).toBe('1 day');
    },
  },
  {
    name: "the dictionary page hides the last word's card while another word's suggestions show",
    run: async () => {
      shell.core['dict.suggest'] = ({ q: text }: { q: string }) => ({
        available: true,
        mode: 'prefix',
        items: [{ word: `${text}ing`, gloss: '…' }],
      });
      shell.core['dict.entry'] = ({ word }: { word: string }) => ({
        available: true,
        entry: { ...GO, word },
        lemma: word,
        in_wordbook: false,
        readings: [],
      });
      const DictPage = (await import('./screens/DictPage')).default;
      await mount(
        <MemoryRouter initialEntries={['/dict?w=go']}>
          <DictPage />
        </MemoryRouter>,
      );
      await waitFor(() => q('[data-testid="entry-headword"]')?.textContent === 'go');
      await act(async () => typeInto(q('[data-testid="dict-input"]') as HTMLInputElement, 'appl'));
      await waitFor(() => q('[data-testid="dict-suggestions"]'));
      expect(q('[data-testid="entry-card"]')).toBeNull();
      (q('[data-testid="dict-suggestions"] li') as HTMLElement).click();
      await waitFor(() => q('[data-testid="entry-headword"]')?.textContent === 'appling');
      expect(q('[data-testid="dict-suggestions"]')).toBeNull();
    },
  },
  {
    name: 'the open panel replaces its clipboard chip when the shell reports new clipboard contents',
    run: async () => {
      let clip = 'https://example.org/old';
      shell.commands['tray_read_clipboard'] = () => clip;
      for (const method of ['terms.list', 'profile.get', 'stats.summary', 'stats.series', 'documents.list', 'settings.get'])
        shell.core[method] = () => ({});
      const { TrayPanel } = await import('../tray/TrayPanel');
      await mount(<TrayPanel />);
      await waitFor(() => q('[data-testid="clip-chip"]')?.textContent?.includes('example.org'));
      clip = 'serendipity';
      shell.fire('tray_clipboard', {});
      await waitFor(() => q('[data-testid="clip-chip"]')?.textContent?.includes('serendipity'));
      expect(q('[data-testid="clip-chip"]')!.textContent).not.toContain('example.org');
      clip = '';
      shell.fire('tray_clipboard', {});
      await waitFor(() => !q('[data-testid="clip-chip"]'));
    },
  },
];

describe('texts and details of the pages', () => {
  for (const c of cases) it(c.name, c.run);
});
