import { create } from 'zustand';
import { readStorage, writeStorage } from './storage';

export type Theme = 'auto' | 'light' | 'dark';
export const THEME_KEY = 'vorn-theme';

function readTheme(): Theme {
  const v = readStorage(THEME_KEY);
  return v === 'light' || v === 'dark' ? v : 'auto';
}

export function applyThemeAttr(theme: Theme): void {
  if (theme === 'light' || theme === 'dark') document.documentElement.dataset.theme = theme;
  else delete document.documentElement.dataset.theme;
}

export const useTheme = create<{ theme: Theme; setTheme: (t: Theme) => void }>((set) => ({
  theme: readTheme(),
  setTheme: (theme) => {
    writeStorage(THEME_KEY, theme);
    applyThemeAttr(theme);
    set({ theme });
  },
}));
