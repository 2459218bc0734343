import { fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryItem, Mode } from "../../api";
import * as fake from "../../test/fake-page-api";
import { hold, nativeSide, openTab } from "../../test/settings-window";

vi.mock("../../lib/page-api", () => import("../../test/fake-page-api"));

const mode = (id: number, name: string, is_builtin = true): Mode => ({
  id,
  name,
  description: "",
  system_prompt: "",
  is_builtin,
  llm_model: "",
});

let history: HistoryItem[];
let nextId: number;
let confirm: ReturnType<typeof vi.spyOn>;

const ANNE = "Hej Anne, tak for sidst.";
const row = (id: number, processed: string, raw = processed): HistoryItem => ({
  id,
  raw_text: raw,
  processed_text: processed,
  created_at: "2026-06-22T09:14:00Z",
});

beforeEach(() => {
  nativeSide({ active_mode: "3" });
  history = [row(2, "Hej Anne, tak for sidst.", "hej anne tak for sidst"), row(1, "Husk mødet.", " Husk mødet. ")];
  nextId = 3;
  fake.answer("get_recent_history", ({ limit }) => history.slice(0, limit as number));
  fake.answer("list_modes", () => [mode(1, "Diktering"), mode(3, "Professionel"), mode(9, "Mail", false)]);
  fake.answer("delete_history", ({ id }) => {
    history = history.filter((h) => h.id !== id);
    return null;
  });
  fake.answer("clear_history", () => {
    history = [];
    return null;
  });
  fake.answer("reprocess_history", ({ id, modeId }) => {
    const text = `Ny udgave af ${id} i ${modeId}`;
    history.unshift(row(nextId++, text));
    return text;
  });
  confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
});
afterEach(() => confirm.mockRestore());

const entries = () => screen.queryAllByTestId("history-entry");
const entry = (text: string) => entries().find((e) => e.firstElementChild!.textContent === text)!;
const texts = () => entries().map((e) => e.firstElementChild!.textContent);
const calls = (cmd: string) => fake.called(cmd).map((c) => c.args);
const open = (text: string) => fireEvent.click(within(entry(text)).getByRole("button", { name: "Behandl igen" }));

describe("history", () => {
  it("loads the 20 newest and shows Hørt only where the raw text differs after trimming", async () => {
    await openTab("Historik");
    expect(calls("get_recent_history")).toEqual([{ limit: 20 }]);
    expect(texts()).toEqual(["Hej Anne, tak for sidst.", "Husk mødet."]);
    expect(within(entry(ANNE)).getByText("Hørt: hej anne tak for sidst")).toBeInTheDocument();
    expect(within(entry("Husk mødet.")).queryByText(/^Hørt: /)).toBeNull();
    expect(within(entry("Husk mødet.")).getByText(/2026/)).toBeInTheDocument();
  });

  it("says so when there are no lines, without Ryd historik", async () => {
    history = [];
    await openTab("Historik");
    expect(screen.getByText("Ingen dikteringer endnu.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Ryd historik" })).toBeNull();
  });

  it("Slet deletes the line and reloads; a failed delete keeps the list", async () => {
    await openTab("Historik");
    fireEvent.click(within(entry("Husk mødet.")).getByRole("button", { name: "Slet" }));
    await fake.settle();
    expect(calls("delete_history")).toEqual([{ id: 1 }]);
    expect(texts()).toEqual(["Hej Anne, tak for sidst."]);
    fake.answer("delete_history", () => {
      throw "database disk image is malformed";
    });
    fireEvent.click(within(entry(ANNE)).getByRole("button", { name: "Slet" }));
    await fake.settle();
    expect(texts()).toEqual(["Hej Anne, tak for sidst."]);
  });

  it.each([
    [false, 0, 2],
    [true, 1, 0],
  ])("Ryd historik confirmed %s clears %d times", async (answer, clears, left) => {
    confirm.mockReturnValue(answer);
    await openTab("Historik");
    fireEvent.click(screen.getByRole("button", { name: "Ryd historik" }));
    await fake.settle();
    expect(confirm).toHaveBeenCalledWith("Slet hele historikken? Dette kan ikke fortrydes.");
    expect(calls("clear_history")).toHaveLength(clears);
    expect(entries()).toHaveLength(left);
  });

  it("re-processes with the first mode of the list, not the active one, and shows the new row on top", async () => {
    const done = hold("reprocess_history");
    await openTab("Historik");
    open("Husk mødet.");
    const panel = entry("Husk mødet.");
    expect(within(panel).getByRole("button", { name: "Skjul" })).toBeInTheDocument();
    const select = within(panel).getByRole("combobox") as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(["Diktering", "Professionel", "Mail"]);
    expect(select.selectedOptions[0].textContent).toBe("Diktering");
    fireEvent.click(within(panel).getByRole("button", { name: "Kør" }));
    expect(calls("reprocess_history")).toEqual([{ id: 1, modeId: 1 }]);
    expect(within(panel).getByRole("button", { name: "Behandler …" })).toBeDisabled();
    history.unshift(row(nextId++, "Mødet er husket."));
    await done("Mødet er husket.");
    expect(texts()).toEqual(["Mødet er husket.", "Hej Anne, tak for sidst.", "Husk mødet."]);
    // The same line, found by its id, keeps its open panel and result.
    const kept = entries()[2];
    expect(within(kept).getByText("Mødet er husket.")).toHaveClass("whitespace-pre-wrap");
    expect(within(kept).getByRole("button", { name: "Kør" })).toBeEnabled();
  });

  it("sends the chosen mode and keeps the panel open with the error in red on failure", async () => {
    fake.answer("reprocess_history", () => {
      throw "ukendt tilstand";
    });
    await openTab("Historik");
    open(ANNE);
    const panel = entry(ANNE);
    fireEvent.change(within(panel).getByRole("combobox"), { target: { value: "9" } });
    fireEvent.click(within(panel).getByRole("button", { name: "Kør" }));
    await fake.settle();
    expect(calls("reprocess_history")).toEqual([{ id: 2, modeId: 9 }]);
    expect(within(panel).getByText("ukendt tilstand")).toHaveClass("text-(--recording)");
    expect(calls("get_recent_history")).toHaveLength(1);
    fireEvent.click(within(panel).getByRole("button", { name: "Skjul" }));
    expect(within(panel).queryByRole("combobox")).toBeNull();
  });

  it("offers no Kør without modes", async () => {
    fake.answer("list_modes", () => {
      throw "database is locked";
    });
    await openTab("Historik");
    open(ANNE);
    expect(within(entry(ANNE)).getByRole("button", { name: "Kør" })).toBeDisabled();
  });

  it("drops a line and its panel when it falls out of the 20 newest", async () => {
    history = Array.from({ length: 20 }, (_, i) => row(20 - i, `Linje ${20 - i}`));
    nextId = 21;
    await openTab("Historik");
    open("Linje 1");
    fireEvent.click(within(entry("Linje 1")).getByRole("button", { name: "Kør" }));
    await fake.settle();
    expect(entries()).toHaveLength(20);
    expect(texts()[0]).toBe("Ny udgave af 1 i 1");
    expect(texts()).not.toContain("Linje 1");
  });
});
