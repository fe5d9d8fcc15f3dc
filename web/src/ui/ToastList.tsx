import { X } from 'lucide-react';
import { translate } from '../lib/i18n';
import { useToasts } from '../lib/toast';

export function ToastList() {
  const toasts = useToasts((s) => s.toasts);
  const dismiss = useToasts((s) => s.dismiss);
  if (toasts.length === 0) return null;
  return (
    <div className="toast-list" data-testid="toasts" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`toast${t.kind === 'err' ? ' toast-err' : ''}`} data-testid="toast">
          <span className="toast-text">{t.text}</span>
          {t.action && (
            <button
              type="button"
              className="toast-action"
              data-testid="toast-action"
              onClick={() => {
                const action = t.action!;
                dismiss(t.id);
                void Promise.resolve()
                  .then(() => action.run())
                  .catch(() => {});
              }}
            >
              {t.action.label}
            </button>
          )}
          <button type="button" className="toast-close" aria-label={translate('关闭')} onClick={() => dismiss(t.id)}>
            <X size={12} />
          </button>
        </div>
      ))}
    </div>
  );
}
