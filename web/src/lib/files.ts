import { invoke, isShell } from './shell';
import { showToast } from './toast';
import { translate } from './i18n';

export async function saveTextFile(name: string, text: string, type = 'text/plain;charset=utf-8'): Promise<boolean> {
  if (isShell()) {
    const a = await invoke<{ saved?: boolean }>('save_text_file', { defaultName: name, text });
    return !!a?.saved;
  }
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  return true;
}

export async function pickFiles(kinds: string[], multiple: boolean): Promise<string[]> {
  if (isShell()) {
    const a = await invoke<{ paths?: string[] }>('pick_file', { kinds, multiple });
    return Array.isArray(a?.paths) ? a.paths : [];
  }
  showToast(translate('浏览器开发模式不能选文件，请在桌面端里操作'), { kind: 'err' });
  return [];
}

export async function pickFile(kinds: string[]): Promise<string | undefined> {
  return (await pickFiles(kinds, false))[0];
}

export async function pickFolder(): Promise<string | null> {
  if (!isShell()) {
    showToast(translate('浏览器开发模式不能选文件夹，直接填路径'));
    return null;
  }
  const a = await invoke<{ path?: string | null }>('pick_folder');
  return typeof a?.path === 'string' ? a.path : null;
}
