import { fireEvent, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Mode } from "../../api";
import * as fake from "../../test/fake-page-api";
import { doubleClick, hold, nativeSide, openTab, stored } from "../../test/settings-window";
import { activeModeId } from "./ModesTab";

vi.mock("../../lib/page-api", () => import("../../test/fake-page-api"));

const PROMPT = "Ret stavefejl.\n  Bevar ordlyden.";
let modes: Mode[];

// The mode commands over an in-memory table, as the native side keeps it.
beforeEach(() => {
  nativeSide({ active_mode: "1" });
  modes = [
    { id: 1, name: "Diktering", description: "Ren diktering", system_prompt: PROMPT, is_builtin: true, llm_model: "gpt-4o" },
    { id: 2, name: "Prompt", description: "", system_prompt: "Lav en prompt.", is_builtin: true, llm_model: "" },
    { id: 7, name: "Mail", description: "Til kunder", system_prompt: "Skriv en mail.", is_builtin: false, llm_model: "" },
  ];
  fake.answer("list_modes", () => modes.map((m) => ({ ...m })));
  fake.answer("set_active_mode", ({ modeId }) => {
    stored.active_mode = String(modeId);
    return null;
  });
  fake.answer("create_mode", (a) => {
    const id = Math.max(...modes.map((m) => m.id)) + 1;
    modes.push({
      id,
      name: a.name as string,
      description: a.description as string,
      system_prompt: a.systemPrompt as string,
      llm_model: a.llmModel as string,
      is_builtin: false,
    });
    return id;
  });
  fake.answer("update_mode", (a) => {
    const m = modes.find((x) => x.id === a.id)!;
    Object.assign(m, { name: a.name, description: a.description, system_prompt: a.systemPrompt, llm_model: a.llmModel });
    return null;
  });
  fake.answer("delete_mode", ({ id }) => {
    modes = modes.filter((m) => m.id !== id);
    if (stored.active_mode === String(id)) stored.active_mode = "1";
    return null;
  });
});

const cards = () => within(screen.getByTestId("mode-cards")).getAllByRole("button");
const nameOf = (card: HTMLElement) => card.querySelector("div > div")?.textContent;
const card = (name: string) => {
  const found = cards().find((c) => nameOf(c) === name);
  if (!found) throw new Error(`no card ${name}`);
  return found;
};
const activeCards = () => cards().filter((c) => within(c).queryByText("Aktiv")).map(nameOf);
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const calls = (cmd: string) => fake.called(cmd).map((c) => c.args);

describe("active mode setting", () => {
  it.each([
    ["3", 3],
    ["12abc", 12],
    [undefined, 1],
    ["", 1],
    ["0", 1],
    ["x2", 1],
    [" 2", 1],
    ["-2", 1],
  ])("%j reads as mode %d", (text, id) => {
    expect(activeModeId(text)).toBe(id);
  });
});

