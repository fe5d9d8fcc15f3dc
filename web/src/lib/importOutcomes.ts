// What an import.done event says about one import.
export interface Outcome {
  ok: boolean;
  summary?: string;
  document_id?: string;
  error?: string;
  title?: string;
}

const text = (v: unknown): string | undefined => (typeof v === 'string' && v ? v : undefined);

export function outcomeOf(d: any): Outcome {
  return {
    ok: !!d?.ok,
    summary: text(d?.summary),
    document_id: text(d?.document_id),
    error: text(d?.error),
    title: text(d?.title),
  };
}

// Outcomes of imports that finished before documents.import answered with their id. The oldest
// go first beyond the limit, so a stream of unrelated imports cannot grow it.
export class EarlyOutcomes {
  private readonly held = new Map<string, Outcome>();

  constructor(private readonly limit = 16) {}

  record(id: string, outcome: Outcome): void {
    this.held.delete(id);
    this.held.set(id, outcome);
    while (this.held.size > this.limit) this.held.delete(this.held.keys().next().value as string);
  }

  take(id: string): Outcome | undefined {
    const outcome = this.held.get(id);
    this.held.delete(id);
    return outcome;
  }

  get size(): number {
    return this.held.size;
  }
}
