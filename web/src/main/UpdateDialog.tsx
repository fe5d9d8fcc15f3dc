import * as Dialog from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import { translate as t } from '../lib/i18n';
import { invoke, PluginOp } from '../lib/shell';
import { installerUrl, installIssueText, useUpdate } from '../lib/update';
import { percentText } from '../lib/text';

export function UpdateDialog() {
  const s = useUpdate();
  const version = s.info?.version ?? '';
  const manualDownload = async () => {
    try {
      const url = await installerUrl();
      if (url) await invoke(PluginOp.openerOpenUrl, { url });
    } catch {
      /* nothing to open */
    }
  };
  return (
    <Dialog.Root open={s.dialogOpen} onOpenChange={(o) => (o ? s.openDialog() : s.closeDialog())}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" data-testid="update-dialog" aria-describedby={undefined}>
          <Dialog.Title className="dialog-title">{t('软件更新')}</Dialog.Title>
          <Dialog.Close className="icon-btn dialog-close" aria-label={t('关闭')}>
            <X size={16} />
          </Dialog.Close>
          <div className="dialog-body" data-testid="update-phase" data-phase={s.phase}>
            {s.mismatch && (
              <p className="hard" data-testid="update-mismatch">
                {s.mismatch}
              </p>
            )}
            {s.phase === 'checking' && <p>{t('正在检查更新…')}</p>}
            {(s.phase === 'idle' || s.phase === 'latest') && (
              <p>{t('已是最新版本 {v0}', { v0: s.info?.currentVersion ?? '' })}</p>
            )}
            {s.phase === 'available' && (
              <>
                <p>{t('发现新版本 Vorn {v0}', { v0: version })}</p>
                {s.info?.installIssue && (
                  <p className="hard" data-testid="update-install-issue">
                    {installIssueText(s.info.installIssue)}
                  </p>
                )}
              </>
            )}
            {s.phase === 'downloading' && (
              <>
                <p>
                  {typeof s.ratio === 'number'
                    ? t('正在下载 Vorn {v0}（{v1}%）', { v0: version, v1: Math.round(s.ratio * 100) })
                    : t('正在下载 Vorn {v0}…', { v0: version })}
                </p>
                <span className="bar">
                  <span className="bar-fill" style={{ width: s.ratio !== null ? percentText(s.ratio) : '0%' }} />
                </span>
              </>
            )}
            {s.phase === 'ready' && <p>{t('Vorn {v0} 已就绪，可重启更新', { v0: version })}</p>}
            {s.phase === 'backing_up' && <p>{t('正在备份数据…')}</p>}
            {s.phase === 'installing' && <p>{t('正在安装，马上重启…')}</p>}
            {s.phase === 'backup_failed' && (
              <>
                <p className="hard">{t('备份失败：{v0}', { v0: s.message })}</p>
                <p>{t('可以不备份直接安装，但出问题时无法恢复数据。')}</p>
              </>
            )}
            {s.phase === 'error' && <p className="hard">{s.message}</p>}
            {s.phase === 'unavailable' && <p>{s.message}</p>}
            {s.info?.notes && ['available', 'downloading', 'ready'].includes(s.phase) && (
              <pre className="notes">{s.info.notes}</pre>
            )}
          </div>
          <div className="actions">
            {s.phase === 'available' && !s.info?.installIssue && (
              <button type="button" className="btn primary" onClick={() => void s.install()}>
                {t('下载并安装')}
              </button>
            )}
            {s.phase === 'ready' && !s.info?.installIssue && (
              <button type="button" className="btn primary" onClick={() => void s.install()}>
                {t('重启更新')}
              </button>
            )}
            {s.phase === 'backup_failed' && (
              <button type="button" className="btn danger" onClick={() => void s.install(true)}>
                {t('不备份直接安装')}
              </button>
            )}
            {(s.phase === 'error' || s.phase === 'unavailable' || s.info?.installIssue) && (
              <button type="button" className="btn" onClick={() => void manualDownload()}>
                {t('下载安装包')}
              </button>
            )}
            {(s.phase === 'idle' || s.phase === 'latest' || s.phase === 'error') && (
              <button type="button" className="btn" onClick={() => void s.check(true)}>
                {t('检查更新')}
              </button>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
