import { readStorage, writeStorage } from './storage';

// Undo receipts of words added to the wordbook, kept in storage so that every page (the quick
// panel, the dictionary, the wordbook) can offer the Core's undo for as long as it lasts.
export const UNDO_KEY = 'vorn.wordbook.undo';
const KEEP = 50;

export interface AddReceipt {
  undo_id: string;
  expires_at: number;
  term_id: string;
  // the term as the add left it: a later change makes the Core refuse the undo
  updated_at: number;
}

function isReceipt(v: any): v is AddReceipt {
  return (
    !!v &&
    typeof v.undo_id === 'string' &&
    typeof v.term_id === 'string' &&
    Number.isFinite(v.expires_at) &&
    Number.isFinite(v.updated_at)
  );
}

// The receipts still live at `now`, newest first.
export function readReceipts(now = Date.now()): AddReceipt[] {
  const raw = readStorage(UNDO_KEY);
  if (!raw) return [];
  try {
    const v = JSON.parse(raw);
    return Array.isArray(v) ? v.filter(isReceipt).filter((r) => r.expires_at > now).slice(0, KEEP) : [];
  } catch {
    return [];
  }
}

// The receipt of a terms.add answer that created exactly one term, or none.
export function receiptOf(answer: any): AddReceipt | null {
  const created = Array.isArray(answer?.created) ? answer.created : [];
  const undo = answer?.undo;
  if (created.length !== 1 || typeof undo?.undo_id !== 'string') return null;
  const r = {
    undo_id: undo.undo_id,
    expires_at: Number(undo.expires_at),
    term_id: created[0]?.id,
    updated_at: Number(created[0]?.updated_at),
  };
  return isReceipt(r) ? r : null;
}

export function keepReceipt(r: AddReceipt, now = Date.now()): void {
  const list = [r, ...readReceipts(now).filter((o) => o.undo_id !== r.undo_id)].slice(0, KEEP);
  writeStorage(UNDO_KEY, JSON.stringify(list));
}

export function forgetReceipt(undoId: string, now = Date.now()): void {
  writeStorage(UNDO_KEY, JSON.stringify(readReceipts(now).filter((r) => r.undo_id !== undoId)));
}

// The receipt that can still take this term out: live, and the term unchanged since it was added.
export function receiptFor(
  receipts: AddReceipt[],
  term: { id: string; updated_at?: number },
): AddReceipt | undefined {
  return receipts.find((r) => r.term_id === term.id && r.updated_at === term.updated_at);
}
