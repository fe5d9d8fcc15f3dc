import { describe, expect, it } from 'vitest';

describe('test setup', () => {
  it('has a DOM', () => {
    document.body.innerHTML = '<div id="root"></div>';
    expect(document.getElementById('root')).not.toBeNull();
  });
});
