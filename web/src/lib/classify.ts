export type InputKind =
  | { kind: 'empty' }
  | { kind: 'url'; url: string; host: string }
  | { kind: 'passage'; text: string }
  | { kind: 'dict'; text: string }
  | { kind: 'ask'; text: string };

export type ClipSuggestion = { kind: 'url'; url: string; host: string } | { kind: 'word'; text: string };

const URL_PATTERN = /^https?:\/\/\S+$/i;
const WORD = "[A-Za-z][A-Za-z0-9'’.\\-]*";
const EN_WORDS = new RegExp(`^${WORD}(?:\\s+${WORD}){0,3}$`);
const CJK_WORD = /^[\u3400-\u9fff]{1,12}$/;
const LINE_BREAK = /[\r\n\u2028\u2029]/;

function parseHttpUrl(trimmed: string): { url: string; host: string } | null {
  if (!URL_PATTERN.test(trimmed)) return null;
  try {
    const u = new URL(trimmed);
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return null;
    return { url: u.href, host: u.host };
  } catch {
    return null;
  }
}

function charCount(s: string): number {
  return Array.from(s).length;
}

export function classifyPaste(text: string): 'url' | 'text' | 'ask' {
  const trimmed = text.trim();
  if (URL_PATTERN.test(trimmed)) return 'url';
  if (charCount(trimmed) > 160) {
    const visible = trimmed.replace(/\s+/g, '');
    const latin = (visible.match(/[A-Za-z]/g) ?? []).length;
    if (visible.length > 0 && latin / charCount(visible) > 0.6) return 'text';
  }
  return 'ask';
}

function isDictQuery(trimmed: string): boolean {
  if (LINE_BREAK.test(trimmed) || charCount(trimmed) > 48) return false;
  return EN_WORDS.test(trimmed) || CJK_WORD.test(trimmed);
}

export function classifyInput(text: string): InputKind {
  const trimmed = text.trim();
  if (!trimmed) return { kind: 'empty' };
  const url = parseHttpUrl(trimmed);
  if (url) return { kind: 'url', ...url };
  if (classifyPaste(trimmed) === 'text') return { kind: 'passage', text: trimmed };
  if (isDictQuery(trimmed)) return { kind: 'dict', text: trimmed };
  return { kind: 'ask', text: trimmed };
}

export function clipboardSuggestion(text: string | null | undefined): ClipSuggestion | null {
  const trimmed = (text ?? '').trim();
  if (!trimmed || LINE_BREAK.test(trimmed)) return null;
  const url = parseHttpUrl(trimmed);
  if (url) return { kind: 'url', ...url };
  if (charCount(trimmed) > 40 || !EN_WORDS.test(trimmed)) return null;
  if (/^[A-Z0-9_.\-\s]+$/.test(trimmed)) return null;
  const words = trimmed.split(/\s+/);
  if (words.some((w) => /\d/.test(w) || charCount(w) > 28)) return null;
  return { kind: 'word', text: trimmed };
}

// A path on this computer or a file: address, on one line: the Core cannot read the file from it,
// so it must not be imported as the text of an article.
export function isLocalFileReference(text: string): boolean {
  const trimmed = text.trim();
  if (!trimmed || LINE_BREAK.test(trimmed) || trimmed.length > 4096) return false;
  return /^file:/i.test(trimmed) || /^(?:~|\.{1,2})?\/(?!\/)/.test(trimmed);
}

export function clipValue(s: ClipSuggestion): string {
  return s.kind === 'url' ? s.url : s.text;
}
