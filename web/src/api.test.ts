import { beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "./test/fake-page-api";
import * as api from "./api";

vi.mock("./lib/page-api", () => import("./test/fake-page-api"));

beforeEach(() => fake.reset());

const mode = { name: "Mail", description: "Formel", system_prompt: "Skriv pænt", llm_model: "gpt-4o-mini" };

// What each wrapper must send: the native side takes arguments by these exact keys.
const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["getSettings", () => api.getSettings(), "get_settings", {}],
  ["updateSetting", () => api.updateSetting("language", "en"), "update_setting", { key: "language", value: "en" }],
  ["setPttKey", () => api.setPttKey("fn"), "set_ptt_key", { key: "fn" }],
  ["setAutostart", () => api.setAutostart(true), "set_autostart", { enabled: true }],
  ["setMicrophone", () => api.setMicrophone(""), "set_microphone", { device: "" }],
  ["ensureMic", () => api.ensureMic(), "ensure_mic", {}],
  ["listMicrophones", () => api.listMicrophones(), "list_microphones", {}],
  ["hasApiKey", () => api.hasApiKey(), "has_api_key", {}],
  ["connectApiKey", () => api.connectApiKey("sk-abc"), "connect_api_key", { key: "sk-abc" }],
  ["openUrl", () => api.openUrl("https://example.org"), "open_url", { url: "https://example.org" }],
  ["listModes", () => api.listModes(), "list_modes", {}],
  ["setActiveMode", () => api.setActiveMode(3), "set_active_mode", { modeId: 3 }],
  [
    "createMode",
    () => api.createMode(mode),
    "create_mode",
    { name: "Mail", description: "Formel", systemPrompt: "Skriv pænt", llmModel: "gpt-4o-mini" },
  ],
  [
    "updateMode",
    () => api.updateMode({ id: 7, ...mode }),
    "update_mode",
    { id: 7, name: "Mail", description: "Formel", systemPrompt: "Skriv pænt", llmModel: "gpt-4o-mini" },
  ],
  ["deleteMode", () => api.deleteMode(7), "delete_mode", { id: 7 }],
  ["listVocab", () => api.listVocab(), "list_vocab", {}],
  ["addVocab", () => api.addVocab("vokari", "Vokari"), "add_vocab", { term: "vokari", replacement: "Vokari" }],
  ["deleteVocab", () => api.deleteVocab(2), "delete_vocab", { id: 2 }],
  [
    "importVocab",
    () => api.importVocab([{ term: "a", replacement: "A" }]),
    "import_vocab",
    { items: [{ term: "a", replacement: "A" }] },
  ],
  ["listSnippets", () => api.listSnippets(), "list_snippets", {}],
  ["addSnippet", () => api.addSnippet("mvh", "Med venlig hilsen"), "add_snippet", { trigger: "mvh", expansion: "Med venlig hilsen" }],
  ["deleteSnippet", () => api.deleteSnippet(4), "delete_snippet", { id: 4 }],
  ["getUsageSummary", () => api.getUsageSummary(), "get_usage_summary", {}],
  ["resetUsage", () => api.resetUsage(), "reset_usage", {}],
  ["getRecentHistory default", () => api.getRecentHistory(), "get_recent_history", { limit: 20 }],
  ["getRecentHistory", () => api.getRecentHistory(5), "get_recent_history", { limit: 5 }],
  ["deleteHistory", () => api.deleteHistory(9), "delete_history", { id: 9 }],
  ["clearHistory", () => api.clearHistory(), "clear_history", {}],
  ["reprocessHistory", () => api.reprocessHistory(9, 2), "reprocess_history", { id: 9, modeId: 2 }],
  ["transcribeFile", () => api.transcribeFile("/tmp/a.mp3"), "transcribe_file", { path: "/tmp/a.mp3" }],
  ["triggerAsk", () => api.triggerAsk(), "trigger_ask", {}],
  ["triggerReminder", () => api.triggerReminder(), "trigger_reminder", {}],
  ["listReminders", () => api.listReminders(), "list_reminders", {}],
  ["deleteReminder", () => api.deleteReminder(1), "delete_reminder", { id: 1 }],
  ["getAskState", () => api.getAskState(), "get_ask_state", {}],
  ["hideAskPanel", () => api.hideAskPanel(), "hide_ask_panel", {}],
  ["stopAsk", () => api.stopAsk(), "stop_ask", {}],
  ["getReminderState", () => api.getReminderState(), "get_reminder_state", {}],
  ["hideReminder", () => api.hideReminder(), "hide_reminder", {}],
  ["accessibilityOk", () => api.accessibilityOk(), "accessibility_ok", {}],
  ["openAccessibilitySettings", () => api.openAccessibilitySettings(), "open_accessibility_settings", {}],
  ["waylandSession", () => api.waylandSession(), "wayland_session", {}],
  ["trayAvailable", () => api.trayAvailable(), "tray_available", {}],
  ["quitApp", () => api.quitApp(), "quit_app", {}],
  ["openMicrophoneSettings", () => api.openMicrophoneSettings(), "open_microphone_settings", {}],
  ["appVersion", () => api.appVersion(), "app_version", {}],
  ["checkUpdate", () => api.checkUpdate(), "check_update", {}],
  ["installUpdate", () => api.installUpdate(), "install_update", {}],
];

