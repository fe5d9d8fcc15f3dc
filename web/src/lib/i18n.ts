import { en } from './en';
import { readStorage } from './storage';

export type Lang = 'zh' | 'en';
export const LANG_KEY = 'vorn.lang';

function readLang(): Lang {
  return readStorage(LANG_KEY) === 'en' ? 'en' : 'zh';
}

// Read once at page load; a change reloads the page.
let current: Lang = readLang();

export function lang(): Lang {
  return current;
}

// For tests.
export function setLangForTest(l: Lang): void {
  current = l;
}

export function fill(text: string, values?: Record<string, string | number>): string {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

// English texts with a count {n} may have a singular form under the source text followed by "#one".
export function translate(source: string, values?: Record<string, string | number>): string {
  const singular = values?.n === 1 ? en[`${source}#one`] : undefined;
  const text = current === 'en' ? (singular ?? en[source] ?? source) : source;
  return fill(text, values);
}

export const t = translate;
