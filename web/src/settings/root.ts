import type { SettingsMap, UsageSummary } from "../api";

/** What the root hands to every tab. */
export interface Root {
  settings: SettingsMap;
  /** Stores a setting; the copy changes only once the command has succeeded. */
  saveSetting: (key: string, value: string) => Promise<void>;
  /** Replaces the settings copy with the stored settings. */
  reloadSettings: () => Promise<void>;
  microphones: string[];
  usage: UsageSummary;
  /** Fetches the usage summary again into the root. */
  reloadUsage: () => Promise<void>;
  openKeyScreen: () => void;
}

/** A setting's text, or the control's own default while the key is missing. */
export function setting(settings: SettingsMap, key: string, fallback: string): string {
  const v = settings[key];
  return typeof v === "string" ? v : fallback;
}
