import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { installFakeShell, sleep, waitFor, type FakeShell } from '../test/fakeShell';
import { core, CoreClient, RpcError } from './core';
import { deepLinkRoute, followDeepLink, pendingImports } from './deepLinks';
import { dropSources, importDroppedPaths, refusedReason } from './dropImport';
import { parseNotices, NOTICE_REFUSED } from './notice';
import { popupNativeMenu } from './menu';
import { downloadFigures, installUpdate, traySyncFor, UpdateBackupFailed, downloadUpdate, useUpdate } from './update';
import { useAppData, wireAppData, CORE_GONE } from './appData';
import { listenShellEvent } from './shellEvents';
import { assetUrl, resolveImageUrl, resolveMediaUrl, setAppDataDir } from './media';
import { track, readCounts, setAnalyticsConsent } from './analytics';
import { speechSettingsFrom } from './speech';

let shell: FakeShell;
beforeAll(() => {
  shell = installFakeShell();
});
beforeEach(() => shell.reset());

describe('CoreClient', () => {
  it('returns the result and turns an error answer into RpcError', async () => {
    shell.core['x.ok'] = (p) => ({ echo: p });
    expect(await core.call('x.ok')).toEqual({ echo: {} });
    expect(shell.calls[0]).toEqual({ command: 'core_call', args: { method: 'x.ok', params: {} } });
    const err = await core.call('x.missing').catch((e) => e);
    expect(err).toBeInstanceOf(RpcError);
    expect(err).toMatchObject({ message: '没有这个方法：x.missing', code: 'not_found', rpcCode: -32001 });
  });

  it('defaults the code to internal and passes rejections through unchanged', async () => {
    shell.commands['core_call'] = () => ({ error: { message: 'boom', code: -32603 } });
    const err = await core.call('a').catch((e) => e);
    expect(err).toMatchObject({ code: 'internal', rpcCode: -32603 });
    shell.commands['core_call'] = () => Promise.reject('permission_denied');
    expect(await core.call('a').catch((e) => e)).toBe('permission_denied');
  });

  it('hands core_event payloads to the listeners of that event', async () => {
    const c = new CoreClient();
    const seen: unknown[] = [];
    const off = c.on('data.changed', (d) => seen.push(d));
    c.dispatch({ event: 'data.changed', data: { table: 'terms' } });
    c.dispatch({ event: 'other', data: 1 });
    c.dispatch(null);
    off();
    c.dispatch({ event: 'data.changed', data: { table: 'x' } });
    expect(seen).toEqual([{ table: 'terms' }]);
  });
});

describe('listenShellEvent', () => {
  it('an unsubscribe before the subscription completes cancels it', async () => {
    const seen: unknown[] = [];
    const off = listenShellEvent('tray_theme', (p) => seen.push(p));
    off();
    await sleep(5);
    shell.fire('tray_theme', { theme: 'dark' });
    expect(seen).toEqual([]);
  });
});

describe('deepLinkRoute', () => {
  it.each([
    [{ action: 'import', url: 'https://a.example/b?c=1' }, '/?import=https%3A%2F%2Fa.example%2Fb%3Fc%3D1'],
    [{ action: 'import', url: '' }, '/?import='],
    [{ action: 'open', url: 'vorn://read/42' }, '/read/42'],
    [{ action: 'open', url: 'vorn:settings' }, '/settings'],
    [{ action: 'open', url: 'vorn://dict?w=go' }, '/dict?w=go'],
    [{ action: 'open', url: 'vorn://library' }, '/library'],
    [{ action: 'open', url: 'vorn://chat' }, '/chat'],
    [{ action: 'open', url: 'vorn://IMPORT?url=x' }, null],
    [{ action: 'open', url: 'vorn://nowhere' }, null],
    [{ action: 'open', url: 'vorn://read/%ZZ' }, null],
    [{ action: 'open', url: 'vorn://read/%E4' }, null],
    [{ action: 'open', url: 'https://example.com/library' }, null],
    [{ action: 'other', url: 'vorn://library' }, null],
    [null, null],
  ])('%j → %s', (payload, route) => expect(deepLinkRoute(payload)).toBe(route));

  // Links of one burst navigate before the page renders once, so only the last address is drawn:
  // follows each link from the address the one before left, as the page does.
  const burst = (links: unknown[], hash: string) => {
    const startedByLinks: string[] = [];
    for (const link of links) {
      const step = followDeepLink(link, hash);
      if (!step) continue;
      startedByLinks.push(...step.imports);
      hash = `#${step.route}`;
    }
    return { startedByLinks, homeTakes: pendingImports(hash), hash };
  };
  const imp = (url: string) => ({ action: 'import', url });
  const open = (url: string) => ({ action: 'open', url });
  const a = 'https://a.example/x?y=1&z=2';
  const b = 'https://b.example/';
  const c = 'https://c.example/#top';
  const home = (...urls: string[]) => `#/?${urls.map((u) => `import=${encodeURIComponent(u)}`).join('&')}`;

  it.each([
    ['import links alone', [imp(a), imp(b), imp(c)], [], [a, b, c], home(a, b, c)],
    ['import links, then a screen', [imp(a), imp(b), imp(c), open('vorn://read/42')], [a, b, c], [], '#/read/42'],
    ['a screen, then import links', [open('vorn://library'), imp(a), imp(b)], [], [a, b], home(a, b)],
    [
      'screens around import links',
      [open('vorn://stats'), imp(a), imp(b), open('vorn://library'), imp(c), open('vorn:settings')],
      [a, b, c],
      [],
      '#/settings',
    ],
    ['an ignored link after import links', [imp(a), open('vorn://nowhere')], [], [a], home(a)],
    ['an empty import link before a screen', [imp(''), imp(b), open('vorn://library')], [b], [], '#/library'],
  ])('%s: every address is started once, and the page ends on the last route', (_, links, byLinks, byHome, hash) => {
    expect(burst(links, '#/library')).toEqual({ startedByLinks: byLinks, homeTakes: byHome, hash });
  });

  it.each([
    ['#/', []],
    ['#/?compose=1', []],
    ['#/library?import=a', []],
    ['#/?import=a&compose=1&import=b', ['a', 'b']],
    ['#/?import=&import=b', ['b']],
    ['', []],
  ])('the address %j holds the imports %j', (hash, imports) => expect(pendingImports(hash)).toEqual(imports));
});

