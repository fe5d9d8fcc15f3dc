import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { en } from './en';

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [p] : [];
  });
}

// Literal texts handed to the catalogue: t('…'), translate('…'), and the label tables.
function catalogueTexts(): Set<string> {
  const out = new Set<string>();
  const root = join(import.meta.dirname, '..');
  for (const file of sources(root)) {
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/\b(?:t|translate)\(\s*'((?:[^'\\]|\\.)*)'/g)) out.add(m[1].replace(/\\n/g, '\n'));
    for (const m of text.matchAll(/\blabel: '((?:[^'\\]|\\.)*)'/g)) out.add(m[1]);
  }
  return out;
}

describe('English catalogue', () => {
  it('has an entry for every Chinese text the pages translate', () => {
    const missing = [...catalogueTexts()].filter((s) => /[\u3400-\u9fff]/.test(s) && !(s in en));
    expect(missing).toEqual([]);
  });

  it('keeps the placeholders of each entry', () => {
    for (const [zh, english] of Object.entries(en)) {
      const names = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
      expect(names(english), zh).toEqual(names(zh));
    }
  });
});
