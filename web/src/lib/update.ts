import { create } from 'zustand';
import { lang, translate } from './i18n';
import { invoke, isShell, listen } from './shell';

export interface UpdateCheck {
  available: boolean;
  currentVersion?: string;
  version?: string;
  notes?: string | null;
  date?: string | null;
  downloaded?: boolean;
  installIssue?: string | null;
  platform?: string;
}

export interface UpdateProgress {
  stage: string;
  ratio?: number;
  got?: number;
  total?: number;
}

export class UpdateBackupFailed extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UpdateBackupFailed';
  }
}

export class NoUpdateChannel extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'NoUpdateChannel';
  }
}

export const UPDATE_PROGRESS = 'update_progress';
// A build without an update key answers every check with this prefix and a text to show as is.
const NO_UPDATE_CHANNEL = 'no_update_channel:';
export const DOWNLOAD_BASE = 'https://download.vorn.app/latest/';

export async function checkForUpdate(): Promise<UpdateCheck> {
  let a: Record<string, unknown>;
  try {
    a = (await invoke<Record<string, unknown>>('update_check')) ?? {};
  } catch (e) {
    if (typeof e === 'string' && e.startsWith(NO_UPDATE_CHANNEL)) throw new NoUpdateChannel(e.slice(NO_UPDATE_CHANNEL.length));
    throw e;
  }
  return {
    available: a.available === true,
    currentVersion: typeof a.currentVersion === 'string' ? a.currentVersion : undefined,
    version: typeof a.version === 'string' ? a.version : undefined,
    notes: typeof a.notes === 'string' ? a.notes : null,
    date: typeof a.date === 'string' ? a.date : null,
    downloaded: a.downloaded === true,
    installIssue: typeof a.installIssue === 'string' ? a.installIssue : null,
    platform: typeof a.platform === 'string' ? a.platform : undefined,
  };
}

// The download part of an update_progress payload: got, total (> 0) and their ratio in 0..1.
export function downloadFigures(p: Record<string, unknown>): Omit<UpdateProgress, 'stage'> {
  const out: Omit<UpdateProgress, 'stage'> = {};
  if (typeof p.got === 'number') out.got = p.got;
  if (typeof p.total === 'number' && p.total > 0) out.total = p.total;
  if (out.got !== undefined && out.total !== undefined) out.ratio = Math.min(1, Math.max(0, out.got / out.total));
  return out;
}

async function withProgress<T>(run: () => Promise<T>, onEvent: (p: Record<string, unknown>) => void): Promise<T> {
  const unlisten = await listen(UPDATE_PROGRESS, (p) => {
    if (p && typeof p === 'object') onEvent(p as Record<string, unknown>);
  });
  try {
    return await run();
  } finally {
    unlisten();
  }
}

export function downloadUpdate(onProgress: (p: UpdateProgress) => void): Promise<unknown> {
  return withProgress(
    () => invoke('update_download'),
    (p) => {
      if (p.stage === 'downloading') onProgress({ stage: 'downloading', ...downloadFigures(p) });
    },
  );
}

export async function installUpdate(
  onProgress: (p: UpdateProgress) => void,
  opts: { skipBackup?: boolean } = {},
): Promise<void> {
  try {
    await withProgress(
      () => invoke('update_install', { skipBackup: !!opts.skipBackup }),
      (p) => {
        if (typeof p.stage !== 'string') return;
        if (p.stage === 'downloading') onProgress({ stage: 'downloading', ...downloadFigures(p) });
        else onProgress({ stage: p.stage });
      },
    );
  } catch (e) {
    if (typeof e === 'string' && e.startsWith('backup_failed:')) throw new UpdateBackupFailed(e.slice(14));
    throw e;
  }
}

// Why the running copy cannot be replaced where it is, as the check reports it, in the learner's words.
export function installIssueText(issue: string): string {
  switch (issue) {
    case 'not_writable':
      return translate('你没有权限写入 Vorn 的安装目录，无法直接替换：请下载安装包，安装到你有写权限的位置（例如 ~/.local）。');
    case 'not_installed':
      return translate('这份 Vorn 不是从安装目录里的 bin/vorn 启动的，无法直接替换：请下载安装包手动安装。');
    case 'mounted_volume':
      return translate('Vorn 的安装位置是只读的，无法直接替换：请下载安装包，安装到你有写权限的位置。');
    default:
      return translate('当前位置无法直接替换，请下载安装包手动安装。');
  }
}

export async function installerUrl(): Promise<string | null> {
  if (!isShell()) return null;
  const asset = await invoke<string>('update_installer_asset');
  return DOWNLOAD_BASE + asset;
}

