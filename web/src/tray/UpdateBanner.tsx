import { ArrowUpCircle, RotateCw, X } from 'lucide-react';
import { translate as t } from '../lib/i18n';
import type { TrayUpdateState } from './types';

const BANNER_STAGES = ['ready', 'available', 'downloading'];

export interface Banner {
  key: string;
  text: string;
  ready: boolean;
}

// The update banner for a state, unless there is none to show or this one was dismissed.
export function updateBanner(update: TrayUpdateState | null, dismissed: string): Banner | null {
  if (!update?.version || !update.stage || !BANNER_STAGES.includes(update.stage)) return null;
  const key = `${update.version}:${update.stage}`;
  if (key === dismissed) return null;
  const v0 = update.version;
  let text: string;
  if (update.stage === 'ready') text = t('Vorn {v0} 已就绪，可重启更新', { v0 });
  else if (update.stage === 'available') text = t('发现新版本 Vorn {v0}', { v0 });
  else if (typeof update.ratio === 'number') text = t('正在下载 Vorn {v0}（{v1}%）', { v0, v1: Math.round(update.ratio * 100) });
  else text = t('正在下载 Vorn {v0}…', { v0 });
  return { key, text, ready: update.stage === 'ready' };
}

export function UpdateBanner({ banner, open, dismiss }: { banner: Banner; open: () => void; dismiss: () => void }) {
  return (
    <div className={`update-banner${banner.ready ? ' ready' : ''}`} data-testid="update-banner">
      {banner.ready ? <RotateCw size={16} /> : <ArrowUpCircle size={16} />}
      <span className="grow">{banner.text}</span>
      <button type="button" className={`btn small${banner.ready ? ' primary' : ''}`} onClick={open}>
        {banner.ready ? t('重启更新') : t('查看')}
      </button>
      <button type="button" className="icon-btn" aria-label={t('忽略更新提示')} onClick={dismiss}>
        <X size={14} />
      </button>
    </div>
  );
}
