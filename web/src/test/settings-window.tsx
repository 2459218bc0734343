// Opens the settings window on one tab, against the fake page API with the
// answers of a user who has a key stored. Tests add or replace answers first.
import { fireEvent, render, screen } from "@testing-library/react";
import { SettingsApp } from "../settings/SettingsApp";
import * as fake from "./fake-page-api";

/** The stored settings that get_settings answers; a test may change them. */
export let stored: Record<string, string> = {};

export function nativeSide(settings: Record<string, string> = {}): void {
  fake.reset();
  stored = { ...settings };
  fake.answer("get_settings", () => ({ ...stored }));
  fake.answer("update_setting", ({ key, value }) => {
    stored[key as string] = value as string;
    return null;
  });
  fake.answer("list_microphones", () => ["MacBook-mikrofon", "USB-mikrofon"]);
  fake.answer("has_api_key", () => true);
  fake.answer("accessibility_ok", () => true);
  fake.answer("get_usage_summary", () => ({ total_dkk: 0, today_dkk: 0, count: 0 }));
  fake.answer("app_version", () => "1.0.3");
  for (const list of ["list_modes", "list_vocab", "list_snippets", "list_reminders", "get_recent_history"]) {
    fake.answer(list, () => []);
  }
}

export async function openTab(label: string) {
  const view = render(<SettingsApp />);
  await fake.settle();
  fireEvent.click(screen.getByText(label, { selector: "nav button" }));
  await fake.settle();
  return view;
}

/** Makes `cmd` wait; the returned function answers it (or rejects with `err`). */
export function hold(cmd: string) {
  let settle!: (ok: unknown, err?: unknown) => void;
  fake.answer(
    cmd,
    () =>
      new Promise((resolve, reject) => {
        settle = (ok, err) => (err === undefined ? resolve(ok) : reject(err));
      }),
  );
  return async (ok: unknown = null, err?: unknown) => {
    settle(ok, err);
    await fake.settle();
  };
}

/**
 * A double click as a pointer makes it: the first click, then — once the
 * answers it started have come — the second, which carries detail 2 and lands
 * on whatever `under` finds under the pointer by then.
 */
export async function doubleClick(under: () => HTMLElement) {
  fireEvent.click(under(), { detail: 1 });
  await fake.settle();
  const second = under();
  fireEvent.click(second, { detail: 2 });
  fireEvent.dblClick(second, { detail: 2 });
  await fake.settle();
}
