import { invoke, isShell, listen } from './shell';

export class RpcError extends Error {
  code: string;
  rpcCode?: number;
  detail?: unknown;
  constructor(message: string, code: string, rpcCode?: number, detail?: unknown) {
    super(message);
    this.name = 'RpcError';
    this.code = code;
    this.rpcCode = rpcCode;
    this.detail = detail;
  }
}

export interface ErrorInfo {
  message: string;
  code: string;
}

export function toErrorInfo(e: unknown): ErrorInfo {
  if (e instanceof RpcError) return { message: e.message, code: e.code };
  if (e instanceof Error) return { message: e.message, code: 'internal' };
  if (typeof e === 'string') return { message: e, code: 'internal' };
  let message: string;
  try {
    message = e === undefined ? 'undefined' : typeof e === 'object' && e !== null ? JSON.stringify(e) : String(e);
  } catch {
    message = String(e);
  }
  return { message, code: 'internal' };
}

interface RpcAnswer {
  result?: unknown;
  error?: { message?: string; code?: number; data?: { code?: string; detail?: unknown } } | null;
}

type CoreListener = (data: any) => void;

export const CORE_EVENT = 'core_event';

// The pages' one Core client: calls go through the shell command core_call; Core events arrive
// as the shell event core_event {event, data}.
export class CoreClient {
  private listeners = new Map<string, Set<CoreListener>>();
  private subscribed: Promise<void> | null = null;

  async call<T = any>(method: string, params?: unknown): Promise<T> {
    const answer = (await invoke<RpcAnswer>('core_call', { method, params: params ?? {} })) ?? {};
    if (answer.error) {
      const err = answer.error;
      throw new RpcError(String(err.message ?? ''), err.data?.code ?? 'internal', err.code, err.data?.detail);
    }
    return answer.result as T;
  }

  on(event: string, callback: CoreListener): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(callback);
    this.ensureSubscribed();
    return () => {
      this.listeners.get(event)?.delete(callback);
    };
  }

  // Hands one core_event payload to the listeners (also used by tests).
  dispatch(payload: unknown): void {
    if (!payload || typeof payload !== 'object') return;
    const { event, data } = payload as { event?: unknown; data?: unknown };
    if (typeof event !== 'string') return;
    for (const cb of [...(this.listeners.get(event) ?? [])]) {
      try {
        cb(data);
      } catch (e) {
        console.error(e);
      }
    }
  }

  private ensureSubscribed(): void {
    if (this.subscribed || !isShell()) return;
    this.subscribed = listen(CORE_EVENT, (p) => this.dispatch(p)).then(() => undefined);
  }
}

export const core = new CoreClient();
