// The desktop shell's page bridge. Every shell command, framework operation and shell event goes
// through here so the names live in one place.

export type Unlisten = () => void;

export interface VornBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): unknown;
  emitTo(label: string, event: string, payload?: unknown): unknown;
}

declare global {
  interface Window {
    __VORN__?: VornBridge;
  }
}

function bridge(): VornBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__VORN__;
}

export function isShell(): boolean {
  return !!bridge();
}

export const NOT_IN_SHELL = '不在桌面端里';

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NOT_IN_SHELL);
  return b.invoke(command, args ?? {}) as Promise<T>;
}

export async function listen(event: string, callback: (payload: unknown) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(event, callback);
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  const b = bridge();
  if (!b) return;
  await b.emit(event, payload);
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  const b = bridge();
  if (!b) return;
  await b.emitTo(label, event, payload);
}

// Framework and plugin operations, "plugin:<module>|<op>".
export const PluginOp = {
  appVersion: 'plugin:app|version', // {} -> the shell's version
  menuNew: 'plugin:menu|new', // {items: MenuItemSpec[]} -> {rid}
  menuSetAsAppMenu: 'plugin:menu|set_as_app_menu', // {rid}
  menuSetItem: 'plugin:menu|set_text', // {rid, id, label?, enabled?, checked?}
  resourceClose: 'plugin:resources|close', // {rid}
  windowHide: 'plugin:window|hide', // {}
  windowStartDragging: 'plugin:window|start_dragging', // {}
  windowSetTheme: 'plugin:window|set_theme', // {theme: "light" | "dark" | null}
  httpFetch: 'plugin:http|fetch', // {url, method, headers} -> {status, headers, body}
  openerOpenUrl: 'plugin:opener|open_url', // {url}
  pathAppDataDir: 'plugin:path|resolve_directory', // {directory: 'AppData'} -> text
} as const;

// The framework reports a click on any menu item as this event, payload {id}.
export const MENU_EVENT = 'menu_event';

// The framework reports files dropped on a window as this event, payload {paths}.
export const DRAG_DROP_EVENT = 'vorn://drag-drop';
