// Text from commands, events and the user is shown as its characters, never as markup.
import { fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../test/fake-page-api";
import { nativeSide, openTab } from "../test/settings-window";

vi.mock("../lib/page-api", () => import("../test/fake-page-api"));

const MARKUP = '<img src=x onerror="window.__hacked=1"><b>fed</b>';

beforeEach(() => nativeSide());

describe("outside text", () => {
  it.each([
    [
      "a release note",
      "Generelt",
      () => fake.answer("check_update", () => ({ version: "9.9.9", notes: MARKUP })),
      () => fireEvent.click(screen.getByRole("button", { name: "Søg efter opdateringer" })),
    ],
    [
      "a transcript",
      "Filtransskription",
      () => {
        fake.answer("plugin:dialog|open", () => "/tmp/a.mp3");
        fake.answer("transcribe_file", () => ({ raw: MARKUP, cleaned: MARKUP }));
      },
      () => fireEvent.click(screen.getByRole("button", { name: "Vælg fil …" })),
    ],
    [
      "a mode name",
      "Tilstande",
      () =>
        fake.answer("list_modes", () => [
          { id: 5, name: MARKUP, description: "", system_prompt: "", is_builtin: false, llm_model: "" },
        ]),
      () => {},
    ],
    [
      "a reminder",
      "Reminders",
      () => fake.answer("list_reminders", () => [{ id: 1, text: MARKUP, remind_at: "2026-06-23 09:00:00", notified: false }]),
      () => {},
    ],
    [
      "a history line",
      "Historik",
      () => fake.answer("get_recent_history", () => [{ id: 1, raw_text: "x", processed_text: MARKUP, created_at: "" }]),
      () => {},
    ],
  ])("%s holding markup shows as those characters", async (_, tab, answer, act) => {
    answer();
    await openTab(tab);
    act();
    await fake.settle();
    expect(screen.getAllByText(MARKUP).length).toBeGreaterThan(0);
    expect(document.querySelector("img, b")).toBeNull();
    expect((window as { __hacked?: number }).__hacked).toBeUndefined();
  });
});
