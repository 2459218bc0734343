// The settings window speaks of this computer and its keyboard: no other
// system's computer, keys or settings.
import { render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../test/fake-page-api";
import { nativeSide, openTab } from "../test/settings-window";
import { SettingsApp } from "./SettingsApp";
import { TABS } from "./tabs";

vi.mock("../lib/page-api", () => import("../test/fake-page-api"));

const FOREIGN = /\bMac\b|macOS|Option|⌥|Globe|🌐|Systemindstillinger|Finder/;

/** Every text the page shows or names: content, options, tooltips, labels, placeholders. */
function everyText(): string {
  const attributes = [...document.body.querySelectorAll("[title], [aria-label], [placeholder]")].flatMap((el) =>
    ["title", "aria-label", "placeholder"].map((a) => el.getAttribute(a) ?? ""),
  );
  return [document.body.textContent ?? "", ...attributes].join("\n");
}

beforeEach(() => {
  nativeSide({ ptt_key: "right_option" });
  fake.answer("list_microphones", () => ["Indbygget mikrofon"]);
});

describe("texts for this computer", () => {
  it.each(TABS.map((t) => t.label))("%s names no other system's computer, keys or settings", async (label) => {
    await openTab(label);
    expect(everyText()).not.toMatch(FOREIGN);
  });

  it("the key screen keeps the key on this computer", async () => {
    fake.answer("has_api_key", () => false);
    render(<SettingsApp />);
    await fake.settle();
    expect(screen.getByText(/^og klik Forbind\./)).toHaveTextContent(
      "og klik Forbind. Vokari gemmer nøglen lokalt på din computer i appens egne data — aldrig på vores servere.",
    );
    expect(everyText()).not.toMatch(FOREIGN);
  });

  it("the push-to-talk keys read as on this keyboard, under their stored values", async () => {
    await openTab("Diktering");
    const list = screen.getByRole("combobox", { name: "Push-to-talk tast" });
    expect([...within(list).getAllByRole("option")].map((o) => [(o as HTMLOptionElement).value, o.textContent])).toEqual([
      ["fn", "fn"],
      ["right_option", "Højre Alt"],
    ]);
    expect(screen.getByText("Højre Alt", { selector: "kbd" })).toBeInTheDocument();
    expect(screen.getByText(/^Om fn-tasten virker/)).toHaveTextContent(
      "Om fn-tasten virker som push-to-talk, afhænger af computeren: på mange bærbare når den aldrig frem til " +
        "skrivebordet. Højre Alt virker uden ændringer.",
    );
  });

  it("the history stays on this computer", async () => {
    await openTab("Historik");
    expect(screen.getByText("Seneste dikteringer (gemmes kun lokalt på din computer).")).toBeInTheDocument();
  });
});
