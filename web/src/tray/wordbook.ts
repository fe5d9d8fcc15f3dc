import { core, toErrorInfo } from '../lib/core';
import { translate as t } from '../lib/i18n';
import { showToast } from '../lib/toast';
import { forgetReceipt, keepReceipt, receiptOf } from '../lib/undoReceipts';

const showError = (e: unknown) => showToast(toErrorInfo(e).message, { kind: 'err' });

// Takes an add back; the receipt goes either way, as the Core takes a write back once at most.
export async function undoAdd(undoId: string): Promise<boolean> {
  try {
    await core.call('system.undo', { undo_id: undoId });
    return true;
  } catch (e) {
    showError(e);
    return false;
  } finally {
    forgetReceipt(undoId);
  }
}

// Adds a word to the wordbook and says so, with an undo while the Core offers one; the wordbook
// page offers the same undo for the receipt's 10 minutes. Failures are shown, never thrown.
export async function addToWordbook(text: string, afterUndo?: () => void): Promise<boolean> {
  try {
    const ans = await core.call<{ created?: unknown[]; undo?: { undo_id: string } | null }>('terms.add', {
      entries: [{ text }],
    });
    const undoId = ans?.undo?.undo_id;
    const created = Array.isArray(ans?.created) ? ans.created : [];
    const receipt = receiptOf(ans);
    if (receipt) keepReceipt(receipt);
    showToast(t('已加入生词本：{w}', { w: text }), {
      action:
        undoId && created.length > 0
          ? {
              label: t('撤销'),
              run: async () => {
                await undoAdd(undoId);
                afterUndo?.();
              },
            }
          : undefined,
    });
    return true;
  } catch (e) {
    showError(e);
    return false;
  }
}

export async function markStage(text: string, status: number): Promise<boolean> {
  try {
    await core.call('terms.mark', { text, status });
    return true;
  } catch (e) {
    showError(e);
    return false;
  }
}