describe("modes tab", () => {
  it("shows a card per mode, the active badge, and Ingen beskrivelse for an empty description", async () => {
    stored.active_mode = "7";
    await openTab("Tilstande");
    expect(activeCards()).toEqual(["Mail"]);
    expect(within(card("Prompt")).getByText("Ingen beskrivelse")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "+ Tilføj tilstand" })).toBeInTheDocument();
  });

  it("a built-in card is activated at once and shown read-only, prompt kept as written", async () => {
    const activation = hold("set_active_mode");
    await openTab("Tilstande");
    fireEvent.click(card("Prompt"));
    expect(calls("set_active_mode")).toEqual([{ modeId: 2 }]);
    expect(activeCards()).toEqual(["Prompt"]);
    expect(screen.getByText("Indbygget tilstand — skrivebeskyttet. Duplikér for at tilpasse.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Gem" })).toBeNull();
    fireEvent.click(card("Diktering"));
    const prompt = screen.getByTestId("builtin-prompt");
    expect(prompt.textContent).toBe(PROMPT);
    expect(prompt).toHaveClass("whitespace-pre-wrap");
    await activation();
  });

  it("keeps the badge on the clicked card after a failed activation until the next reload", async () => {
    fake.answer("set_active_mode", () => {
      throw "nej";
    });
    await openTab("Tilstande");
    fireEvent.click(card("Mail"));
    await fake.settle();
    expect(activeCards()).toEqual(["Mail"]);
    fake.emit("settings-changed", null);
    await fake.settle();
    expect(activeCards()).toEqual(["Diktering"]);
  });

  it.each([
    [
      "Duplikér som ny tilstand",
      { name: "Diktering (kopi)", description: "Ren diktering", systemPrompt: PROMPT, llmModel: "gpt-4o" },
      "gpt-4o",
    ],
    [
      "+ Tilføj tilstand",
      {
        name: "Ny tilstand",
        description: "",
        systemPrompt:
          "Du modtager rå tale-til-tekst. Omskriv den sådan: (beskriv her hvad tilstanden skal gøre). Svar KUN med den færdige tekst.",
        llmModel: "",
      },
      "Standard",
    ],
  ])("%s creates the mode and opens it in the editor without activating it", async (button, args, model) => {
    await openTab("Tilstande");
    fireEvent.click(card("Diktering"));
    fireEvent.click(screen.getByRole("button", { name: button }));
    await fake.settle();
    expect(calls("create_mode")).toEqual([args]);
    expect(calls("set_active_mode")).toEqual([{ modeId: 1 }]);
    expect(field("Navn").value).toBe(args.name);
    expect(field("System-prompt (instruks til AI'en)").value).toBe(args.systemPrompt);
    expect((screen.getByLabelText("Rensningsmodel (valgfri — ellers standard)") as HTMLSelectElement).selectedOptions[0].textContent).toBe(model);
    expect(card(args.name)).toHaveClass("ring-1");
    expect(activeCards()).toEqual(["Diktering"]);
  });

  // The new card takes the add card's cell, so the second click lands on it;
  // when create_mode is slow, it lands on the add card again.
  it.each([
    ["before the second click", false],
    ["after the second click", true],
  ])("a double click on + Tilføj tilstand answered %s adds one mode and activates nothing", async (_, slow) => {
    const created = slow ? hold("create_mode") : null;
    const made = { id: 8, name: "Ny tilstand", description: "", system_prompt: "", is_builtin: false, llm_model: "" };
    await openTab("Tilstande");
    await doubleClick(() => cards()[3]);
    if (created) {
      modes.push(made);
      await created(made.id);
    }
    expect(calls("create_mode")).toHaveLength(1);
    expect(calls("set_active_mode")).toEqual([]);
    expect(cards().slice(0, -1).map(nameOf)).toEqual(["Diktering", "Prompt", "Mail", "Ny tilstand"]);
    expect(activeCards()).toEqual(["Diktering"]);
    expect(field("Navn").value).toBe("Ny tilstand");
  });

  it("saves the edit copy with update_mode, reading Gemmer… meanwhile, and keeps the editor open", async () => {
    const saved = hold("update_mode");
    await openTab("Tilstande");
    fireEvent.click(card("Mail"));
    fireEvent.change(field("Navn"), { target: { value: "Mail til kunder" } });
    fireEvent.change(field("Kort beskrivelse"), { target: { value: "Venlig" } });
    fireEvent.change(field("System-prompt (instruks til AI'en)"), { target: { value: "Skriv kort.\n" } });
    fireEvent.change(screen.getByLabelText("Rensningsmodel (valgfri — ellers standard)"), { target: { value: "gpt-4.1-mini" } });
    fireEvent.click(screen.getByRole("button", { name: "Gem" }));
    expect(screen.getByRole("button", { name: "Gemmer…" })).toBeDisabled();
    expect(calls("update_mode")).toEqual([
      { id: 7, name: "Mail til kunder", description: "Venlig", systemPrompt: "Skriv kort.\n", llmModel: "gpt-4.1-mini" },
    ]);
    const lists = fake.called("list_modes").length;
    await saved();
    expect(fake.called("list_modes").length).toBeGreaterThan(lists);
    expect(screen.getByRole("button", { name: "Gem" })).toBeEnabled();
    expect(field("Navn").value).toBe("Mail til kunder");
  });

  it("a failed save clears the flag and keeps the typed copy", async () => {
    fake.answer("update_mode", () => {
      throw "indbyggede tilstande kan ikke redigeres — duplikér den i stedet";
    });
    await openTab("Tilstande");
    fireEvent.click(card("Mail"));
    fireEvent.change(field("Navn"), { target: { value: "Ændret" } });
    fireEvent.click(screen.getByRole("button", { name: "Gem" }));
    await fake.settle();
    expect(screen.getByRole("button", { name: "Gem" })).toBeEnabled();
    expect(field("Navn").value).toBe("Ændret");
    expect(screen.queryByText(/kan ikke redigeres/)).toBeNull();
  });

  it("keeps the edit copy when the list is reloaded by settings-changed", async () => {
    await openTab("Tilstande");
    fireEvent.click(card("Mail"));
    fireEvent.change(field("Navn"), { target: { value: "Halvt skrevet" } });
    modes[2].name = "Omdøbt i menuen";
    fake.emit("settings-changed", null);
    await fake.settle();
    expect(card("Omdøbt i menuen")).toBeInTheDocument();
    expect(field("Navn").value).toBe("Halvt skrevet");
  });

  it("deleting the active own mode closes the editor and moves the badge to the mode made active", async () => {
    stored.active_mode = "7";
    await openTab("Tilstande");
    fireEvent.click(card("Mail"));
    fireEvent.click(screen.getByRole("button", { name: "Slet tilstand" }));
    await fake.settle();
    expect(calls("delete_mode")).toEqual([{ id: 7 }]);
    expect(screen.queryByText("Redigér tilstand")).toBeNull();
    expect(cards().map(nameOf)).not.toContain("Mail");
    expect(activeCards()).toEqual(["Diktering"]);
  });

  it("a failed delete keeps the editor and the list", async () => {
    fake.answer("delete_mode", () => {
      throw "database is locked";
    });
    await openTab("Tilstande");
    fireEvent.click(card("Mail"));
    fireEvent.click(screen.getByRole("button", { name: "Slet tilstand" }));
    await fake.settle();
    expect(screen.getByText("Redigér tilstand")).toBeInTheDocument();
    expect(card("Mail")).toBeInTheDocument();
  });

  it("follows settings-changed only while it is shown", async () => {
    await openTab("Tilstande");
    expect(fake.listeners("settings-changed")).toBe(2);
    fireEvent.click(screen.getByRole("button", { name: "Ordbog" }));
    await fake.settle();
    expect(fake.listeners("settings-changed")).toBe(1);
  });
});