describe('dropped files', () => {
  it('keeps importable paths, images together, others one by one', () => {
    expect(dropSources(['/a/x.PDF', '/a/b.png', '/a/c.exe', '/a/d.jpeg', '/a/e.md', '/a/f.TIF'])).toEqual({
      kept: ['/a/x.PDF', '/a/b.png', '/a/d.jpeg', '/a/e.md', '/a/f.TIF'],
      refused: ['/a/c.exe'],
      sources: [
        { type: 'images', paths: ['/a/b.png', '/a/d.jpeg', '/a/f.TIF'] },
        { type: 'file', path: '/a/x.PDF' },
        { type: 'file', path: '/a/e.md' },
      ],
    });
  });

  it.each([
    ['/d/Saved Page.HTML', '没有导入：不能导入 .html 文件。可以拖入 .txt 或 .md 文件，网页请粘贴网址。'],
    ['/d/archive.tar.gz', '没有导入：不能导入 .gz 文件。可以拖入 .txt 或 .md 文件，网页请粘贴网址。'],
    ['/d/Makefile', '没有导入：不认识这种文件。可以拖入 .txt 或 .md 文件，网页请粘贴网址。'],
    ['/d/folder/', '没有导入：不认识这种文件。可以拖入 .txt 或 .md 文件，网页请粘贴网址。'],
  ])('says why %j stays out', (path, reason) => expect(refusedReason(path)).toBe(reason));

  it('grants the paths first, then imports each source', async () => {
    let n = 0;
    shell.core['documents.import'] = () => ({ import_id: `i${++n}` });
    expect(await importDroppedPaths(['/x/a.txt', '/x/b.webp', '/x/zip.zip'])).toEqual(['i1', 'i2']);
    expect(shell.calls.map((c) => c.command)).toEqual(['confirm_dropped_paths', 'core_call', 'core_call']);
    expect(shell.calls[0].args).toEqual({ paths: ['/x/a.txt', '/x/b.webp'] });
    shell.reset();
    expect(await importDroppedPaths(['/x/a.exe'])).toEqual([]);
    expect(shell.calls).toEqual([]);
  });
});

describe('notices', () => {
  it.each([['{}'], ['{"notices":{}}'], ['not json'], ['[]']])('refuses %s', (text) => {
    expect(() => parseNotices(text)).toThrow(NOTICE_REFUSED);
  });
  it('reads the notices array', () => {
    expect(parseNotices('{"notices":[{"id":"a"}]}')).toEqual([{ id: 'a' }]);
  });
});

