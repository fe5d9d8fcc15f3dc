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

// "2026-12-05" as "12/5"; anything else as it came.
export function shortDate(date: string): string {
  const m = /^\d{4}-(\d{2})-(\d{2})$/.exec(date);
  return m ? `${Number(m[1])}/${Number(m[2])}` : date;
}

// Up to `most` dates under the chart, first and last included, evenly spread; `at` is the bar's index.
export function chartTicks(dates: string[], most = 5): Array<{ at: number; label: string }> {
  const n = dates.length;
  if (n === 0) return [];
  const count = Math.min(n, Math.max(2, most));
  const picked = new Set<number>();
  for (let k = 0; k < count; k++) picked.add(count === 1 ? 0 : Math.round((k * (n - 1)) / (count - 1)));
  return [...picked].map((at) => ({ at, label: shortDate(dates[at]) }));
}

// A bar's height in per cent of the highest day; a day without reading has no bar at all.
export function barHeight(minutes: number, max: number): number {
  if (!(minutes > 0) || !(max > 0)) return 0;
  return Math.min(100, (minutes / max) * 100);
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
              <span key={i} className="chart-slot" title={`${dates[i] ?? ''} ${m}`}>
                {barHeight(m, max) > 0 && <span className="chart-bar" style={{ height: `${barHeight(m, max)}%` }} />}
              </span>
            ))}
          </div>
          <div className="chart-axis" data-testid="chart-axis">
            {chartTicks(dates.slice(0, minutes.length)).map(({ at, label }) => (
              <span key={at} style={{ left: `${((at + 0.5) / minutes.length) * 100}%` }}>
                {label}
              </span>
            ))}
          </div>
        </section>
      )}
    </div>
  );
}
