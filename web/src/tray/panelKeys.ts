import type { InputKind } from '../lib/classify';
import { isImeComposing } from '../lib/text';

export type PanelKeyAction =
  | { type: 'clear' }
  | { type: 'hide' }
  | { type: 'add' }
  | { type: 'ask'; text: string }
  | { type: 'move'; delta: 1 | -1 }
  | { type: 'look' }
  | { type: 'import' }
  | { type: 'ignore' };

export interface PanelKeyEvent {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  isComposing?: boolean;
  keyCode?: number;
}

export interface PanelKeyState {
  query: string;
  kind: InputKind;
  // Whether the key went to the input itself; elsewhere Enter and the arrows keep their own meaning.
  inInput: boolean;
  hasSuggestions: boolean;
}

// Ctrl+S (Command+S): add the word shown to the wordbook, in the panel and on the dictionary page.
export function isAddKey(e: PanelKeyEvent): boolean {
  return !!(e.metaKey || e.ctrlKey) && (e.key === 's' || e.key === 'S');
}

// The panel's keyboard rules, wherever the focus is inside the panel. null: the key is not the
// panel's, and keeps its default action; any other answer prevents the default.
export function panelKeyAction(e: PanelKeyEvent, s: PanelKeyState): PanelKeyAction | null {
  if (isImeComposing(e)) return null;
  const mod = !!(e.metaKey || e.ctrlKey);
  if (e.key === 'Escape') return s.query ? { type: 'clear' } : { type: 'hide' };
  if (isAddKey(e)) return s.kind.kind === 'dict' ? { type: 'add' } : { type: 'ignore' };
  if (mod && e.key === 'Enter') return s.query.trim() ? { type: 'ask', text: s.query.trim() } : null;
  if (!s.inInput) return null;
  if (s.kind.kind === 'dict') {
    if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && s.hasSuggestions) {
      return { type: 'move', delta: e.key === 'ArrowDown' ? 1 : -1 };
    }
    return e.key === 'Enter' ? { type: 'look' } : null;
  }
  if (e.key !== 'Enter') return null;
  if (s.kind.kind === 'url' || s.kind.kind === 'passage') return { type: 'import' };
  if (s.kind.kind === 'ask') return { type: 'ask', text: s.kind.text };
  return null;
}

// The longest text the panel's input takes. WebKit cuts a longer paste at its own limit without a
// word, and a passage that long is a book, not something to read in the panel.
export const PANEL_TEXT_LIMIT = 100_000;

// Whether the panel refuses a text of this many characters.
export const refusesLength = (length: number): boolean => length > PANEL_TEXT_LIMIT;