describe('update', () => {
  it.each([
    ['downloading', 0.351, { stage: 'downloading', ratio: 0.35 }],
    ['downloading', 0.376, { stage: 'downloading', ratio: 0.4 }],
    ['downloading', 0.024, { stage: 'downloading', ratio: 0 }],
    ['downloading', null, { stage: 'downloading', ratio: null }],
    ['ready', 0.2, { stage: 'ready', ratio: 1 }],
    ['available', 0.5, { stage: 'available', ratio: null }],
    ['checking', 0.5, { stage: null, ratio: null, version: null }],
    ['error', null, { stage: null, ratio: null, version: null }],
  ] as const)('tray mirror of %s %s', (phase, ratio, expected) => {
    expect(traySyncFor(phase, '1.2.0', ratio, 'zh')).toMatchObject(expected);
  });

  it.each([
    [{ got: 5, total: 10 }, { got: 5, total: 10, ratio: 0.5 }],
    [{ got: 15, total: 10 }, { got: 15, total: 10, ratio: 1 }],
    [{ got: 5, total: null }, { got: 5 }],
    [{ got: 5, total: 0 }, { got: 5 }],
    [{ got: '5', total: 10 }, { total: 10 }],
  ])('download figures %j', (p, out) => expect(downloadFigures(p)).toEqual(out));

  it('reports download progress only while the download runs', async () => {
    const seen: unknown[] = [];
    let finish: () => void = () => {};
    shell.commands['update_download'] = () => new Promise((r) => (finish = () => r({ version: '1.2.0', downloaded: true })));
    const p = downloadUpdate((x) => seen.push(x));
    await sleep(5);
    shell.fire('update_progress', { stage: 'downloading', got: 1, total: 4 });
    shell.fire('update_progress', { stage: 'backing_up' });
    finish();
    await p;
    shell.fire('update_progress', { stage: 'downloading', got: 2, total: 4 });
    expect(seen).toEqual([{ stage: 'downloading', got: 1, total: 4, ratio: 0.25 }]);
  });

  it('turns a backup failure into UpdateBackupFailed', async () => {
    shell.commands['update_install'] = () => Promise.reject('backup_failed:磁盘满了');
    const err = await installUpdate(() => {}, {}).catch((e) => e);
    expect(err).toBeInstanceOf(UpdateBackupFailed);
    expect(err.message).toBe('磁盘满了');
    expect(shell.calls.find((c) => c.command === 'update_install')!.args).toEqual({ skipBackup: false });
    shell.commands['update_install'] = () => Promise.reject('正在处理更新，请稍候');
    expect(await installUpdate(() => {}).catch((e) => e)).toBe('正在处理更新，请稍候');
  });

  it('the store mirrors only changes to the panel and offers install without backup', async () => {
    shell.commands['update_check'] = () => ({ available: true, version: '1.2.0', currentVersion: '0.2.3', downloaded: true });
    shell.commands['update_install'] = ({ skipBackup }: { skipBackup: boolean }) =>
      skipBackup ? new Promise(() => {}) : Promise.reject('backup_failed:没有空间');
    useUpdate.setState({ auto: false });
    await useUpdate.getState().check(true);
    expect(useUpdate.getState().phase).toBe('ready');
    await useUpdate.getState().install();
    expect(useUpdate.getState()).toMatchObject({ phase: 'backup_failed', message: '没有空间' });
    void useUpdate.getState().install(true);
    await sleep(5);
    expect(useUpdate.getState().phase).toBe('backing_up');
    const syncs = shell.calls.filter((c) => c.command === 'tray_sync_update').map((c) => c.args);
    expect(syncs[0]).toEqual({ version: null, stage: null, ratio: null, lang: 'zh' });
    expect(syncs).toContainEqual({ version: '1.2.0', stage: 'ready', ratio: 1, lang: 'zh' });
    // consecutive syncs always differ
    for (let i = 1; i < syncs.length; i++) expect(syncs[i]).not.toEqual(syncs[i - 1]);
  });

  it('a build without an update channel stays silent at start-up and explains itself when asked', async () => {
    const text = '这个版本没有配置更新渠道，不会自动更新；新版本请手动下载安装。';
    shell.commands['update_check'] = () => Promise.reject(`no_update_channel:${text}`);
    useUpdate.setState({ phase: 'idle', message: '' });
    await useUpdate.getState().check(false);
    expect(useUpdate.getState()).toMatchObject({ phase: 'idle', message: '' });
    await useUpdate.getState().check(true);
    expect(useUpdate.getState()).toMatchObject({ phase: 'unavailable', message: text });
    useUpdate.getState().closeDialog();
    expect(useUpdate.getState().phase).toBe('idle');
  });
});

