import { emitTo, invoke, isShell } from '../lib/shell';

// Shell commands of the panel: the answer, or nothing outside the shell or on failure.
export async function trayInvoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T | undefined> {
  if (!isShell()) return undefined;
  try {
    return await invoke<T>(name, args);
  } catch {
    return undefined;
  }
}

export function sendLookupUsed(): void {
  if (!isShell()) return;
  emitTo('main', 'tray_lookup_used').catch(() => {});
}
