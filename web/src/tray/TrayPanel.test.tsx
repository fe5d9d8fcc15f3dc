import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { installFakeShell, key, sleep, typeInto, waitFor, type FakeShell } from '../test/fakeShell';
import { useToasts } from '../lib/toast';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = false;

let shell: FakeShell;
let root: Root | null = null;
let container: HTMLDivElement;

const GO = {
  word: 'go',
  phonetic: 'ɡəʊ',
  translation: 'vi. 去；走\nn. 尝试',
  collins: 5,
  oxford: 1,
  exam: ['zk', 'gk', 'cet4', 'cet6', 'ky', 'toefl'],
  inflections: [{ type: 'p', form: 'went' }],
};

function defaultCore() {
  shell.core['terms.list'] = () => ({ items: [], total: 0, counts: { due: 3 } });
  shell.core['profile.get'] = () => ({ daily_goal_minutes: 0 });
  shell.core['stats.summary'] = () => ({ streak: 4 });
  shell.core['stats.series'] = () => ({ dates: ['d'], series: { minutes: [31.6] } });
  shell.core['documents.list'] = () => ({ items: [] });
  shell.core['settings.get'] = () => ({ 'tray.hotkey': 'ctrl+alt+t' });
  shell.core['dict.suggest'] = ({ q }: { q: string }) =>
    q === 'went'
      ? { available: true, mode: 'prefix', items: [{ word: 'went', gloss: 'go 的过去式' }, { word: 'go', gloss: '去' }] }
      : { available: true, mode: 'similar', items: [{ word: 'zebra', gloss: '斑马' }] };
  shell.core['dict.entry'] = ({ word }: { word: string }) =>
    word === 'went' || word === 'go'
      ? { available: true, entry: GO, lemma: 'go', via: word === 'went' ? 'went' : undefined, in_wordbook: false, readings: [] }
      : { available: true, lemma: word, similar: [{ word: 'zebra', gloss: '斑马' }] };
}

let TrayPanel: typeof import('./TrayPanel').TrayPanel;

async function mount() {
  container = document.createElement('div');
  document.body.appendChild(container);
  await act(async () => {
    root = createRoot(container);
    root.render(<TrayPanel />);
  });
  return container.querySelector<HTMLInputElement>('[data-testid="tray-input"]')!;
}

const q = <E extends Element = HTMLElement>(sel: string) => container.querySelector<E>(sel);
const text = () => container.textContent ?? '';

beforeAll(async () => {
  shell = installFakeShell();
  ({ TrayPanel } = await import('./TrayPanel'));
});

beforeEach(() => {
  shell.reset();
  localStorage.clear();
  useToasts.setState({ toasts: [] });
  defaultCore();
});

afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  container?.remove();
});