describe('AppDataStore', () => {
  it('goes disconnected on core.exited and retry restarts then refreshes', async () => {
    wireAppData();
    core.on('noop', () => {}); // makes sure the client listens to core_event
    await sleep(5);
    shell.coreEvent('core.exited', { message: '' });
    expect(useAppData.getState()).toMatchObject({ connected: false, error: CORE_GONE });
    shell.commands['core_restart'] = () => Promise.reject('数据库不安全');
    await useAppData.getState().retry();
    expect(useAppData.getState()).toMatchObject({ connected: false, error: '数据库不安全' });
    shell.commands['core_restart'] = () => ({ error: null, pid: 1, uptime_ms: 0 });
    shell.core['system.status'] = () => ({ version: '0.2.3' });
    await useAppData.getState().retry();
    expect(useAppData.getState()).toMatchObject({ connected: true, error: null, status: { version: '0.2.3' } });
    const before = shell.calls.length;
    await useAppData.getState().retry();
    expect(shell.calls.length).toBe(before);
  });
});

describe('native menus', () => {
  it('numbers item ids per menu and level, pops up at a logical position', async () => {
    shell.commands['plugin:menu|new'] = () => ({ rid: 7 });
    const ran: string[] = [];
    await popupNativeMenu(
      [{ label: 'A', run: () => ran.push('a') }, null, { label: 'Sub', items: [{ label: 'B' }] }, { id: 'mine', label: 'C' }],
      { x: 10, y: 20 },
    );
    const spec = shell.calls.find((c) => c.command === 'plugin:menu|new')!.args.items;
    const ids = [spec[0].id, spec[1].separator, spec[2].id, spec[2].items[0].id, spec[3].id];
    expect(ids[0]).toMatch(/^ctx-\d+-0$/);
    expect(ids[1]).toBe(true);
    expect(ids[3]).toBe(`${ids[2]}-0`);
    expect(ids[4]).toBe('mine');
    expect(shell.calls.find((c) => c.command === 'popup_context_menu')!.args).toEqual({ rid: 7, at: { Logical: { x: 10, y: 20 } } });
    await waitFor(() => true);
    shell.fire('menu_event', { id: ids[0] });
    expect(ran).toEqual(['a']);
  });

  it('closes the menu and rethrows when the popup is refused', async () => {
    shell.commands['plugin:menu|new'] = () => ({ rid: 9 });
    shell.commands['popup_context_menu'] = () => Promise.reject('没有这个菜单');
    await expect(popupNativeMenu([{ label: 'x' }])).rejects.toBe('没有这个菜单');
    expect(shell.calls.some((c) => c.command === 'plugin:resources|close' && c.args.rid === 9)).toBe(true);
  });
});

describe('media URLs', () => {
  it('maps stored references to asset URLs of the data directory', () => {
    setAppDataDir('/home/u/.local/share/app.vorn/');
    expect(resolveMediaUrl('media:podcasts/ep-1.mp3')).toBe(assetUrl('/home/u/.local/share/app.vorn/media/podcasts/ep-1.mp3'));
    expect(assetUrl('/a b/c')).toBe('asset://localhost/%2Fa%20b%2Fc');
    expect(resolveMediaUrl('media:podcasts/../x.mp3', 'https://cdn.example/x.mp3')).toBe('https://cdn.example/x.mp3');
    expect(resolveMediaUrl('media:other/x.mp3')).toBeNull();
    expect(resolveMediaUrl('https://a.example/x.mp3')).toBe('https://a.example/x.mp3');
    expect(resolveImageUrl('asset:doc1/cover.png')).toBe(assetUrl('/home/u/.local/share/app.vorn/assets/doc1/cover.png'));
    expect(resolveImageUrl('asset:../../etc/passwd')).toBeNull();
    expect(resolveImageUrl('asset:a/b/c.png')).toBeNull();
    expect(resolveImageUrl('http://x.example/i.png')).toBe('http://x.example/i.png');
    expect(resolveImageUrl('file:///etc/passwd')).toBeNull();
  });
});

describe('analytics and speech settings', () => {
  it('counts nothing without consent', () => {
    localStorage.clear();
    setAnalyticsConsent(false);
    expect(track('word_lookup_used', { surface: 'tray' })).toBe(false);
    expect(readCounts()).toEqual({});
    setAnalyticsConsent(true);
    track('word_lookup_used', { surface: 'tray' });
    expect(readCounts()).toEqual({ 'word_lookup_used|surface=tray': 1 });
    setAnalyticsConsent(false);
  });

  it.each([
    [{}, { engine: 'system', voice: '', aiVoice: undefined, rate: 1 }],
    [{ 'tts.rate': 0 }, { rate: 1 }],
    [{ 'tts.rate': 'fast' }, { rate: 1 }],
    [{ 'tts.rate': 1.25, 'tts.engine': 'ai', 'tts.ai_voice': 'af_heart' }, { rate: 1.25, engine: 'ai', aiVoice: 'af_heart' }],
    [{ 'tts.ai_voice': '' }, { aiVoice: undefined }],
  ])('speech settings %j', (values, expected) => expect(speechSettingsFrom(values)).toMatchObject(expected));
});
