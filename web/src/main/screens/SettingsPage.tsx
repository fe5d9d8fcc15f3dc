import { useEffect, useState, type ReactNode } from 'react';
import * as Switch from '@radix-ui/react-switch';
import { CONSENT_KEY, setAnalyticsConsent } from '../../lib/analytics';
import { core, toErrorInfo } from '../../lib/core';
import { DEFAULT_HOTKEY, hotkeyPresets } from '../../lib/hotkeys';
import { lang, LANG_KEY, translate as t } from '../../lib/i18n';
import { useAppData } from '../../lib/appData';
import { invoke, isShell } from '../../lib/shell';
import { writeStorage } from '../../lib/storage';
import { useTheme, type Theme } from '../../lib/theme';
import { showToast } from '../../lib/toast';
import { useUpdate } from '../../lib/update';

const KEYS = ['tray.keep_running', 'tray.hotkey', CONSENT_KEY];

// Secrets live in the shell's secret store under these references; the Core asks for them.
const SECRETS = [
  { ref: 'provider.default', label: '模型服务 API Key' },
  { ref: 'search.tavily', label: 'Tavily 搜索 API Key' },
];

function Row({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <div className="setting-row">
      <div className="grow">
        <div>{label}</div>
        {hint && <div className="muted small">{hint}</div>}
      </div>
      {children}
    </div>
  );
}

function SecretRow({ refName, label }: { refName: string; label: string }) {
  const [value, setValue] = useState('');
  const save = async () => {
    try {
      await invoke('keyring_set', { ref: refName, secret: value });
      setValue('');
      showToast(t('已保存'));
    } catch (e) {
      showToast(toErrorInfo(e).message, { kind: 'err' });
    }
  };
  const remove = async () => {
    try {
      await invoke('keyring_delete', { ref: refName });
      showToast(t('已删除'));
    } catch (e) {
      showToast(toErrorInfo(e).message, { kind: 'err' });
    }
  };
  return (
    <Row label={t(label)}>
      <input
        className="text-input"
        type="password"
        autoComplete="off"
        value={value}
        placeholder={t('填写后保存')}
        onChange={(e) => setValue(e.target.value)}
      />
      <button type="button" className="btn small" disabled={!value || !isShell()} onClick={() => void save()}>
        {t('保存')}
      </button>
      <button type="button" className="btn small danger" disabled={!isShell()} onClick={() => void remove()}>
        {t('删除')}
      </button>
    </Row>
  );
}

export default function SettingsPage() {
  const [values, setValues] = useState<Record<string, unknown>>({});
  const session = useAppData((s) => s.session);
  const theme = useTheme((s) => s.theme);
  const setTheme = useTheme((s) => s.setTheme);
  const openUpdate = useUpdate((s) => s.openDialog);
  const currentVersion = useUpdate((s) => s.info?.currentVersion);

  useEffect(() => {
    const load = () =>
      core
        .call<Record<string, unknown>>('settings.get', { keys: KEYS })
        .then((v) => setValues(v ?? {}))
        .catch(() => {});
    void load();
    return core.on('data.changed', (d) => {
      if (d?.table === 'settings') void load();
    });
  }, [session]);

  const set = async (key: string, value: unknown) => {
    setValues((v) => ({ ...v, [key]: value }));
    try {
      await core.call('settings.set', { values: { [key]: value } });
      if (key === CONSENT_KEY) setAnalyticsConsent(value === true);
    } catch (e) {
      showToast(toErrorInfo(e).message, { kind: 'err' });
    }
  };

  const keepRunning = typeof values['tray.keep_running'] === 'boolean' ? (values['tray.keep_running'] as boolean) : true;
  const hotkey = typeof values['tray.hotkey'] === 'string' ? (values['tray.hotkey'] as string) : DEFAULT_HOTKEY;
  const consent = values[CONSENT_KEY] === true;

  return (
    <div className="screen settings" data-testid="screen-settings">
      <h1>{t('设置')}</h1>
      <section>
        <h3 className="section">{t('通用')}</h3>
        <Row label={t('关闭窗口后继续在托盘运行')} hint={t('可以随时用快捷键或托盘图标快速查词')}>
          <Switch.Root
            className="switch"
            checked={keepRunning}
            aria-label={t('关闭窗口后继续在托盘运行')}
            onCheckedChange={(v) => void set('tray.keep_running', v)}
          >
            <Switch.Thumb className="switch-thumb" />
          </Switch.Root>
        </Row>
        <Row label={t('快速查词快捷键')}>
          <select value={hotkey} onChange={(e) => void set('tray.hotkey', e.target.value)} aria-label={t('快速查词快捷键')}>
            {hotkeyPresets.map((p) => (
              <option key={p.id} value={p.id}>
                {p.id === 'off' ? t('关闭') : p.label}
              </option>
            ))}
          </select>
        </Row>
        <Row label={t('界面语言')}>
          <select
            value={lang()}
            aria-label={t('界面语言')}
            onChange={(e) => {
              writeStorage(LANG_KEY, e.target.value);
              window.location.reload();
            }}
          >
            <option value="zh">中文</option>
            <option value="en">English</option>
          </select>
        </Row>
        <Row label={t('外观')}>
          <select value={theme} aria-label={t('外观')} onChange={(e) => setTheme(e.target.value as Theme)}>
            <option value="auto">{t('跟随系统')}</option>
            <option value="light">{t('浅色')}</option>
            <option value="dark">{t('深色')}</option>
          </select>
        </Row>
        <Row label={t('软件更新')} hint={currentVersion ? t('当前版本 {v0}', { v0: currentVersion }) : undefined}>
          <button type="button" className="btn small" disabled={!isShell()} onClick={openUpdate}>
            {t('检查更新')}
          </button>
        </Row>
        <Row label={t('帮助改进 Vorn')} hint={t('只统计功能使用次数，不含任何内容；默认关闭')}>
          <Switch.Root
            className="switch"
            checked={consent}
            aria-label={t('帮助改进 Vorn')}
            onCheckedChange={(v) => void set(CONSENT_KEY, v)}
          >
            <Switch.Thumb className="switch-thumb" />
          </Switch.Root>
        </Row>
      </section>
      <section>
        <h3 className="section">{t('API Key')}</h3>
        <p className="muted small">{t('API Key 保存在系统的密钥服务里，不会显示出来。')}</p>
        {SECRETS.map((s) => (
          <SecretRow key={s.ref} refName={s.ref} label={s.label} />
        ))}
      </section>
    </div>
  );
}
