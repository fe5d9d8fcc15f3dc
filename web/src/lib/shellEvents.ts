import { isShell, listen } from './shell';

// Subscribes to a shell event; an unsubscribe before the subscription completes cancels it.
export function listenShellEvent(
  name: string,
  callback: (payload: any) => void,
  onReady?: () => void,
): () => void {
  if (!isShell()) return () => {};
  let cancelled = false;
  let unlisten: (() => void) | null = null;
  listen(name, (p) => {
    if (!cancelled) callback(p);
  })
    .then((u) => {
      if (cancelled) {
        u();
        return;
      }
      unlisten = u;
      onReady?.();
    })
    .catch(() => {});
  return () => {
    cancelled = true;
    if (unlisten) {
      unlisten();
      unlisten = null;
    }
  };
}
