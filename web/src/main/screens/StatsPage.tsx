import { useEffect, useState } from 'react';
import { core, toErrorInfo } from '../../lib/core';
import { translate as t } from '../../lib/i18n';
import { useAppData } from '../../lib/appData';
import { percentText } from '../../lib/text';

interface Summary {
  mastered?: number;
  minutes?: number;
  words?: number;
  study_days?: number;
  streak?: number;
  longest_streak?: number;
  reviews?: number;
  retention?: number;
}

// The retention figure, or "—" while there is no review to measure it by.
export function retentionText(summary: Summary): string {
  const reviews = typeof summary.reviews === 'number' ? summary.reviews : 0;
  if (reviews <= 0 || typeof summary.retention !== 'number' || !Number.isFinite(summary.retention)) return '—';
  return percentText(summary.retention);
}

export default function StatsPage() {
  const [range, setRange] = useState(30);
  const [summary, setSummary] = useState<Summary | null>(null);
  const [minutes, setMinutes] = useState<number[]>([]);
  const [dates, setDates] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const session = useAppData((s) => s.session);

  useEffect(() => {
    let live = true;
    Promise.all([
      core.call<Summary>('stats.summary', { range }),
      core.call<{ dates: string[]; series: { minutes?: number[] } }>('stats.series', { metrics: ['minutes'], days: range }),
    ])
      .then(([s, series]) => {
        if (!live) return;
        setSummary(s);
        setMinutes(Array.isArray(series?.series?.minutes) ? series.series.minutes : []);
        setDates(Array.isArray(series?.dates) ? series.dates : []);
        setError(null);
      })
      .catch((e) => live && setError(toErrorInfo(e).message));
    return () => {
      live = false;
    };
  }, [range, session]);

  const max = Math.max(1, ...minutes);
  const cards: Array<[string, string]> = summary
    ? [
        ['掌握', String(summary.mastered ?? 0)],
        ['阅读分钟', String(summary.minutes ?? 0)],
        ['学习天数', String(summary.study_days ?? 0)],
        ['连续学习', t('{n} 天', { n: summary.streak ?? 0 })],
        ['最长连续', t('{n} 天', { n: summary.longest_streak ?? 0 })],
        ['复习次数', String(summary.reviews ?? 0)],
        ['记忆保持率', retentionText(summary)],
      ]
    : [];

  return (
    <div className="screen stats" data-testid="screen-stats">
      <h1>{t('统计')}</h1>
      <div className="toolbar">
        {[30, 90, 180].map((r) => (
          <button key={r} type="button" className={`btn small${range === r ? ' primary' : ''}`} onClick={() => setRange(r)}>
            {t('{n} 天', { n: r })}
          </button>
        ))}
      </div>
      {error && <p className="hard">{error}</p>}
      <div className="stat-cards">
        {cards.map(([label, value]) => (
          <div key={label} className="stat-card" data-testid={`stat-${label}`}>
            <span className="muted small">{t(label)}</span>
            <b>{value}</b>
          </div>
        ))}
      </div>
      {minutes.length > 0 && (
        <section>
          <h3 className="section">{t('每日阅读分钟')}</h3>
          <div className="chart" role="img" aria-label={t('每日阅读分钟')}>
            {minutes.map((m, i) => (
              <span key={i} className="chart-bar" title={`${dates[i] ?? ''} ${m}`} style={{ height: `${(m / max) * 100}%` }} />
            ))}
          </div>
        </section>
      )}
    </div>
  );
}
