import { readStorage, writeStorage } from './storage';

// Usage counts, kept only with the learner's consent (setting "analytics.consent", off by
// default). Nothing leaves the machine: there is no sender in this build.
export const CONSENT_KEY = 'analytics.consent';
const COUNTS_KEY = 'vorn.analytics.counts';

let consent = false;

export function setAnalyticsConsent(v: boolean): void {
  consent = v;
}

export function track(event: string, props: Record<string, string> = {}): boolean {
  if (!consent) return false;
  const key = [event, ...Object.entries(props).map(([k, v]) => `${k}=${v}`)].join('|');
  let counts: Record<string, number> = {};
  try {
    counts = JSON.parse(readStorage(COUNTS_KEY) ?? '{}') ?? {};
  } catch {
    counts = {};
  }
  counts[key] = (counts[key] ?? 0) + 1;
  writeStorage(COUNTS_KEY, JSON.stringify(counts));
  return true;
}

export function readCounts(): Record<string, number> {
  try {
    return JSON.parse(readStorage(COUNTS_KEY) ?? '{}') ?? {};
  } catch {
    return {};
  }
}
