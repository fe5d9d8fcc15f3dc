import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MemoryRouter, useNavigate } from 'react-router';
import { installFakeShell, waitFor, type FakeShell } from '../../test/fakeShell';
import { DRAG_DROP_EVENT } from '../../lib/shell';
import { retentionText } from './StatsPage';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = false;

let shell: FakeShell;
let root: Root | null = null;
let el: HTMLDivElement;
let HomePage: typeof import('./HomePage').default;
let navigate: (to: string) => void = () => {};

function Navigator() {
  navigate = useNavigate();
  return null;
}

beforeAll(async () => {
  shell = installFakeShell();
  HomePage = (await import('./HomePage')).default;
});

beforeEach(async () => {
  shell.reset();
  shell.core['documents.list'] = () => ({ items: [] });
  el = document.createElement('div');
  document.body.appendChild(el);
  await act(async () => {
    root = createRoot(el);
    root.render(
      <MemoryRouter initialEntries={['/']}>
        <Navigator />
        <HomePage />
      </MemoryRouter>,
    );
  });
});

afterEach(async () => {
  await act(async () => root?.unmount());
  el.remove();
});

const rows = () =>
  [...el.querySelectorAll('[data-testid="import-row"]')].map((r) => [
    r.querySelector('.grow')!.textContent,
    r.querySelector('[data-testid="import-label"]')!.textContent,
  ]);

describe('dropped files on the home screen', () => {
  it('give one row per import, in import order, each following its own import', async () => {
    const answers: Array<() => void> = [];
    let n = 0;
    shell.core['documents.import'] = () => {
      const id = `i${++n}`;
      return new Promise((r) => answers.push(() => r({ import_id: id })));
    };
    await waitFor(() => shell.calls.some((c) => c.command === 'core_call'));
    shell.fire(DRAG_DROP_EVENT, { paths: ['/d/notes.txt', '/d/a.png', '/d/tool.exe', '/d/b.jpg', '/d/book.epub'] });
    await waitFor(() => answers.length === 1);
    // In import order: the images together, then each other file alone; the .exe says why it stays out.
    const exe = ['tool.exe', '没有导入：不能导入 .exe 文件。可以拖入 .txt 或 .md 文件，网页请粘贴网址。'];
    expect(rows()).toEqual([['a.png +1', '排队'], ['notes.txt', '排队'], ['book.epub', '排队'], exe]);
    // The images' import ends before its call has answered.
    shell.coreEvent('import.done', { import_id: 'i1', ok: true, summary: '已放进书架：图片', document_id: 'd1' });
    answers[0]();
    await waitFor(() => answers.length === 2);
    shell.coreEvent('import.done', { import_id: 'i2', ok: false, error: '这种文件还不能导入' });
    answers[1]();
    await waitFor(() => answers.length === 3);
    answers[2]();
    // Progress counts once the row knows its id, which comes a few microtasks after the answer.
    await waitFor(() => {
      shell.coreEvent('import.progress', { import_id: 'i3', label: '提取正文' });
      return rows()[2][1] === '提取正文';
    });
    expect(rows()).toEqual([
      ['a.png +1', '已放进书架：图片'],
      ['notes.txt', '这种文件还不能导入'],
      ['book.epub', '提取正文'],
      exe,
    ]);
  });

  it('"import article" from the tray focuses the composer while home is showing', async () => {
    const composer = el.querySelector<HTMLTextAreaElement>('[data-testid="composer-text"]')!;
    expect(document.activeElement).not.toBe(composer);
    await act(async () => navigate('/?compose=1'));
    await waitFor(() => document.activeElement === composer);
    composer.blur();
    await act(async () => navigate('/?compose=1'));
    await waitFor(() => document.activeElement === composer);
  });
});

describe('retentionText', () => {
  it.each([
    [{}, '—'],
    [{ reviews: 0, retention: 0 }, '—'],
    [{ reviews: 3 }, '—'],
    [{ reviews: 4, retention: 0.75 }, '75%'],
    [{ reviews: 4, retention: 0 }, '0%'],
  ])('%j → %s', (summary, text) => expect(retentionText(summary)).toBe(text));
});
