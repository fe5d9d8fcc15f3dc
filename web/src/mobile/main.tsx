import { createRoot } from 'react-dom/client';
import '../styles/base.css';
import { translate } from '../lib/i18n';

createRoot(document.getElementById('root')!).render(
  <div style={{ padding: 24 }}>
    <h1 style={{ fontSize: 20 }}>Vorn</h1>
    <p className="muted">{translate('手机版页面不在桌面端里使用。')}</p>
  </div>,
);
