// A scripted stand-in for the shell's page bridge: shell commands and Core methods answer from
// handlers, events can be fired at the page, and every call is recorded.
type Handler = (args: any) => unknown;

export interface FakeShell {
  calls: Array<{ command: string; args: any }>;
  core: Record<string, Handler>;
  commands: Record<string, Handler>;
  fire(event: string, payload: unknown): void;
  coreEvent(event: string, data: unknown): void;
  coreCalls(method: string): any[];
  reset(): void;
}

export function installFakeShell(): FakeShell {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const shell: FakeShell = {
    calls: [],
    core: {},
    commands: {},
    fire(event, payload) {
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
    },
    coreEvent(event, data) {
      shell.fire('core_event', { event, data });
    },
    coreCalls(method) {
      return shell.calls.filter((c) => c.command === 'core_call' && c.args.method === method).map((c) => c.args.params);
    },
    reset() {
      shell.calls.length = 0;
      shell.core = {};
      shell.commands = {};
    },
  };
  window.__VORN__ = {
    async invoke(command, args: any) {
      shell.calls.push({ command, args });
      if (command === 'core_call' && !shell.commands.core_call) {
        const h = shell.core[args.method];
        if (!h) return { error: { message: `没有这个方法：${args.method}`, code: -32001, data: { code: 'not_found' } } };
        try {
          return { result: await h(args.params) };
        } catch (e) {
          return { error: { message: String((e as Error).message ?? e), code: -32000, data: { code: 'conflict' } } };
        }
      }
      const h = shell.commands[command];
      if (h) return h(args);
      if (command === 'tray_read_clipboard') return null;
      if (command === 'tray_get_update') return { version: null, stage: null, ratio: null };
      return { ok: true };
    },
    async listen(event, cb) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(cb);
      return () => set!.delete(cb);
    },
    emit(event, payload) {
      shell.calls.push({ command: `emit:${event}`, args: payload });
    },
    emitTo(label, event, payload) {
      shell.calls.push({ command: `emitTo:${label}:${event}`, args: payload });
    },
  };
  return shell;
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function waitFor<T>(probe: () => T | null | undefined | false, timeoutMs = 10_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = probe();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting');
    await sleep(10);
  }
}

export function typeInto(el: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value')!.set!;
  setter.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
}

export function key(el: HTMLElement, k: string, init: KeyboardEventInit = {}): void {
  el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
}
