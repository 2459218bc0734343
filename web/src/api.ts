// One wrapper per native command the pages use, plus the event subscriptions.
// The wrappers pass results and errors through unchanged.
import { invoke, listen } from "./lib/page-api";

export type SettingsMap = Record<string, string>;

export interface Mode {
  id: number;
  name: string;
  description: string;
  system_prompt: string;
  is_builtin: boolean;
  llm_model: string;
}

export type NewMode = Pick<Mode, "name" | "description" | "system_prompt" | "llm_model">;
export type ModeEdit = Pick<Mode, "id" | "name" | "description" | "system_prompt" | "llm_model">;

export interface VocabEntry {
  id: number;
  term: string;
  replacement: string;
}

export interface VocabItem {
  term: string;
  replacement: string;
}

export interface Snippet {
  id: number;
  trigger: string;
  expansion: string;
}

export interface HistoryItem {
  id: number;
  raw_text: string;
  processed_text: string;
  created_at: string;
}

export interface Reminder {
  id: number;
  text: string;
  remind_at: string;
  notified: boolean;
}

export interface UsageSummary {
  total_dkk: number;
  today_dkk: number;
  count: number;
}

export type VerifyErrorKind = "invalid" | "quota" | "http" | "network" | "unknown";

export interface VerifyError {
  kind: VerifyErrorKind;
  message: string;
}

export interface TranscriptResult {
  raw: string;
  cleaned: string;
}

export interface UpdateInfo {
  version: string;
  notes: string;
}

export type TakeState = "idle" | "preparing" | "recording" | "processing" | "done" | "error";

export interface StatusEvent {
  state: TakeState | string;
  detail?: string | null;
  action?: string | null;
}

// Settings and devices
export const getSettings = () => invoke<SettingsMap>("get_settings");
export const updateSetting = (key: string, value: string) => invoke<null>("update_setting", { key, value });
export const setPttKey = (key: string) => invoke<null>("set_ptt_key", { key });
export const setAutostart = (enabled: boolean) => invoke<null>("set_autostart", { enabled });
export const setMicrophone = (device: string) => invoke<null>("set_microphone", { device });
export const ensureMic = () => invoke<null>("ensure_mic");
export const listMicrophones = () => invoke<string[]>("list_microphones");

// API key
export const hasApiKey = () => invoke<boolean>("has_api_key");
export const connectApiKey = (key: string) => invoke<null>("connect_api_key", { key });
export const openUrl = (url: string) => invoke<null>("open_url", { url });

// Modes
export const listModes = () => invoke<Mode[]>("list_modes");
export const setActiveMode = (modeId: number) => invoke<null>("set_active_mode", { modeId });
export const createMode = (m: NewMode) =>
  invoke<number>("create_mode", {
    name: m.name,
    description: m.description,
    systemPrompt: m.system_prompt,
    llmModel: m.llm_model,
  });
export const updateMode = (m: ModeEdit) =>
  invoke<null>("update_mode", {
    id: m.id,
    name: m.name,
    description: m.description,
    systemPrompt: m.system_prompt,
    llmModel: m.llm_model,
  });
export const deleteMode = (id: number) => invoke<null>("delete_mode", { id });

// Vocabulary and snippets
export const listVocab = () => invoke<VocabEntry[]>("list_vocab");
export const addVocab = (term: string, replacement: string) => invoke<number>("add_vocab", { term, replacement });
export const deleteVocab = (id: number) => invoke<null>("delete_vocab", { id });
export const importVocab = (items: VocabItem[]) => invoke<number>("import_vocab", { items });
export const listSnippets = () => invoke<Snippet[]>("list_snippets");
export const addSnippet = (trigger: string, expansion: string) =>
  invoke<number>("add_snippet", { trigger, expansion });
export const deleteSnippet = (id: number) => invoke<null>("delete_snippet", { id });

// Usage and history
export const getUsageSummary = () => invoke<UsageSummary>("get_usage_summary");
export const resetUsage = () => invoke<null>("reset_usage");
export const getRecentHistory = (limit = 20) => invoke<HistoryItem[]>("get_recent_history", { limit });
export const deleteHistory = (id: number) => invoke<null>("delete_history", { id });
export const clearHistory = () => invoke<null>("clear_history");
export const reprocessHistory = (id: number, modeId: number) =>
  invoke<string>("reprocess_history", { id, modeId });
export const transcribeFile = (path: string) => invoke<TranscriptResult>("transcribe_file", { path });

// Questions and reminders
export const triggerAsk = () => invoke<null>("trigger_ask");
export const triggerReminder = () => invoke<null>("trigger_reminder");
export const listReminders = () => invoke<Reminder[]>("list_reminders");
export const deleteReminder = (id: number) => invoke<null>("delete_reminder", { id });

// The answer panel and the reminder toast; the stored states are checked by their pages.
export const getAskState = () => invoke<unknown>("get_ask_state");
export const hideAskPanel = () => invoke<null>("hide_ask_panel");
export const stopAsk = () => invoke<null>("stop_ask");
export const getReminderState = () => invoke<unknown>("get_reminder_state");
export const hideReminder = () => invoke<null>("hide_reminder");

// System
export const accessibilityOk = () => invoke<boolean>("accessibility_ok");
export const openAccessibilitySettings = () => invoke<null>("open_accessibility_settings");
export const waylandSession = () => invoke<boolean>("wayland_session");
export const trayAvailable = () => invoke<boolean>("tray_available");
export const quitApp = () => invoke<null>("quit_app");
export const openMicrophoneSettings = () => invoke<null>("open_microphone_settings");
export const appVersion = () => invoke<string>("app_version");
export const checkUpdate = () => invoke<UpdateInfo | null>("check_update");
export const installUpdate = () => invoke<null>("install_update");

// Events
export const onStatus = (handler: (e: StatusEvent) => void) => listen<StatusEvent>("status", handler);
export const onUsage = (handler: (u: UsageSummary) => void) => listen<UsageSummary>("usage", handler);
export const onSettingsChanged = (handler: () => void) => listen("settings-changed", () => handler());
export const onLevel = (handler: (level: number) => void) => listen<number>("level", handler);
export const onTrayAvailable = (handler: (available: unknown) => void) =>
  listen<unknown>("tray-available", handler);

export const AUDIO_EXTENSIONS = ["mp3", "m4a", "wav", "ogg", "oga", "flac", "webm", "mp4", "mpeg", "mpga"];

/** Asks for one audio or video file; null when the user cancels. */
export async function pickAudioFile(): Promise<string | null> {
  const picked = await invoke<unknown>("plugin:dialog|open", {
    options: {
      multiple: false,
      directory: false,
      filters: [{ name: "Lyd & video", extensions: AUDIO_EXTENSIONS }],
    },
  });
  return pathOf(Array.isArray(picked) ? picked[0] : picked);
}

function pathOf(v: unknown): string | null {
  if (typeof v === "string") return v;
  if (v !== null && typeof v === "object" && typeof (v as { path?: unknown }).path === "string") {
    return (v as { path: string }).path;
  }
  return null;
}
