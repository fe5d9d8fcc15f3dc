import { useEffect, useState, type ReactNode } from 'react';
import { BookOpen, ChevronDown, ChevronUp, Sparkles } from 'lucide-react';
import { translate as t } from '../lib/i18n';
import { inflectionLabel, stageLabel, tagLabel } from '../lib/labels';
import { parseGlosses } from '../lib/text';
import { SpeakButton } from '../ui/SpeakButton';
import { isTracked, type EntryAnswer } from './types';
import './entryCard.css';

export interface TrayEntryCardProps {
  data: EntryAnswer;
  word: string;
  busy: boolean;
  look: (word: string) => void;
  add: (lemma: string) => void;
  mark: (text: string, stage: number) => void;
  openDoc: (id: string) => void;
  openTerm: (id: string) => void;
  // Absent where the card is the dictionary page itself.
  openDict?: (word: string) => void;
  ask: (question: string) => void;
}

// Snippet with the match markers ⟦…⟧ shown highlighted and markdown marks dropped.
function Snippet({ text }: { text: string }) {
  const clean = text.replace(/[*`#>]/g, '');
  const out: ReactNode[] = [];
  const re = /⟦([^⟧]*)⟧/g;
  let last = 0;
  let m: RegExpExecArray | null;
  let i = 0;
  while ((m = re.exec(clean))) {
    if (m.index > last) out.push(clean.slice(last, m.index));
    out.push(<mark key={i++}>{m[1]}</mark>);
    last = m.index + m[0].length;
  }
  if (last < clean.length) out.push(clean.slice(last));
  return <span className="snippet">{out}</span>;
}

export function TrayEntryCard(props: TrayEntryCardProps) {
  const { data, word, busy, look, add, mark, openDoc, openTerm, openDict, ask } = props;
  const [expanded, setExpanded] = useState(false);
  useEffect(() => setExpanded(false), [word]);

  const entry = data.entry ?? null;
  const term = data.term ?? null;

  if (!entry && !term) {
    const similar = data.similar ?? [];
    return (
      <div className="entry-card not-found" data-testid="entry-card">
        <h2 className="entry-head">{word}</h2>
        <p className="muted">{t('词典未收录该词条。')}</p>
        {similar.length > 0 && (
          <div className="chips">
            {similar.map((s) => (
              <button type="button" key={s.word} className="chip" title={s.gloss} onClick={() => look(s.word)}>
                {s.word}
              </button>
            ))}
          </div>
        )}
        <button type="button" className="btn primary" onClick={() => ask(t('“{w}”是什么意思？', { w: word }))}>
          <Sparkles size={14} />
          {t('问 Vorn')}
        </button>
      </div>
    );
  }

  const headword = entry?.word || term?.display || term?.text || word;
  const phonetic = entry?.phonetic || term?.ipa || '';
  const atlas = data.extras?.atlas ?? null;
  const tracked = isTracked(data);
  const glosses = parseGlosses(entry?.translation || term?.meaning || '');
  const inflections = entry?.inflections ?? [];
  const collocations = atlas?.collocations ?? [];
  const synonyms = atlas?.synonyms ?? [];
  const more = collocations.length > 0 || synonyms.length > 0 || inflections.length > 0;
  const exam = entry?.exam ?? [];
  const collins = entry?.collins ?? 0;
  const showTags = !!entry && (!!atlas?.cefr || collins > 0 || !!entry.oxford || exam.length > 0);
  const lemma = data.lemma || headword;
  const askAbout = t('讲讲 {w} 这个词：常见用法、搭配和容易混淆的词', { w: headword });
  const readings = data.readings ?? [];
  const examples = atlas?.examples ?? [];

  return (
    <div className="entry-card" data-testid="entry-card">
      <div className="entry-top">
        <h2 className="entry-head" data-testid="entry-headword">
          {headword}
        </h2>
        {phonetic && <span className="phonetic">/{phonetic}/</span>}
        <SpeakButton text={headword} size={14} />
      </div>
      {data.via && (
        <div className="via muted" data-testid="entry-via">
          {t('“{v}”的原形词条', { v: data.via })}
        </div>
      )}
      {entry?.base && (
        <div className="base muted">
          {t('原形：')}
          <button type="button" className="link" style={{ fontSize: 12 }} onClick={() => look(entry.base!)}>
            {entry.base}
          </button>
        </div>
      )}
      {showTags && (
        <div className="tags">
          {atlas?.cefr && <span className="tag">{atlas.cefr}</span>}
          {collins > 0 && <span className="tag stars">{'★'.repeat(collins)}</span>}
          {entry?.oxford ? <span className="tag">{t('牛津 3000')}</span> : null}
          {exam.slice(0, 4).map((e) => (
            <span className="tag" key={e}>
              {tagLabel(e)}
            </span>
          ))}
        </div>
      )}
      <ul className="glosses">
        {glosses.map((g, i) => (
          <li key={i}>
            {g.tag && <em className="pos">{g.tag}</em>} {g.text}
          </li>
        ))}
      </ul>
      {tracked && term ? (
        <div className="stage-section" data-testid="stage-picker">
          <div className="section-line">
            <span>{t('熟练度：{s}', { s: stageLabel(term.status) })}</span>
            <button type="button" className="link" onClick={() => openTerm(term.id)}>
              {t('在生词本里看')}
            </button>
          </div>
          <div className="stages">
            {[0, 1, 2, 3, 4, 5].map((s) => (
              <button
                type="button"
                key={s}
                className={`stage${s === term.status ? ' on' : ''}${s <= term.status ? ' fill' : ''}`}
                onClick={() => mark(term.text, s)}
              >
                <span className="marker" />
                {stageLabel(s)}
              </button>
            ))}
          </div>
          <div className="actions">
            <button type="button" className="btn" onClick={() => ask(askAbout)}>
              <Sparkles size={14} />
              {t('问 Vorn')}
            </button>
            {openDict && (
              <button type="button" className="btn" onClick={() => openDict(headword)}>
                {t('在词典页打开')}
              </button>
            )}
          </div>
        </div>
      ) : (
        <div className="actions">
          <button
            type="button"
            className="btn primary"
            data-testid="entry-add"
            disabled={busy}
            onClick={() => add(lemma)}
          >
            {lemma === headword.toLowerCase() ? t('加入生词本') : t('把 {w} 加入生词本', { w: lemma })}
          </button>
          <button type="button" className="btn" onClick={() => ask(askAbout)}>
            <Sparkles size={14} />
            {t('问 Vorn')}
          </button>
          {openDict && (
            <button type="button" className="btn" onClick={() => openDict(headword)}>
              {t('详情')}
            </button>
          )}
        </div>
      )}
      {atlas?.tip && (
        <p className="tip">
          <b>{t('辨析')}</b> {atlas.tip}
        </p>
      )}
      {readings.length > 0 && (
        <section>
          <h3 className="section">{t('在你读过的文章里')}</h3>
          {readings.slice(0, 2).map((r, i) => (
            <button type="button" key={`${r.document_id}-${i}`} className="reading" onClick={() => openDoc(r.document_id)}>
              <Snippet text={r.snippet} />
              <span className="reading-title muted">
                <BookOpen size={12} /> {r.title}
              </span>
            </button>
          ))}
        </section>
      )}
      {examples.length > 0 && (
        <section>
          <h3 className="section">{t('例句')}</h3>
          {examples.slice(0, 2).map((ex, i) => (
            <div key={i} className="example">
              <div>{ex.en}</div>
              {ex.zh && <div className="muted">{ex.zh}</div>}
            </div>
          ))}
        </section>
      )}
      {more && (
        <button type="button" className="link toggle" onClick={() => setExpanded((v) => !v)}>
          {expanded ? t('收起更多') : t('展开词形与搭配')}
          {expanded ? <ChevronUp size={14} /> : <ChevronDown size={14} />}
        </button>
      )}
      {more && expanded && (
        <div className="more">
          {inflections.length > 0 && (
            <section>
              <h3 className="section">{t('词形')}</h3>
              <div className="chips">
                {inflections.map((f, i) => (
                  <button type="button" key={i} className="chip" onClick={() => look(f.form)}>
                    <span className="muted">{inflectionLabel(f.type)}</span> {f.form}
                  </button>
                ))}
              </div>
            </section>
          )}
          {collocations.length > 0 && (
            <section>
              <h3 className="section">{t('搭配')}</h3>
              {collocations.slice(0, 5).map((c, i) => (
                <div key={i} className="colloc">
                  <b>{c.en}</b> {c.zh && <span className="muted">{c.zh}</span>}
                </div>
              ))}
            </section>
          )}
          {synonyms.length > 0 && (
            <section>
              <h3 className="section">{t('近义词')}</h3>
              <div className="chips">
                {synonyms.slice(0, 8).map((s, i) => (
                  <button type="button" key={i} className="chip" onClick={() => look(synonymWord(s))}>
                    {s}
                  </button>
                ))}
              </div>
            </section>
          )}
        </div>
      )}
    </div>
  );
}

// "fast (informal)" → "fast"
export function synonymWord(s: string): string {
  return s.replace(/\s*\([^()]*\)\s*$/, '').trim();
}
