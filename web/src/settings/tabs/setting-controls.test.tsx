import { fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../../test/fake-page-api";
import { doubleClick, hold, nativeSide, openTab, stored } from "../../test/settings-window";
import { SettingsApp } from "../SettingsApp";

vi.mock("../../lib/page-api", () => import("../../test/fake-page-api"));

beforeEach(() => nativeSide());

const select = (name: string) => screen.getByRole("combobox", { name }) as HTMLSelectElement;
const toggle = (name: string) => screen.getByRole("switch", { name });
const shownOption = (name: string) => select(name).selectedOptions[0]?.textContent;

describe("controls stored with saveSetting", () => {
  it.each([
    ["Diktering", "Lyd-feedback", null, "sound_feedback", "false"],
    ["Diktering", "Indikator-placering", "top-center", "indicator_pos", "top-center"],
    ["Privatliv & model", "Talesprog", "en", "language", "en"],
    ["Privatliv & model", "Transskriptionsmodel", "whisper-1", "transcribe_model", "whisper-1"],
    ["Privatliv & model", "Rensningsmodel", "gpt-4o", "clean_model", "gpt-4o"],
    ["Privatliv & model", "Rens tekst med AI", null, "clean_enabled", "false"],
    ["Privatliv & model", "Endpoint", "https://eu.api.openai.com/v1", "base_url", "https://eu.api.openai.com/v1"],
    ["Vokari AI", "AI-model", "gpt-4o", "ai_model", "gpt-4o"],
  ])("%s › %s stores %s as %s = %s and shows it once stored", async (tab, name, choice, key, value) => {
    const done = hold("update_setting");
    await openTab(tab);
    if (choice === null) fireEvent.click(toggle(name));
    else fireEvent.change(select(name), { target: { value: choice } });
    expect(fake.called("update_setting").map((c) => c.args)).toEqual([{ key, value }]);
    // Not shown before the command has succeeded.
    if (choice === null) expect(toggle(name)).toHaveAttribute("aria-checked", "true");
    else expect(select(name).value).not.toBe(choice);
    await done();
    if (choice === null) expect(toggle(name)).toHaveAttribute("aria-checked", "false");
    else expect(select(name).value).toBe(choice);
  });

  it("falls back to the stored value when update_setting fails", async () => {
    stored.language = "da";
    fake.answer("update_setting", () => {
      throw "Endpoint skal starte med https:// (http:// kun for localhost).";
    });
    await openTab("Privatliv & model");
    fireEvent.change(select("Endpoint"), { target: { value: "https://eu.api.openai.com/v1" } });
    fireEvent.click(toggle("Rens tekst med AI"));
    await fake.settle();
    expect(select("Endpoint").value).toBe("https://api.openai.com/v1");
    expect(toggle("Rens tekst med AI")).toHaveAttribute("aria-checked", "true");
    expect(screen.queryByText(/Endpoint skal starte/)).toBeNull();
  });
});

describe("defaults while a setting is missing", () => {
  it.each([
    ["Generelt", "Start ved login", "switch", "false"],
    ["Diktering", "Push-to-talk tast", "combobox", "fn"],
    ["Diktering", "Mikrofon", "combobox", "Systemstandard"],
    ["Diktering", "Lyd-feedback", "switch", "true"],
    ["Diktering", "Indikator-placering", "combobox", "Nederst (midt)"],
    ["Privatliv & model", "Talesprog", "combobox", "Dansk"],
    ["Privatliv & model", "Transskriptionsmodel", "combobox", "gpt-transcribe"],
    ["Privatliv & model", "Rensningsmodel", "combobox", "gpt-4.1-mini"],
    ["Privatliv & model", "Rens tekst med AI", "switch", "true"],
    ["Privatliv & model", "Endpoint", "combobox", "api.openai.com (standard)"],
    ["Vokari AI", "AI-model", "combobox", "gpt-4o-mini"],
  ])("%s › %s shows %s %s", async (tab, name, role, shown) => {
    await openTab(tab);
    if (role === "switch") expect(toggle(name)).toHaveAttribute("aria-checked", shown);
    else expect(shownOption(name)).toBe(shown);
  });

  it("shows the stored values once get_settings answers", async () => {
    const answer = hold("get_settings");
    render(<SettingsApp />);
    await fake.settle();
    fireEvent.click(screen.getByRole("button", { name: "Privatliv & model" }));
    expect(shownOption("Talesprog")).toBe("Dansk");
    await answer({ language: "auto", clean_enabled: "false" });
    expect(shownOption("Talesprog")).toBe("Auto");
    expect(toggle("Rens tekst med AI")).toHaveAttribute("aria-checked", "false");
  });
});

describe("controls with their own command", () => {
  it("Start ved login sends set_autostart and then shows the reloaded settings", async () => {
    fake.answer("set_autostart", ({ enabled }) => {
      stored.autostart = String(enabled);
      return null;
    });
    await openTab("Generelt");
    const reads = fake.called("get_settings").length;
    fireEvent.click(toggle("Start ved login"));
    await fake.settle();
    expect(fake.called("set_autostart").map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(fake.called("get_settings")).toHaveLength(reads + 1);
    expect(toggle("Start ved login")).toHaveAttribute("aria-checked", "true");
  });

  it.each([
    [
      "set_autostart",
      "Generelt",
      () => fireEvent.click(toggle("Start ved login")),
      () => expect(toggle("Start ved login")).toHaveAttribute("aria-checked", "false"),
    ],
    [
      "set_ptt_key",
      "Diktering",
      () => fireEvent.change(select("Push-to-talk tast"), { target: { value: "right_option" } }),
      () => expect(screen.getByText("fn", { selector: "kbd" })).toBeInTheDocument(),
    ],
  ])("a failed %s reloads nothing and keeps the stored value", async (cmd, tab, change, showsStored) => {
    fake.answer(cmd, () => {
      throw "kunne ikke opdatere login-element";
    });
    await openTab(tab);
    const reads = fake.called("get_settings").length;
    change();
    await fake.settle();
    expect(fake.called(cmd)).toHaveLength(1);
    expect(fake.called("get_settings")).toHaveLength(reads);
    expect(screen.queryByText("kunne ikke opdatere login-element")).toBeNull();
    showsStored();
  });

  it("the push-to-talk key shows in the key cap after the settings are reloaded", async () => {
    fake.answer("set_ptt_key", ({ key }) => {
      stored.ptt_key = key as string;
      return null;
    });
    await openTab("Diktering");
    expect(screen.getByText("fn", { selector: "kbd" })).toBeInTheDocument();
    fireEvent.change(select("Push-to-talk tast"), { target: { value: "right_option" } });
    await fake.settle();
    expect(fake.called("set_ptt_key")[0].args).toEqual({ key: "right_option" });
    expect(screen.getByText("Højre Alt", { selector: "kbd" })).toBeInTheDocument();
  });

  it("shows a stored push-to-talk key that the list does not offer unchanged", async () => {
    stored.ptt_key = "caps_lock";
    await openTab("Diktering");
    expect(screen.getByText("caps_lock", { selector: "kbd" })).toBeInTheDocument();
    expect(shownOption("Push-to-talk tast")).toBe("caps_lock");
  });

  it.each([
    ["USB-mikrofon", "USB-mikrofon"],
    ["Systemstandard", ""],
  ])("choosing %s sends set_microphone and stores mic_id %j", async (label, device) => {
    stored.mic_id = "MacBook-mikrofon";
    const mic = hold("set_microphone");
    await openTab("Diktering");
    const option = within(select("Mikrofon")).getByRole("option", { name: label }) as HTMLOptionElement;
    fireEvent.change(select("Mikrofon"), { target: { value: option.value } });
    await fake.settle();
    // Stored without waiting for set_microphone.
    expect(fake.called("set_microphone").map((c) => c.args)).toEqual([{ device }]);
    expect(fake.called("update_setting").map((c) => c.args)).toEqual([{ key: "mic_id", value: device }]);
    expect(shownOption("Mikrofon")).toBe(label);
    await mic();
  });

  it("follows a microphone chosen in the menu through settings-changed", async () => {
    await openTab("Diktering");
    expect(within(select("Mikrofon")).getAllByRole("option").map((o) => o.textContent)).toEqual([
      "Systemstandard",
      "MacBook-mikrofon",
      "USB-mikrofon",
    ]);
    stored.mic_id = "Jabra Evolve";
    fake.answer("list_microphones", () => ["Jabra Evolve"]);
    fake.emit("settings-changed", null);
    await fake.settle();
    expect(shownOption("Mikrofon")).toBe("Jabra Evolve");
    expect(within(select("Mikrofon")).getAllByRole("option")).toHaveLength(2);
  });

  it("shows a stored microphone that is not connected by its name", async () => {
    stored.mic_id = "Gammel headset";
    await openTab("Diktering");
    expect(shownOption("Mikrofon")).toBe("Gammel headset");
  });
});

describe("buttons that start a take", () => {
  it.each([
    ["Vokari AI", "trigger_ask"],
    ["Reminders", "trigger_reminder"],
  ])("%s › Start sends %s and keeps its label, also when it fails", async (tab, cmd) => {
    fake.answer(cmd, () => {
      throw "nej";
    });
    await openTab(tab);
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await fake.settle();
    expect(fake.called(cmd)).toHaveLength(2);
  });

  // A second press ends the take; the second click of a double click is no second press.
  it.each([
    ["Vokari AI", "trigger_ask"],
    ["Reminders", "trigger_reminder"],
  ])("%s › a double click on Start sends %s once", async (tab, cmd) => {
    await openTab(tab);
    await doubleClick(() => screen.getByRole("button", { name: "Start" }));
    expect(fake.called(cmd)).toHaveLength(1);
  });
});
