import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router';
import { setAnalyticsConsent, track, CONSENT_KEY } from '../lib/analytics';
import { useAppData, wireAppData } from '../lib/appData';
import { core, toErrorInfo } from '../lib/core';
import { followDeepLink } from '../lib/deepLinks';
import { DEFAULT_HOTKEY } from '../lib/hotkeys';
import { lang } from '../lib/i18n';
import { installAppMenu } from '../lib/menu';
import { initMediaPaths } from '../lib/media';
import { invoke, isShell, PluginOp } from '../lib/shell';
import { listenShellEvent } from '../lib/shellEvents';
import { useTheme } from '../lib/theme';
import { showToast } from '../lib/toast';
import { useUpdate } from '../lib/update';

const quiet = (p: Promise<unknown>) => p.catch(() => {});

// Start a new conversation with the question; the assistant screen is not built here, so the
// route carries the question for it.
export function askRoute(question: string): string {
  return `/chat/new?ask=${encodeURIComponent(question)}`;
}

async function syncSettings(): Promise<void> {
  let values: Record<string, unknown> = {};
  try {
    values = (await core.call('settings.get', { keys: ['tray.keep_running', 'tray.hotkey', CONSENT_KEY] })) ?? {};
  } catch {
    /* defaults below */
  }
  const keepRunning = typeof values['tray.keep_running'] === 'boolean' ? values['tray.keep_running'] : true;
  const preset = typeof values['tray.hotkey'] === 'string' ? values['tray.hotkey'] : DEFAULT_HOTKEY;
  setAnalyticsConsent(values[CONSENT_KEY] === true);
  await Promise.all([
    quiet(invoke('window_set_tray_mode', { keepRunning })),
    quiet(invoke('tray_set_hotkey', { preset })),
  ]);
}

// A shell and a Core of two versions are an update cut short: the learner is told, and offered it again.
async function reportVersionMismatch(statusLoaded: Promise<void>): Promise<void> {
  await statusLoaded;
  const coreVersion = useAppData.getState().status?.version;
  if (typeof coreVersion !== 'string') return;
  try {
    const shellVersion = await invoke<string>(PluginOp.appVersion);
    if (typeof shellVersion === 'string' && shellVersion !== coreVersion) useUpdate.getState().reportMismatch(shellVersion, coreVersion);
  } catch {
    /* the version stays unknown */
  }
}

// The main page's side of the shell: tray mirrors, tray navigation, deep links, the application
// menu and the Core connection state.
export function useShellBridge(): void {
  const navigateNow = useNavigate();
  // The router hands out a new navigate on every location change; the subscriptions below must
  // live as long as the page, so they go through a ref.
  const navRef = useRef(navigateNow);
  navRef.current = navigateNow;
  const due = useAppData((s) => s.due);
  const theme = useTheme((s) => s.theme);

  useEffect(() => {
    const navigate = (route: string) => navRef.current(route);
    wireAppData();
    const started = useAppData.getState().refresh();
    void initMediaPaths();
    if (!isShell()) return;
    void reportVersionMismatch(started);
    void syncSettings();
    void useUpdate.getState().check(false);
    const offSettings = core.on('data.changed', (d) => {
      if (d?.table === 'settings') void syncSettings();
    });
    const openUpdate = () => useUpdate.getState().openDialog();
    void installAppMenu({ navigate, openUpdate });

    const offNav = listenShellEvent('tray_navigate', (p) => {
      const ask = typeof p?.ask === 'string' ? p.ask : null;
      const route = typeof p?.route === 'string' ? p.route : null;
      if (ask !== null) navigate(askRoute(ask));
      else if (route === '__update__') openUpdate();
      else if (route !== null) navigate(route || '/');
    });
    const offUsed = listenShellEvent('tray_lookup_used', () => {
      track('word_lookup_used', { surface: 'tray' });
    });

    const handleLink = (p: unknown) => {
      const step = followDeepLink(p, window.location.hash);
      if (!step) return;
      for (const url of step.imports) {
        core
          .call('documents.import', { source: { type: 'url', url }, origin: 'user' })
          .catch((e) => showToast(toErrorInfo(e).message, { kind: 'err' }));
      }
      navigate(step.route);
    };
    const offLink = listenShellEvent('deep_link', handleLink, () => {
      invoke<unknown[]>('take_pending_deep_links')
        .then((list) => (Array.isArray(list) ? list : []).forEach(handleLink))
        .catch(() => {});
    });
    const onUnload = () => {
      quiet(invoke('reset_deep_link_ready'));
    };
    window.addEventListener('beforeunload', onUnload);
    return () => {
      offSettings();
      offNav();
      offUsed();
      offLink();
      window.removeEventListener('beforeunload', onUnload);
    };
  }, []);

  useEffect(() => {
    if (isShell()) quiet(invoke('tray_update_summary', { due, lang: lang() }));
  }, [due]);

  useEffect(() => {
    if (isShell()) quiet(invoke('tray_sync_theme', { theme }));
  }, [theme]);
}
