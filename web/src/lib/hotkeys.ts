export interface HotkeyPreset {
  id: string;
  label: string;
}

export const hotkeyPresets: HotkeyPreset[] = [
  { id: 'off', label: '' },
  { id: 'alt+shift+d', label: '⌥⇧D' },
  { id: 'ctrl+alt+d', label: '⌃⌥D' },
  { id: 'ctrl+alt+t', label: '⌃⌥T' },
  { id: 'alt+space', label: '⌥Space' },
  { id: 'cmd+shift+l', label: '⌘⇧L' },
];

export const DEFAULT_HOTKEY = 'alt+shift+d';

export function hotkeyLabel(preset: string): string {
  return hotkeyPresets.find((p) => p.id === preset)?.label ?? '';
}
