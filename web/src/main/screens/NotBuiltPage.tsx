import { Link, useSearchParams } from 'react-router';
import { translate as t } from '../../lib/i18n';

const TEXTS: Record<string, string> = {
  review: '复习还没有在这个版本里提供。',
  read: '阅读器还没有在这个版本里提供。',
  chat: '助手对话还没有在这个版本里提供。',
  unknown: '这个页面不存在。',
};

export default function NotBuiltPage({ what }: { what: string }) {
  const [params] = useSearchParams();
  const ask = what === 'chat' ? params.get('ask') : null;
  return (
    <div className="screen not-built" data-testid={`screen-not-built-${what}`}>
      <p>{t(TEXTS[what] ?? TEXTS.unknown)}</p>
      {ask && (
        <blockquote className="asked" data-testid="chat-question">
          {ask}
        </blockquote>
      )}
      <Link to="/">{t('回到首页')}</Link>
    </div>
  );
}
