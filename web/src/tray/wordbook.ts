import { core, toErrorInfo } from '../lib/core';
import { translate as t } from '../lib/i18n';
import { showToast } from '../lib/toast';

const showError = (e: unknown) => showToast(toErrorInfo(e).message, { kind: 'err' });

// Adds a word to the wordbook and says so, with an undo while the Core offers one. Failures are
// shown, never thrown.
export async function addToWordbook(text: string, afterUndo?: () => void): Promise<boolean> {
  try {
    const ans = await core.call<{ created?: unknown[]; undo?: { undo_id: string } | null }>('terms.add', {
      entries: [{ text }],
    });
    const undoId = ans?.undo?.undo_id;
    const created = Array.isArray(ans?.created) ? ans.created : [];
    const undo = async () => {
      try {
        await core.call('system.undo', { undo_id: undoId });
      } catch (e) {
        showError(e);
      }
      afterUndo?.();
    };
    showToast(t('已加入生词本：{w}', { w: text }), {
      action: undoId && created.length > 0 ? { label: t('撤销'), run: undo } : undefined,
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
