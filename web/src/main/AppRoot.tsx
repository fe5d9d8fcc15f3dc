import { lazy, Suspense } from 'react';
import { HashRouter, NavLink, Route, Routes } from 'react-router';
import { BarChart3, BookMarked, BookOpen, Home, Library, Settings, WifiOff } from 'lucide-react';
import { useAppData } from '../lib/appData';
import { translate as t } from '../lib/i18n';
import { ToastList } from '../ui/ToastList';
import { UpdateDialog } from './UpdateDialog';
import { useShellBridge } from './useShellBridge';

const HomePage = lazy(() => import('./screens/HomePage'));
const DictPage = lazy(() => import('./screens/DictPage'));
const WordsPage = lazy(() => import('./screens/WordsPage'));
const LibraryPage = lazy(() => import('./screens/LibraryPage'));
const StatsPage = lazy(() => import('./screens/StatsPage'));
const SettingsPage = lazy(() => import('./screens/SettingsPage'));
const NotBuiltPage = lazy(() => import('./screens/NotBuiltPage'));

const NAV = [
  { to: '/', label: '首页', icon: Home, end: true },
  { to: '/dict', label: '词典', icon: BookMarked },
  { to: '/words', label: '生词本', icon: BookOpen },
  { to: '/library', label: '书架', icon: Library },
  { to: '/stats', label: '统计', icon: BarChart3 },
  { to: '/settings', label: '设置', icon: Settings },
];

function DisconnectedBanner() {
  const connected = useAppData((s) => s.connected);
  const error = useAppData((s) => s.error);
  const retry = useAppData((s) => s.retry);
  if (connected) return null;
  return (
    <div className="disconnected" data-testid="core-disconnected" role="alert">
      <WifiOff size={16} />
      <span className="grow">{error || t('Core 断开了')}</span>
      <button type="button" className="btn small" data-testid="core-retry" onClick={() => void retry()}>
        {t('重试')}
      </button>
    </div>
  );
}

function Shell() {
  useShellBridge();
  return (
    <div className="app">
      <nav className="sidebar">
        <div className="brand">Vorn</div>
        {NAV.map((n) => (
          <NavLink key={n.to} to={n.to} end={n.end} className="nav-item" data-testid={`nav-${n.to.slice(1) || 'home'}`}>
            <n.icon size={16} />
            {t(n.label)}
          </NavLink>
        ))}
      </nav>
      <main className="main">
        <DisconnectedBanner />
        <Suspense fallback={<div className="loading muted">…</div>}>
          <Routes>
            <Route path="/" element={<HomePage />} />
            <Route path="/dict" element={<DictPage />} />
            <Route path="/words" element={<WordsPage />} />
            <Route path="/library" element={<LibraryPage />} />
            <Route path="/stats" element={<StatsPage />} />
            <Route path="/settings" element={<SettingsPage />} />
            <Route path="/review" element={<NotBuiltPage what="review" />} />
            <Route path="/read/:id" element={<NotBuiltPage what="read" />} />
            <Route path="/chat/*" element={<NotBuiltPage what="chat" />} />
            <Route path="*" element={<NotBuiltPage what="unknown" />} />
          </Routes>
        </Suspense>
      </main>
      <UpdateDialog />
      <ToastList />
    </div>
  );
}

export function AppRoot() {
  return (
    <HashRouter>
      <Shell />
    </HashRouter>
  );
}
