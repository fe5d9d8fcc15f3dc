import { translate } from './i18n';
import { invoke, isShell, listen, MENU_EVENT, PluginOp } from './shell';

export interface NativeMenuItem {
  id?: string;
  label: string;
  enabled?: boolean;
  checked?: boolean;
  // One of several exclusive choices: drawn as a radio item; neighbouring radio items form one group.
  radio?: boolean;
  items?: Array<NativeMenuItem | null>;
  run?: () => void;
}

interface MenuSpec {
  id: string;
  label: string;
  enabled: boolean;
  separator: boolean;
  checked?: boolean;
  radio?: boolean;
  items: MenuSpec[];
}

// Actions of the items of every menu the page built, by item id.
const actions = new Map<string, () => void>();
let listening: Promise<void> | null = null;

function ensureMenuListener(): void {
  if (listening || !isShell()) return;
  listening = listen(MENU_EVENT, (p) => {
    const id = p && typeof p === 'object' ? (p as { id?: unknown }).id : p;
    if (typeof id === 'string') actions.get(id)?.();
  }).then(() => undefined);
}

export function toSpec(items: Array<NativeMenuItem | null>, prefix: string): MenuSpec[] {
  return items.map((item, index) => {
    if (!item) return { id: '', label: '', enabled: false, separator: true, items: [] };
    const id = item.id ?? `${prefix}-${index}`;
    if (item.run) actions.set(id, item.run);
    return {
      id,
      label: item.label,
      enabled: item.enabled ?? true,
      separator: false,
      ...(item.checked !== undefined ? { checked: item.checked } : {}),
      ...(item.radio ? { radio: true, checked: !!item.checked } : {}),
      items: item.items ? toSpec(item.items, `${prefix}-${index}`) : [],
    };
  });
}

async function newMenu(items: MenuSpec[]): Promise<number> {
  const a = await invoke<{ rid: number } | number>(PluginOp.menuNew, { items });
  return typeof a === 'number' ? a : a.rid;
}

function closeMenu(rid: number): void {
  invoke(PluginOp.resourceClose, { rid }).catch(() => {});
}

let menuCounter = 0;
let openMenu: number | null = null;

export interface MenuHandle {
  close: () => void;
  update: (id: string, item: Partial<Pick<NativeMenuItem, 'label' | 'enabled' | 'checked'>>) => Promise<void>;
}

export async function popupNativeMenu(
  items: Array<NativeMenuItem | null>,
  position?: { x: number; y: number },
): Promise<MenuHandle> {
  ensureMenuListener();
  const n = ++menuCounter;
  const rid = await newMenu(toSpec(items, `ctx-${n}`));
  if (openMenu !== null) closeMenu(openMenu);
  openMenu = rid;
  const args: Record<string, unknown> = { rid };
  if (position) args.at = { Logical: { x: position.x, y: position.y } };
  try {
    await invoke('popup_context_menu', args);
  } catch (e) {
    closeMenu(rid);
    if (openMenu === rid) openMenu = null;
    throw e;
  }
  return {
    close: () => {
      closeMenu(rid);
      if (openMenu === rid) openMenu = null;
    },
    update: async (id, item) => {
      await invoke(PluginOp.menuSetItem, { rid, id, ...item });
    },
  };
}

let installed = false;

// The application menu; "settings" and "update" share their ids with the tray menu, so the shell
// acts on them as well.
export async function installAppMenu(actions: {
  navigate: (route: string) => void;
  openUpdate: () => void;
}): Promise<void> {
  if (installed || !isShell()) return;
  installed = true;
  ensureMenuListener();
  const go = (route: string) => () => actions.navigate(route);
  const items: NativeMenuItem[] = [
    {
      label: 'Vorn',
      items: [
        { id: 'settings', label: translate('设置…'), run: go('/settings') },
        { id: 'update', label: translate('检查更新…'), run: actions.openUpdate },
        null,
        { id: 'quit', label: translate('退出 Vorn') },
      ],
    },
    {
      label: translate('前往'),
      items: [
        { id: 'app-home', label: translate('首页'), run: go('/') },
        { id: 'app-dict', label: translate('词典'), run: go('/dict') },
        { id: 'app-words', label: translate('生词本'), run: go('/words') },
        { id: 'app-library', label: translate('书架'), run: go('/library') },
        { id: 'app-stats', label: translate('统计'), run: go('/stats') },
      ],
    },
  ];
  try {
    const rid = await newMenu(toSpec(items, 'app'));
    await invoke(PluginOp.menuSetAsAppMenu, { rid });
  } catch {
    installed = false;
  }
}
