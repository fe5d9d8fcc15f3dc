import { translate } from './i18n';

const STAGES: Record<number, string> = {
  0: '生词',
  1: '见过',
  2: '眼熟',
  3: '认得',
  4: '熟悉',
  5: '掌握',
  97: '已知',
  98: '忽略',
};

const TAGS: Record<string, string> = {
  zk: '中考',
  gk: '高考',
  cet4: '四级',
  cet6: '六级',
  ky: '考研',
  toefl: '托福',
  ielts: '雅思',
  gre: 'GRE',
};

const INFLECTIONS: Record<string, string> = {
  p: '过去式',
  d: '过去分词',
  i: '现在分词',
  '3': '三单',
  r: '比较级',
  t: '最高级',
  s: '复数',
};

export function stageLabels(): Record<number, string> {
  const out: Record<number, string> = {};
  for (const [k, v] of Object.entries(STAGES)) out[Number(k)] = translate(v);
  return out;
}

export function stageLabel(stage: number): string {
  const v = STAGES[stage];
  return v === undefined ? String(stage) : translate(v);
}

export function tagLabel(tag: string): string {
  const v = TAGS[tag];
  return v === undefined ? tag : translate(v);
}

export function inflectionLabel(kind: string): string {
  const v = INFLECTIONS[kind];
  return v === undefined ? kind : translate(v);
}
