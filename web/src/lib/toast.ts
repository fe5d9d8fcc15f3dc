import { create } from 'zustand';

export interface ToastAction {
  label: string;
  run: () => void | Promise<void>;
}

export interface Toast {
  id: number;
  text: string;
  kind?: 'err';
  action?: ToastAction;
}

interface ToastState {
  toasts: Toast[];
  dismiss: (id: number) => void;
}

const MAX_TOASTS = 3;
let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();

export const useToasts = create<ToastState>((set) => ({
  toasts: [],
  dismiss: (id) => {
    const timer = timers.get(id);
    if (timer) clearTimeout(timer);
    timers.delete(id);
    set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
  },
}));

export function showToast(text: string, opts: { kind?: 'err'; action?: ToastAction } = {}): number {
  const id = nextId++;
  const toast: Toast = { id, text, kind: opts.kind, action: opts.action };
  useToasts.setState((s) => {
    const kept = [...s.toasts, toast];
    for (const dropped of kept.slice(0, Math.max(0, kept.length - MAX_TOASTS))) {
      const timer = timers.get(dropped.id);
      if (timer) clearTimeout(timer);
      timers.delete(dropped.id);
    }
    return { toasts: kept.slice(-MAX_TOASTS) };
  });
  timers.set(
    id,
    setTimeout(() => useToasts.getState().dismiss(id), opts.action ? 6000 : 3000),
  );
  return id;
}
