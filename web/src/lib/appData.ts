import { create } from 'zustand';
import { core, toErrorInfo } from './core';
import { invoke, isShell } from './shell';

export const CORE_GONE = 'Core 断开了';

interface AppDataState {
  connected: boolean;
  error: string | null;
  status: Record<string, unknown> | null;
  due: number;
  // Counts the Core's comebacks after a loss; screens reload their data when it changes and keep
  // what the learner has typed.
  session: number;
  retry: () => Promise<void>;
  refresh: () => Promise<void>;
  refreshDue: () => Promise<void>;
}

export const useAppData = create<AppDataState>((set, get) => ({
  connected: true,
  error: null,
  status: null,
  due: 0,
  session: 0,

  async refresh() {
    try {
      const status = await core.call<Record<string, unknown>>('system.status', {});
      const back = !get().connected;
      set({ status, connected: true, error: null, session: get().session + (back ? 1 : 0) });
      void get().refreshDue();
    } catch (e) {
      set({ connected: false, error: toErrorInfo(e).message });
    }
  },

  async refreshDue() {
    try {
      const r = await core.call<{ counts?: { due?: number }; total?: number }>('terms.list', { view: 'due', limit: 1 });
      const due = typeof r?.counts?.due === 'number' ? r.counts.due : typeof r?.total === 'number' ? r.total : 0;
      set({ due });
    } catch {
      /* keeps the last count */
    }
  },

  async retry() {
    if (!isShell() || get().connected) return;
    try {
      await invoke('core_restart');
    } catch (e) {
      set({ connected: false, error: toErrorInfo(e).message });
      return;
    }
    await get().refresh();
  },
}));

let wired = false;

// Core exits and errors turn the page's state to disconnected.
export function wireAppData(): void {
  if (wired) return;
  wired = true;
  const lost = (d: any) => {
    const message = typeof d?.message === 'string' && d.message ? d.message : CORE_GONE;
    useAppData.setState({ connected: false, error: message });
  };
  core.on('core.exited', lost);
  core.on('core.error', lost);
  core.on('data.changed', (d) => {
    if (d?.table === 'terms' || d?.table === 'cards') void useAppData.getState().refreshDue();
  });
}
