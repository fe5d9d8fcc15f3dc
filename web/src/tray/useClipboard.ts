import { useCallback, useRef, useState } from 'react';
import { clipboardSuggestion, clipValue, type ClipSuggestion } from '../lib/classify';
import { trayInvoke } from './trayShell';

// The chip for a clipboard text: its suggestion, unless that value was the last one dismissed.
export function clipChip(text: unknown, dismissed: string): ClipSuggestion | null {
  if (typeof text !== 'string' || !text) return null;
  const s = clipboardSuggestion(text);
  return !s || clipValue(s) === dismissed ? null : s;
}

// The clipboard suggestion of the panel; a dismissed value stays away until the page reloads.
export function useClipboard() {
  const [clip, setClip] = useState<ClipSuggestion | null>(null);
  const dismissed = useRef('');

  const read = useCallback(async () => {
    setClip(clipChip(await trayInvoke<unknown>('tray_read_clipboard'), dismissed.current));
  }, []);

  const dismiss = useCallback(() => {
    setClip((c) => {
      if (c) dismissed.current = clipValue(c);
      return null;
    });
  }, []);

  return { clip, read, dismiss };
}
