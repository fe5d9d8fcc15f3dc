export interface DictEntry {
  word: string;
  phonetic?: string | null;
  translation?: string | null;
  collins?: number | null;
  oxford?: boolean | number | null;
  exam?: string[] | null;
  inflections?: Array<{ type: string; form: string }> | null;
  base?: string | null;
}

export interface TermView {
  id: string;
  text: string;
  display?: string | null;
  ipa?: string | null;
  meaning?: string | null;
  status: number;
}

export interface Atlas {
  cefr?: string | null;
  tip?: string | null;
  examples?: Array<{ en: string; zh?: string | null }> | null;
  collocations?: Array<{ en: string; zh?: string | null }> | null;
  synonyms?: string[] | null;
}

export interface EntryAnswer {
  available?: boolean;
  entry?: DictEntry | null;
  term?: TermView | null;
  lemma?: string;
  via?: string | null;
  in_wordbook?: boolean;
  readings?: Array<{ document_id: string; title: string; snippet: string }>;
  similar?: Array<{ word: string; gloss?: string }>;
  extras?: { atlas?: Atlas | null } | null;
}

export interface SuggestAnswer {
  available: boolean;
  mode: string;
  items: Array<{ word: string; gloss?: string }>;
}

export interface TrayUpdateState {
  version: string | null;
  stage: string | null;
  ratio: number | null;
}

// Whether the word is in the wordbook or mastered: then the stage picker replaces the add button.
export function isTracked(data: EntryAnswer): boolean {
  const term = data.term;
  if (!term) return false;
  return term.status <= 5 && (!!data.in_wordbook || term.status === 5);
}

// The lemma that Ctrl+S adds for the entry shown: none while nothing is found or the word is tracked.
export function addableLemma(data: EntryAnswer | null, word: string): string | null {
  if (!data || !(data.entry || data.term) || isTracked(data)) return null;
  return data.lemma || data.entry?.word || word;
}
