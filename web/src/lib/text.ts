export interface Gloss {
  tag?: string;
  text: string;
}

const POS_TAG = /^([A-Za-z]{1,6}\.)\s*(.*)$/;
const BRACKET_TAG = /^\[([^\]]*)\]\s*(.*)$/;

export function parseGlosses(text: string | null | undefined): Gloss[] {
  const out: Gloss[] = [];
  for (const raw of (text ?? '').split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) continue;
    const m = POS_TAG.exec(line) ?? BRACKET_TAG.exec(line);
    if (m) out.push({ tag: m[1], text: m[2] });
    else out.push({ text: line });
  }
  return out;
}

export function percentText(fraction: number): string {
  return `${Math.round(fraction * 100)}%`;
}

export function isImeComposing(e: { isComposing?: boolean; keyCode?: number; nativeEvent?: { isComposing?: boolean } }): boolean {
  return !!(e.isComposing || e.nativeEvent?.isComposing || e.keyCode === 229);
}
