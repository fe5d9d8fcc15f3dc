import { translate as t } from '../lib/i18n';

export interface TileStats {
  due: number;
  todayMin: number;
  goal: number;
  streak: number;
}

// The review route: straight into a run when cards are due.
export const reviewRoute = (due: number): string => (due > 0 ? '/review?run=1' : '/review');

// How full today's bar is, in per cent of the goal (a goal of 0 counts as 1 minute).
export const goalPercent = (todayMin: number, goal: number): number => Math.min(100, (todayMin / Math.max(1, goal)) * 100);

export function Tiles({ stats, open }: { stats: TileStats; open: (route: string) => void }) {
  return (
    <div className="tiles">
      <button type="button" className="tile" data-testid="tile-due" onClick={() => open(reviewRoute(stats.due))}>
        <span className="tile-caption">{t('待复习')}</span>
        <span className={`tile-value${stats.due > 0 ? ' accent' : ''}`}>
          {stats.due} <small>{t('张', { n: stats.due })}</small>
        </span>
      </button>
      <button type="button" className="tile" data-testid="tile-today" onClick={() => open('/')}>
        <span className="tile-caption">{t('今日阅读')}</span>
        <span className="tile-value">
          {stats.todayMin}/{stats.goal} <small>{t('分')}</small>
        </span>
        <span className="bar">
          <span className="bar-fill" style={{ width: `${goalPercent(stats.todayMin, stats.goal)}%` }} />
        </span>
      </button>
      <button type="button" className="tile" data-testid="tile-streak" onClick={() => open('/stats')}>
        <span className="tile-caption">{t('连续学习')}</span>
        <span className={`tile-value${stats.streak > 0 ? ' warm' : ''}`}>
          {stats.streak} <small>{t('天', { n: stats.streak })}</small>
        </span>
      </button>
    </div>
  );
}