describe("command wrappers", () => {
  it.each(cases)("%s sends its command with exactly its arguments", async (_, call, cmd, args) => {
    await call();
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it("passes results and error values through unchanged", async () => {
    fake.answer("get_usage_summary", () => ({ total_dkk: 1.5, today_dkk: 0.25, count: 3 }));
    fake.answer("connect_api_key", () => {
      throw { kind: "quota", message: "mangler saldo" };
    });
    await expect(api.getUsageSummary()).resolves.toEqual({ total_dkk: 1.5, today_dkk: 0.25, count: 3 });
    await expect(api.connectApiKey("sk-x")).rejects.toEqual({ kind: "quota", message: "mangler saldo" });
    expect(fake.called("connect_api_key")).toHaveLength(1); // no retry
  });
});

describe("event subscriptions", () => {
  it("hand over the payloads and end with their handles", () => {
    const seen: unknown[] = [];
    const offs = [
      api.onStatus((e) => seen.push(["status", e])),
      api.onUsage((u) => seen.push(["usage", u])),
      api.onSettingsChanged((...a: unknown[]) => seen.push(["settings-changed", a.length])),
      api.onLevel((l) => seen.push(["level", l])),
      api.onTrayAvailable((a) => seen.push(["tray-available", a])),
    ];
    fake.emit("status", { state: "done", detail: null, action: null });
    fake.emit("usage", { total_dkk: 2, today_dkk: 1, count: 4 });
    fake.emit("settings-changed", { key: "mic_id" });
    fake.emit("level", 0.3);
    fake.emit("tray-available", false);
    expect(seen).toEqual([
      ["status", { state: "done", detail: null, action: null }],
      ["usage", { total_dkk: 2, today_dkk: 1, count: 4 }],
      ["settings-changed", 0],
      ["level", 0.3],
      ["tray-available", false],
    ]);
    offs.forEach((off) => off());
    for (const e of ["status", "usage", "settings-changed", "level", "tray-available"]) {
      expect(fake.listeners(e)).toBe(0);
    }
  });
});

describe("pickAudioFile", () => {
  it("opens one file with the audio and video filter", async () => {
    await api.pickAudioFile();
    expect(fake.calls).toEqual([
      {
        cmd: "plugin:dialog|open",
        args: {
          options: {
            multiple: false,
            directory: false,
            filters: [
              { name: "Lyd & video", extensions: ["mp3", "m4a", "wav", "ogg", "oga", "flac", "webm", "mp4", "mpeg", "mpga"] },
            ],
          },
        },
      },
    ]);
  });

  it.each([
    ["a path", "/home/a/møde.m4a", "/home/a/møde.m4a"],
    ["a cancel", null, null],
    ["a list", ["/x/a.wav", "/x/b.wav"], "/x/a.wav"],
    ["an empty list", [], null],
    ["an object", { path: "/x/c.ogg" }, "/x/c.ogg"],
    ["an object without a path", { name: "c.ogg" }, null],
  ])("answers %s", async (_, dialog, path) => {
    fake.answer("plugin:dialog|open", () => dialog);
    await expect(api.pickAudioFile()).resolves.toBe(path);
  });
});
