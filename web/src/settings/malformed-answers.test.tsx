// An answer that is not what its command promises counts as a failure, and a
// tab that breaks all the same shows why without taking the window with it.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../test/fake-page-api";
import { nativeSide, openTab } from "../test/settings-window";
import { MALFORMED_ANSWER } from "./answers";
import { SettingsApp } from "./SettingsApp";
import { CHECK_FAILED } from "./tabs/UpdateSection";

vi.mock("../lib/page-api", () => import("../test/fake-page-api"));

const broken = vi.hoisted(() => ({ history: false }));
vi.mock("./tabs/HistoryTab", async (load) => {
  const real = await load<typeof import("./tabs/HistoryTab")>();
  return {
    ...real,
    HistoryTab: () => {
      if (broken.history) throw new Error("historikken kunne ikke tegnes");
      return <real.HistoryTab />;
    },
  };
});

beforeEach(() => {
  nativeSide();
  broken.history = false;
});

const title = () => screen.getByRole("heading", { level: 1 });
const tab = (label: string) => fireEvent.click(screen.getByText(label, { selector: "nav button" }));

describe("a malformed answer counts as a failure", () => {
  it.each([
    ["list_reminders", "Reminders", [{ id: 1, text: "Ring til tandlægen", notified: false }], "Ingen påmindelser endnu."],
    [
      "get_recent_history",
      "Historik",
      [{ id: 1, processed_text: "Hej.", created_at: "2026-06-22T09:14:00Z" }],
      "Ingen dikteringer endnu.",
    ],
    ["list_vocab", "Ordbog", [{ id: 1, replacement: "Vokari" }], "Ingen ord tilføjet endnu."],
    ["list_snippets", "Snippets", [{ id: 1, trigger: "mailsig", expansion: "Hilsen" }, null], "Ingen snippets endnu."],
    ["list_reminders", "Reminders", { id: 1 }, "Ingen påmindelser endnu."],
  ])("%s answering %j leaves %s as it was", async (cmd, label, answer, empty) => {
    fake.answer(cmd, () => answer);
    await openTab(label);
    expect(title()).toHaveTextContent(label);
    expect(screen.getByText(empty)).toBeInTheDocument();
  });

  it("a list of modes with a malformed one shows no cards, and the history's panel offers no mode", async () => {
    fake.answer("list_modes", () => [{ id: 1, name: "Diktering" }]);
    fake.answer("get_recent_history", () => [
      { id: 1, raw_text: "hej", processed_text: "Hej.", created_at: "2026-06-22T09:14:00Z" },
    ]);
    await openTab("Tilstande");
    expect(within(screen.getByTestId("mode-cards")).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "+ Tilføj tilstand",
    ]);
    tab("Historik");
    await fake.settle();
    fireEvent.click(screen.getByRole("button", { name: "Behandl igen" }));
    expect(screen.getByRole("button", { name: "Kør" })).toBeDisabled();
  });

  it("a reload that answers malformed keeps the list shown", async () => {
    let answer: unknown = [{ id: 4, text: "Ring til tandlægen", remind_at: "2026-06-23 09:00:00", notified: false }];
    fake.answer("list_reminders", () => answer);
    await openTab("Reminders");
    answer = [{ id: 4, text: "Ring til tandlægen", remind_at: null, notified: false }];
    fireEvent.click(screen.getByRole("button", { name: "Slet" }));
    await fake.settle();
    expect(fake.called("list_reminders")).toHaveLength(2);
    expect(screen.getByText("Ring til tandlægen")).toBeInTheDocument();
  });

  it.each([
    ["no cleaned text", { raw: "øh det vi skal nå" }],
    ["a list", [{ raw: "a", cleaned: "A" }]],
    ["nothing", null],
  ])("a transcription that answers %s shows the failure and enables the button again", async (_, answer) => {
    fake.answer("plugin:dialog|open", () => "/home/anne/møde.m4a");
    fake.answer("transcribe_file", () => answer);
    await openTab("Filtransskription");
    fireEvent.click(screen.getByRole("button", { name: "Vælg fil …" }));
    await fake.settle();
    expect(screen.getByText(MALFORMED_ANSWER)).toBeInTheDocument();
    expect(screen.queryByTestId("transcript")).toBeNull();
    expect(screen.getByRole("button", { name: "Vælg fil …" })).toBeEnabled();
  });

  it.each([
    ["an object", { text: "Hej Anne." }],
    ["nothing", null],
  ])("a re-processing that answers %s shows the failure in the panel and reloads nothing", async (_, answer) => {
    fake.answer("list_modes", () => [
      { id: 1, name: "Diktering", description: "", system_prompt: "", is_builtin: true, llm_model: "" },
    ]);
    fake.answer("get_recent_history", () => [
      { id: 1, raw_text: "hej", processed_text: "Hej.", created_at: "2026-06-22T09:14:00Z" },
    ]);
    fake.answer("reprocess_history", () => answer);
    await openTab("Historik");
    fireEvent.click(screen.getByRole("button", { name: "Behandl igen" }));
    fireEvent.click(screen.getByRole("button", { name: "Kør" }));
    await fake.settle();
    expect(screen.getByText(MALFORMED_ANSWER)).toHaveClass("text-(--recording)");
    expect(screen.getByRole("button", { name: "Kør" })).toBeEnabled();
    expect(fake.called("get_recent_history")).toHaveLength(1);
  });

  it.each([["4"], [-1], [2.5], [null], [{ added: 4 }]])(
    "an import answering %j shows no count and leaves the list",
    async (answer) => {
      fake.answer("import_vocab", () => answer);
      await openTab("Ordbog");
      const file = { name: "ord.csv", arrayBuffer: async () => new TextEncoder().encode("Vokari\n").buffer };
      fireEvent.change(screen.getByTestId("vocab-file"), { target: { files: [file] } });
      await fake.settle();
      expect(fake.called("import_vocab")).toHaveLength(1);
      expect(screen.queryByText(/ord importeret/)).toBeNull();
      expect(fake.called("list_vocab")).toHaveLength(1);
    },
  );

  it.each([
    ["notes that are not text", { version: "1.0.4", notes: ["Rettelser"] }],
    ["no version", { notes: "" }],
    ["a text", "1.0.4"],
  ])("an update check answering %s shows the check's failure", async (_, answer) => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.answer("check_update", () => answer);
    await openTab("Generelt");
    fireEvent.click(screen.getByRole("button", { name: "Søg efter opdateringer" }));
    await fake.settle();
    expect(screen.getByText(CHECK_FAILED)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Søg efter opdateringer" })).toBeEnabled();
    quiet.mockRestore();
  });

  it("the usage figures keep the last good summary, from the start and from events", async () => {
    fake.answer("get_usage_summary", () => ({ total_dkk: "12", today_dkk: 1, count: 3 }));
    await openTab("Forbrug");
    const tiles = () => screen.getAllByTestId("usage-tile").map((t) => t.lastElementChild!.textContent);
    expect(tiles()).toEqual(["0,00\u00a0kr.", "0,00\u00a0kr.", "0"]);
    fake.emit("usage", { total_dkk: 12.5, today_dkk: 2, count: 7 });
    for (const bad of [null, { total_dkk: 1, today_dkk: 1 }, [1, 2, 3]]) fake.emit("usage", bad);
    expect(tiles()).toEqual(["12,50\u00a0kr.", "2,00\u00a0kr.", "7"]);
  });

  it("a device list with a name that is not text leaves the list as it was", async () => {
    fake.answer("list_microphones", () => ["USB-mikrofon", null]);
    await openTab("Diktering");
    const list = screen.getByRole("combobox", { name: "Mikrofon" });
    expect(within(list).getAllByRole("option").map((o) => o.textContent)).toEqual(["Systemstandard"]);
  });
});

describe("a tab that breaks", () => {
  it("shows its error in its place; the frame and the other tabs work, and entering it again tries afresh", async () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    broken.history = true;
    render(<SettingsApp />);
    await fake.settle();
    tab("Historik");
    await fake.settle();
    expect(title()).toHaveTextContent("Historik");
    expect(screen.getByRole("alert")).toHaveTextContent("Fanen kunne ikke vises: historikken kunne ikke tegnes");
    expect(screen.getByTestId("status")).toHaveTextContent("Klar");

    tab("Generelt");
    await fake.settle();
    expect(screen.getByRole("button", { name: "Skift nøgle" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();

    broken.history = false;
    tab("Historik");
    await act(async () => fake.settle());
    expect(screen.getByText("Ingen dikteringer endnu.")).toBeInTheDocument();
    quiet.mockRestore();
  });
});