describe('TrayPanel', () => {
  it('shows the tiles from the Core with the goal fallback', async () => {
    await mount();
    await waitFor(() => text().includes('32/20'));
    expect(q('[data-testid="tile-due"]')!.textContent).toContain('3');
    expect(q('[data-testid="tile-streak"]')!.textContent).toContain('4');
    expect(q('[data-testid="tray-hotkey"]')!.textContent).toBe('Ctrl+Alt+T');
    expect(q('.tile .bar-fill')!.getAttribute('style')).toContain('100%');
  });

  it('debounces suggestions, shows the base-form entry and counts the look-up once', async () => {
    const input = await mount();
    for (const v of ['w', 'we', 'wen', 'went']) {
      typeInto(input, v);
      await sleep(20);
    }
    await waitFor(() => q('[data-testid="entry-card"]'));
    expect(shell.coreCalls('dict.suggest')).toEqual([{ q: 'went', limit: 8 }]);
    expect(shell.coreCalls('dict.entry')).toEqual([{ word: 'went' }]);
    expect(q('[data-testid="entry-via"]')!.textContent).toBe('“went”的原形词条');
    expect(q('[data-testid="entry-headword"]')!.textContent).toBe('go');
    expect(q('[data-testid="tray-suggestions"]')!.children.length).toBe(2);
    expect(text()).toContain('★★★★★');
    const used = () => shell.calls.filter((c) => c.command === 'emitTo:main:tray_lookup_used').length;
    expect(used()).toBe(1);
    shell.coreEvent('data.changed', { table: 'terms' });
    await waitFor(() => shell.coreCalls('dict.entry').length === 2);
    await sleep(20);
    expect(used()).toBe(1);
  });

  it('ignores a late suggestion answer after the input changed', async () => {
    let release: () => void = () => {};
    shell.core['dict.suggest'] = ({ q }: { q: string }) =>
      q === 'slow'
        ? new Promise((r) => (release = () => r({ available: true, mode: 'prefix', items: [{ word: 'slowly' }] })))
        : { available: true, mode: 'prefix', items: [{ word: 'fast', gloss: '快' }] };
    const input = await mount();
    typeInto(input, 'slow');
    await waitFor(() => shell.coreCalls('dict.suggest').length === 1);
    typeInto(input, 'fast');
    await waitFor(() => shell.coreCalls('dict.entry').some((p) => p.word === 'fast'));
    release();
    await sleep(30);
    expect(shell.coreCalls('dict.entry').map((p) => p.word)).toEqual(['fast']);
    expect(q('[data-testid="tray-suggestions"]')!.textContent).toContain('fast');
  });

  it('similar mode looks the typed text up and highlights nothing', async () => {
    const input = await mount();
    typeInto(input, 'zebrra');
    await waitFor(() => q('[data-testid="entry-card"]'));
    expect(text()).toContain('未找到该词，相近词条：');
    expect(q('.suggestion.selected')).toBeNull();
    expect(shell.coreCalls('dict.entry')).toEqual([{ word: 'zebrra' }]);
    expect(text()).toContain('词典未收录该词条。');
  });

  it('Ctrl+S adds the lemma and the toast undoes it', async () => {
    shell.core['terms.add'] = () => ({ created: [{ id: 't1' }], undo: { undo_id: 'u1', expires_at: 0 } });
    shell.core['system.undo'] = () => ({ ok: true });
    const input = await mount();
    typeInto(input, 'went');
    await waitFor(() => q('[data-testid="entry-card"]'));
    key(input, 's', { ctrlKey: true });
    const action = await waitFor(() => q<HTMLButtonElement>('[data-testid="toast-action"]'));
    expect(shell.coreCalls('terms.add')).toEqual([{ entries: [{ text: 'go' }] }]);
    expect(q('[data-testid="toast"]')!.textContent).toContain('已加入生词本：go');
    action.click();
    await waitFor(() => shell.coreCalls('system.undo').length === 1);
    expect(shell.coreCalls('system.undo')).toEqual([{ undo_id: 'u1' }]);
  });

  it('Escape empties the input, then hides the panel', async () => {
    const input = await mount();
    typeInto(input, 'hello there friend, how are you?');
    await waitFor(() => q('[data-testid="ask-card"]'));
    key(input, 'Escape');
    await waitFor(() => input.value === '');
    expect(shell.calls.some((c) => c.command === 'tray_hide')).toBe(false);
    key(input, 'Escape');
    await waitFor(() => shell.calls.some((c) => c.command === 'tray_hide'));
  });

  it('an import that finishes before its answer still ends as done', async () => {
    let answer: (v: unknown) => void = () => {};
    shell.core['documents.import'] = () => new Promise((r) => (answer = r));
    const input = await mount();
    typeInto(input, 'http://127.0.0.1:9/a');
    await waitFor(() => q('[data-testid="url-card"]'));
    key(input, 'Enter');
    await waitFor(() => shell.coreCalls('documents.import').length === 1);
    expect(shell.coreCalls('documents.import')[0]).toEqual({
      source: { type: 'url', url: 'http://127.0.0.1:9/a' },
      origin: 'user',
    });
    shell.coreEvent('import.done', { import_id: 'i1', ok: true, summary: '', document_id: 'd1' });
    answer({ import_id: 'i1' });
    await waitFor(() => text().includes('导入完成'));
    expect(text()).toContain('开始阅读');
  });

  it('editing the input forgets the import and drops its late answer', async () => {
    let answer: (v: unknown) => void = () => {};
    shell.core['documents.import'] = () => new Promise((r) => (answer = r));
    const input = await mount();
    typeInto(input, 'https://example.com/x');
    await waitFor(() => q('[data-testid="url-card"]'));
    key(input, 'Enter');
    await waitFor(() => q('[data-testid="import-status"]'));
    typeInto(input, 'https://example.com/y');
    await waitFor(() => !q('[data-testid="import-status"]'));
    answer({ import_id: 'i2' });
    shell.coreEvent('import.progress', { import_id: 'i2', label: '抓取中' });
    await sleep(30);
    expect(q('[data-testid="import-status"]')).toBeNull();
  });

  it('shows the update banner and brings it back on a new stage', async () => {
    shell.commands['tray_get_update'] = () => ({ version: '1.2.0', stage: 'downloading', ratio: 0.35 });
    await mount();
    const banner = await waitFor(() => q('[data-testid="update-banner"]'));
    expect(banner.textContent).toContain('正在下载 Vorn 1.2.0（35%）');
    (banner.querySelector('[aria-label="忽略更新提示"]') as HTMLButtonElement).click();
    await waitFor(() => !q('[data-testid="update-banner"]'));
    shell.fire('tray_update', { version: '1.2.0', stage: 'ready', ratio: 1 });
    await waitFor(() => q('[data-testid="update-banner"]')?.textContent?.includes('Vorn 1.2.0 已就绪，可重启更新'));
  });

  it('a dismissed clipboard word stays away until the clipboard changes', async () => {
    let clip = 'serendipity';
    shell.commands['tray_read_clipboard'] = () => clip;
    await mount();
    const chip = await waitFor(() => q('[data-testid="clip-chip"]'));
    (chip.querySelector('[aria-label="忽略剪贴板建议"]') as HTMLButtonElement).click();
    await waitFor(() => !q('[data-testid="clip-chip"]'));
    shell.fire('tray_opened', { update: null });
    await sleep(30);
    expect(q('[data-testid="clip-chip"]')).toBeNull();
    clip = 'ephemeral';
    shell.fire('tray_opened', { update: null });
    await waitFor(() => q('[data-testid="clip-chip"]')?.textContent?.includes('ephemeral'));
  });

  it('asks the main window with the passage question', async () => {
    const input = await mount();
    const passage = 'The quick brown fox jumps over the lazy dog. '.repeat(8).trim();
    typeInto(input, passage);
    await waitFor(() => q('[data-testid="passage-card"]'));
    key(input, 'Enter', { ctrlKey: true });
    await waitFor(() => shell.calls.some((c) => c.command === 'tray_open_main'));
    expect(shell.calls.find((c) => c.command === 'tray_open_main')!.args).toEqual({ route: null, ask: passage });
  });

  it.each([
    ['an older answer is on screen', 'app', 'apple', 'apple'],
    ['Chinese, answered in "zh" mode', null, '苹果', 'apple'],
    ['a word the dictionary lacks', 'app', 'applf', 'applf'],
  ])('Enter before the answer looks up what the input holds now: %s', async (_, before, typed, word) => {
    const held = new Map<string, () => void>();
    shell.core['dict.suggest'] = ({ q }: { q: string }) => {
      const answer =
        q === 'app'
          ? { available: true, mode: 'prefix', items: [{ word: 'APP' }, { word: 'apple' }] }
          : q === 'applf'
            ? { available: true, mode: 'similar', items: [{ word: 'apple' }] }
            : { available: true, mode: q === '苹果' ? 'zh' : 'prefix', items: [{ word: 'apple' }, { word: 'apply' }] };
      if (q === before) return answer;
      return new Promise((r) => held.set(q, () => r(answer)));
    };
    shell.core['dict.entry'] = ({ word }: { word: string }) => ({ available: true, entry: { word }, lemma: word });
    const input = await mount();
    if (before) {
      typeInto(input, before);
      await waitFor(() => q('[data-testid="entry-headword"]')?.textContent === 'APP');
    }
    typeInto(input, typed);
    // The older answer's list goes at once; Enter cannot take from it.
    expect(q('[data-testid="tray-suggestions"]')).toBeNull();
    key(input, 'Enter');
    await waitFor(() => held.has(typed));
    held.get(typed)!();
    await waitFor(() => q('[data-testid="entry-headword"]')?.textContent === word);
    expect(JSON.parse(localStorage.getItem('vorn.dict.recent') ?? '[]')[0]).toBe(word);
    expect(JSON.parse(localStorage.getItem('vorn.dict.recent') ?? '[]')).not.toContain('APP');
  });

  it('keeps its keyboard rules when a button inside it has the focus', async () => {
    const input = await mount();
    typeInto(input, 'hello there friend, how are you?');
    const send = await waitFor(() => q<HTMLButtonElement>('[data-testid="ask-card"] .btn'));
    send.focus();
    key(send, 'Escape');
    await waitFor(() => input.value === '');
    expect(document.activeElement).toBe(input);
    const clear = await waitFor(() => q<HTMLButtonElement>('[data-testid="recent-clear"], [data-testid="tile-due"]'));
    clear.focus();
    key(clear, 'Escape');
    await waitFor(() => shell.calls.some((c) => c.command === 'tray_hide'));
  });

  it('refuses a paste longer than it takes, whole, and says so', async () => {
    const input = await mount();
    typeInto(input, 'go');
    const paste = new Event('paste', { bubbles: true, cancelable: true }) as any;
    const long = 'word '.repeat(30_000);
    paste.clipboardData = { getData: () => long };
    input.dispatchEvent(paste);
    expect(paste.defaultPrevented).toBe(true);
    await waitFor(() => q('[data-testid="toast"]'));
    expect(q('[data-testid="toast"]')!.textContent).toContain(`粘贴的内容有 ${long.length + 2} 个字符，快速面板最多收 100000 个`);
    // A text that reached the input some other way is refused too: the input keeps what it had.
    typeInto(input, long);
    await sleep(20);
    expect(input.value).toBe('go');
    expect(shell.coreCalls('documents.import')).toEqual([]);
  });
});
