import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { installFakeShell, typeInto, waitFor, type FakeShell } from '../test/fakeShell';

let shell: FakeShell;
let root: Root;
let el: HTMLDivElement;

beforeAll(async () => {
  shell = installFakeShell();
  shell.core['system.status'] = () => ({ version: '0.2.3' });
  shell.core['terms.list'] = () => ({ items: [], total: 0, counts: { due: 5 } });
  shell.core['settings.get'] = () => ({ 'tray.keep_running': false });
  shell.core['documents.list'] = () => ({ items: [] });
  shell.core['documents.import'] = () => ({ import_id: 'i1' });
  shell.commands['take_pending_deep_links'] = () => [
    { action: 'open', url: 'vorn://read/%ZZ' },
    { action: 'open', url: 'vorn://library' },
  ];
  shell.commands['update_check'] = () => ({ available: false, currentVersion: '0.2.3' });
  shell.commands['plugin:menu|new'] = () => ({ rid: 1 });
  window.location.hash = '#/';
  const { AppRoot } = await import('./AppRoot');
  el = document.createElement('div');
  document.body.appendChild(el);
  await act(async () => {
    root = createRoot(el);
    root.render(<AppRoot />);
  });
});

afterAll(() => {
  act(() => root.unmount());
  el.remove();
});

const commands = (name: string) => shell.calls.filter((c) => c.command === name).map((c) => c.args);

describe('AppRoot shell bridge', () => {
  it('sends the tray mode, the default shortcut, the theme and the due summary at start', async () => {
    await waitFor(() => commands('tray_update_summary').some((a) => a.due === 5));
    expect(commands('window_set_tray_mode')).toEqual([{ keepRunning: false }]);
    expect(commands('tray_set_hotkey')).toEqual([{ preset: 'alt+shift+d' }]);
    expect(commands('tray_sync_theme')).toEqual([{ theme: 'auto' }]);
    expect(commands('tray_update_summary').at(-1)).toEqual({ due: 5, lang: 'zh' });
    expect(commands('plugin:menu|set_as_app_menu')).toEqual([{ rid: 1 }]);
  });

  it('drains the pending deep links once it listens, skipping a bad one alone', async () => {
    await waitFor(() => el.querySelector('[data-testid="screen-library"]'));
    expect(window.location.hash).toBe('#/library');
  });

  it('follows tray_navigate routes and hands questions to a new conversation', async () => {
    await act(async () => shell.fire('tray_navigate', { ask: null, route: '/stats' }));
    await waitFor(() => el.querySelector('[data-testid="screen-stats"]'));
    await act(async () => shell.fire('tray_navigate', { ask: '讲讲 go', route: null }));
    const q = await waitFor(() => el.querySelector('[data-testid="chat-question"]'));
    expect(q.textContent).toBe('讲讲 go');
  });

  it('an import deep link lands on home and starts the import', async () => {
    await act(async () => shell.fire('deep_link', { action: 'import', url: 'http://127.0.0.1:9/a' }));
    await waitFor(() => shell.coreCalls('documents.import').length === 1);
    expect(shell.coreCalls('documents.import')[0]).toEqual({
      source: { type: 'url', url: 'http://127.0.0.1:9/a' },
      origin: 'user',
    });
    await waitFor(() => el.querySelector('[data-testid="imports"]'));
  });

  // One act renders once, after every link of the burst has navigated: the home screen never draws
  // the first addresses, as when a launch hands several links on at once.
  it.each([
    ['import links before a link to a screen', ['import', 'import', 'vorn://library'], 'screen-library'],
    ['a link to a screen before import links', ['vorn://stats', 'import', 'import'], 'screen-home'],
  ])('%s: every address is imported once, and the last route shows', async (_, links, screen) => {
    const before = shell.coreCalls('documents.import').length;
    const urls = links.map((l, i) => (l === 'import' ? `http://127.0.0.1:9/${screen}/${i}` : null));
    await act(async () => {
      links.forEach((l, i) =>
        shell.fire('deep_link', l === 'import' ? { action: 'import', url: urls[i] } : { action: 'open', url: l }),
      );
    });
    await waitFor(() => el.querySelector(`[data-testid="${screen}"]`));
    const wanted = urls.filter((u) => u !== null);
    await waitFor(() => shell.coreCalls('documents.import').length === before + wanted.length);
    expect(shell.coreCalls('documents.import').slice(before).map((p) => p.source.url)).toEqual(wanted);
  });

  it('re-sends the tray mode when settings change', async () => {
    shell.core['settings.get'] = () => ({ 'tray.keep_running': true, 'tray.hotkey': 'off' });
    await act(async () => shell.coreEvent('data.changed', { table: 'settings' }));
    await waitFor(() => commands('tray_set_hotkey').some((a) => a.preset === 'off'));
    expect(commands('window_set_tray_mode').at(-1)).toEqual({ keepRunning: true });
  });

  it('shows the disconnected banner when the Core exits, and reloads the screen once it is back', async () => {
    await act(async () => shell.coreEvent('core.exited', { message: 'Core 退出了（代码 1）' }));
    const banner = await waitFor(() => el.querySelector('[data-testid="core-disconnected"]'));
    expect(banner.textContent).toContain('Core 退出了（代码 1）');
    await waitFor(() => el.querySelector('[data-testid="screen-home"]'));
    const loads = shell.coreCalls('documents.list').length;
    await act(async () => (el.querySelector('[data-testid="core-retry"]') as HTMLButtonElement).click());
    await waitFor(() => !el.querySelector('[data-testid="core-disconnected"]'));
    // The screen that was showing loads its data again from the Core that came back.
    await waitFor(() => shell.coreCalls('documents.list').length > loads);
    expect(el.querySelector('[data-testid="screen-home"]')).not.toBeNull();
  });

  // Each screen: where it is, the box the learner types into, and the call that loads its data.
  it.each([
    ['/', '[data-testid="composer-text"]', 'documents.list'],
    ['/words', '[data-testid="screen-words"] input', 'terms.list'],
    ['/dict?w=apple', '[data-testid="dict-input"]', 'dict.entry'],
  ])('keeps what was typed on %s while its data reloads from a Core that came back', async (route, box, call) => {
    shell.core['dict.entry'] = () => ({ entry: null });
    shell.core['dict.suggest'] = () => ({ available: true, items: [] });
    await act(async () => shell.fire('tray_navigate', { ask: null, route }));
    const input = await waitFor(() => el.querySelector<HTMLInputElement | HTMLTextAreaElement>(box));
    await waitFor(() => shell.coreCalls(call).length > 0);
    await act(async () => typeInto(input, 'not sent yet'));
    await act(async () => shell.coreEvent('core.exited', { message: 'Core 退出了（代码 1）' }));
    await waitFor(() => el.querySelector('[data-testid="core-disconnected"]'));
    const loads = shell.coreCalls(call).length;
    await act(async () => (el.querySelector('[data-testid="core-retry"]') as HTMLButtonElement).click());
    await waitFor(() => shell.coreCalls(call).length > loads);
    expect(el.querySelector('[data-testid="core-disconnected"]')).toBeNull();
    expect(el.querySelector(box)).toBe(input);
    expect(input.value).toBe('not sent yet');
  });
});