export type UpdatePhase =
  | 'idle'
  | 'checking'
  | 'latest'
  | 'available'
  | 'downloading'
  | 'ready'
  | 'backing_up'
  | 'installing'
  | 'backup_failed'
  | 'unavailable'
  | 'error';

export interface TraySync {
  version: string | null;
  stage: 'available' | 'downloading' | 'ready' | null;
  ratio: number | null;
  lang: string;
}

// What the panel mirrors of a phase: the download ratio in steps of 0.05, 1 when ready.
export function traySyncFor(phase: UpdatePhase, version: string | null, ratio: number | null, l: string): TraySync {
  const stage = phase === 'available' || phase === 'downloading' || phase === 'ready' ? phase : null;
  return {
    version: stage ? version : null,
    stage,
    ratio:
      stage === 'downloading' && typeof ratio === 'number'
        ? Math.round(ratio * 20) / 20
        : stage === 'ready'
          ? 1
          : null,
    lang: l,
  };
}

interface UpdateState {
  phase: UpdatePhase;
  info: UpdateCheck | null;
  ratio: number | null;
  message: string;
  dialogOpen: boolean;
  auto: boolean;
  // Set when the shell found its Core of another version: an update cut short.
  mismatch: string;
  check: (manual: boolean) => Promise<void>;
  download: () => Promise<void>;
  install: (skipBackup?: boolean) => Promise<void>;
  openDialog: () => void;
  closeDialog: () => void;
  reportMismatch: (shell: string, core: string) => void;
}

let lastSync = '';

function mirrorToTray(s: { phase: UpdatePhase; info: UpdateCheck | null; ratio: number | null }): void {
  if (!isShell()) return;
  const sync = traySyncFor(s.phase, s.info?.version ?? null, s.ratio, lang());
  const key = JSON.stringify(sync);
  if (key === lastSync) return;
  lastSync = key;
  invoke('tray_sync_update', { ...sync }).catch(() => {});
}

export const useUpdate = create<UpdateState>((set, get) => ({
  phase: 'idle',
  info: null,
  ratio: null,
  message: '',
  dialogOpen: false,
  auto: true,
  mismatch: '',

  async check(manual) {
    const phase = get().phase;
    if (['checking', 'downloading', 'backing_up', 'installing'].includes(phase)) return;
    set({ phase: 'checking', message: '' });
    try {
      const info = await checkForUpdate();
      if (!info.available) {
        set({ info, phase: manual ? 'latest' : 'idle' });
        return;
      }
      set({ info, phase: info.downloaded ? 'ready' : 'available', ratio: info.downloaded ? 1 : null });
      if (get().auto && !info.downloaded && !info.installIssue) void get().download();
    } catch (e) {
      if (e instanceof NoUpdateChannel) set({ phase: manual ? 'unavailable' : 'idle', message: manual ? e.message : '' });
      else set({ phase: manual ? 'error' : 'idle', message: manual ? translate('更新失败：{v0}', { v0: String(e) }) : '' });
    }
  },

  async download() {
    set({ phase: 'downloading', ratio: null });
    try {
      await downloadUpdate((p) => {
        if (typeof p.ratio === 'number') set({ ratio: p.ratio });
      });
      set({ phase: 'ready', ratio: 1 });
    } catch (e) {
      set({ phase: 'error', message: translate('更新失败：{v0}', { v0: errorText(e) }) });
    }
  },

  async install(skipBackup = false) {
    const from = get().phase;
    set({ phase: from === 'ready' || from === 'backup_failed' ? 'backing_up' : 'downloading', message: '' });
    try {
      await installUpdate(
        (p) => {
          if (p.stage === 'downloading') set({ phase: 'downloading', ratio: p.ratio ?? get().ratio });
          else if (p.stage === 'backing_up' || p.stage === 'installing') set({ phase: p.stage });
        },
        { skipBackup },
      );
    } catch (e) {
      if (e instanceof UpdateBackupFailed) set({ phase: 'backup_failed', message: e.message });
      else set({ phase: 'error', message: translate('更新失败：{v0}', { v0: errorText(e) }) });
    }
  },

  openDialog() {
    set({ dialogOpen: true });
    const { phase } = get();
    const known = ['available', 'downloading', 'ready', 'backup_failed', 'backing_up', 'installing'].includes(phase);
    if (!known) void get().check(true);
  },

  reportMismatch(shell, core) {
    set({
      mismatch: translate('Vorn 的界面是 {v0}，Core 是 {v1}：上次更新没有装完。请重新安装更新，或下载安装包重新安装 Vorn。', {
        v0: shell,
        v1: core,
      }),
    });
    get().openDialog();
  },

  closeDialog() {
    set({ dialogOpen: false });
    if (['latest', 'error', 'unavailable'].includes(get().phase)) set({ phase: 'idle' });
  },
}));

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

useUpdate.subscribe((s) => mirrorToTray(s));
