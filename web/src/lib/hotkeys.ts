export interface HotkeyPreset {
  id: string;
  label: string;
}

// Labels in the form Linux desktops write shortcuts; the key grab maps cmd to Super.
export const hotkeyPresets: HotkeyPreset[] = [
  { id: 'off', label: '' },
  { id: 'alt+shift+d', label: 'Alt+Shift+D' },
  { id: 'ctrl+alt+d', label: 'Ctrl+Alt+D' },
  { id: 'ctrl+alt+t', label: 'Ctrl+Alt+T' },
  { id: 'alt+space', label: 'Alt+Space' },
  { id: 'cmd+shift+l', label: 'Super+Shift+L' },
];

export const DEFAULT_HOTKEY = 'alt+shift+d';

export function hotkeyLabel(preset: string): string {
  return hotkeyPresets.find((p) => p.id === preset)?.label ?? '';
}
