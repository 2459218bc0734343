import { useCallback, useEffect, useMemo, useState } from "react";
import { ErrorBoundary } from "react-error-boundary";
import {
  accessibilityOk,
  ensureMic,
  getSettings,
  getUsageSummary,
  hasApiKey,
  listMicrophones,
  onSettingsChanged,
  onStatus,
  onTrayAvailable,
  onUsage,
  trayAvailable,
  updateSetting,
  waylandSession,
  type SettingsMap,
  type UsageSummary,
} from "../api";
import { fireAndForget } from "../lib/fire";
import { AccessibilityBanner } from "./AccessibilityBanner";
import { isSettings, isText, isUsage, listOf, when } from "./answers";
import { KeyScreen } from "./KeyScreen";
import type { Root } from "./root";
import { Sidebar } from "./Sidebar";
import { TabContent, TabFailed } from "./TabContent";
import { TABS, type TabId } from "./tabs";
import { TrayBanner } from "./TrayBanner";

export const ACCESSIBILITY_POLL_MS = 2500;

const NO_USAGE: UsageSummary = { total_dkk: 0, today_dkk: 0, count: 0 };

/** Puts a command's answer into its field; a failure leaves the field as it was. */
function into<T>(work: Promise<T>, set: (value: T) => void): void {
  fireAndForget(work.then(set));
}

function follow(setSettings: (s: SettingsMap) => void, setMicrophones: (m: string[]) => void) {
  into(getSettings(), when(isSettings, setSettings));
  into(listMicrophones(), when(listOf(isText), setMicrophones));
}

export function SettingsApp() {
  const [tab, setTab] = useState<TabId>("general");
  const [settings, setSettings] = useState<SettingsMap>({});
  const [usage, setUsage] = useState<UsageSummary>(NO_USAGE);
  const [microphones, setMicrophones] = useState<string[]>([]);
  const [keyStored, setKeyStored] = useState<boolean | null>(null);
  // Trusted until told otherwise, so the banner never flashes at start.
  const [trusted, setTrusted] = useState(true);
  // A Wayland session lets only X11 applications hear the key and take a paste.
  const [wayland, setWayland] = useState(false);
  const [bannerDismissed, setBannerDismissed] = useState(false);
  // Shown until told otherwise: without a tray the window stands in for the menu.
  const [tray, setTray] = useState(true);
  const [status, setStatus] = useState("idle");
  const [keyScreenRequested, setKeyScreenRequested] = useState(false);

  useEffect(() => {
    const readTrust = () => into(accessibilityOk(), (ok) => setTrusted(ok === true));
    follow(setSettings, setMicrophones);
    into(hasApiKey(), (has) => setKeyStored(has === true));
    readTrust();
    into(waylandSession(), (w) => setWayland(w === true));
    into(trayAvailable(), (a) => setTray(a !== false));
    into(getUsageSummary(), when(isUsage, setUsage));
    const subscriptions = [
      onStatus((e) => setStatus(typeof e?.state === "string" ? e.state : "idle")),
      onUsage(when(isUsage, setUsage)),
      onSettingsChanged(() => follow(setSettings, setMicrophones)),
      onTrayAvailable((a) => setTray(a !== false)),
    ];
    const poll = setInterval(readTrust, ACCESSIBILITY_POLL_MS);
    fireAndForget(ensureMic());
    return () => {
      clearInterval(poll);
      for (const end of subscriptions) end();
    };
  }, []);

  const saveSetting = useCallback(async (key: string, value: string) => {
    await updateSetting(key, value);
    setSettings((s) => ({ ...s, [key]: value }));
  }, []);
  const reloadSettings = useCallback(async () => when(isSettings, setSettings)(await getSettings()), []);
  const reloadUsage = useCallback(async () => when(isUsage, setUsage)(await getUsageSummary()), []);
  const openKeyScreen = useCallback(() => setKeyScreenRequested(true), []);

  const root: Root = useMemo(
    () => ({ settings, saveSetting, reloadSettings, microphones, usage, reloadUsage, openKeyScreen }),
    [settings, saveSetting, reloadSettings, microphones, usage, reloadUsage, openKeyScreen],
  );

  if (keyStored === null) return null;

  if (!keyStored || keyScreenRequested) {
    return (
      <KeyScreen
        notice={tray ? null : <TrayBanner />}
        canGoBack={keyStored}
        onBack={() => setKeyScreenRequested(false)}
        onConnected={() => {
          setKeyStored(true);
          setKeyScreenRequested(false);
          into(getUsageSummary(), when(isUsage, setUsage));
        }}
      />
    );
  }

  const label = TABS.find((t) => t.id === tab)!.label;
  return (
    <div className="flex h-full">
      <Sidebar status={status} tab={tab} onTab={setTab} />
      <main className="min-w-0 flex-1 overflow-y-auto bg-(--bg-window)">
        <div className="mx-auto flex max-w-[576px] flex-col gap-[16px] p-[24px]">
          <h1 className="text-[20px] font-medium tracking-[-0.025em] text-(--text-primary)">{label}</h1>
          {!tray && <TrayBanner />}
          {(wayland || !trusted) && !bannerDismissed && (
            <AccessibilityBanner wayland={wayland} onDismiss={() => setBannerDismissed(true)} />
          )}
          {/* A tab entered again starts afresh; one that breaks shows why and leaves the frame. */}
          <ErrorBoundary key={tab} FallbackComponent={TabFailed}>
            <TabContent tab={tab} root={root} />
          </ErrorBoundary>
        </div>
      </main>
    </div>
  );
}
