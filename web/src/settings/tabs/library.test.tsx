// The vocabulary and snippet tabs.
import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Snippet, VocabEntry } from "../../api";
import * as fake from "../../test/fake-page-api";
import { nativeSide, openTab } from "../../test/settings-window";
import { IMPORT_MESSAGE_MS } from "./VocabTab";

vi.mock("../../lib/page-api", () => import("../../test/fake-page-api"));

let vocab: VocabEntry[];
let snippets: Snippet[];

beforeEach(() => {
  nativeSide();
  vocab = [{ id: 1, term: "vå kari", replacement: "Vokari" }];
  snippets = [];
  fake.answer("list_vocab", () => vocab.map((v) => ({ ...v })));
  fake.answer("add_vocab", ({ term, replacement }) => {
    vocab.push({ id: vocab.length + 1, term: term as string, replacement: replacement as string });
    return vocab.length;
  });
  fake.answer("delete_vocab", ({ id }) => {
    vocab = vocab.filter((v) => v.id !== id);
    return null;
  });
  fake.answer("import_vocab", ({ items }) => (items as unknown[]).length);
  fake.answer("list_snippets", () => snippets.map((s) => ({ ...s })));
  fake.answer("add_snippet", ({ trigger, expansion }) => {
    snippets.push({ id: snippets.length + 1, trigger: trigger as string, expansion: expansion as string });
    return snippets.length;
  });
  fake.answer("delete_snippet", ({ id }) => {
    snippets = snippets.filter((s) => s.id !== id);
    return null;
  });
});
afterEach(() => vi.useRealTimers());

const field = (label: string | RegExp) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string | RegExp, text: string) => fireEvent.change(field(label), { target: { value: text } });
const calls = (cmd: string) => fake.called(cmd).map((c) => c.args);
const group = (title: RegExp) => screen.getByRole("heading", { name: title }).closest("section")!;
const words = () => screen.queryAllByTestId("vocab-entry").map((e) => e.firstElementChild!.firstElementChild!.textContent);
const entry = (word: string) => screen.getAllByTestId("vocab-entry").find((e) => e.textContent!.startsWith(word))!;

describe("vocabulary", () => {
  const correct = "Korrekt ord/navn";
  const heard = /^Fejlhøres som/;

  it("lists the words with their heard-as form", async () => {
    vocab.push({ id: 2, term: "", replacement: "Kubernetes" });
    await openTab("Ordbog");
    const list = group(/^Ord \(2\)$/);
    expect(within(list).getByText("rettes fra “vå kari”")).toBeInTheDocument();
    expect(within(list).getByText("Kubernetes").nextElementSibling).toBeNull();
  });

  it("says so when the list is empty", async () => {
    vocab = [];
    await openTab("Ordbog");
    expect(screen.getByText("Ingen ord tilføjet endnu.")).toBeInTheDocument();
    expect(group(/^Ord \(0\)$/)).toBeInTheDocument();
  });

  it.each([
    ["Enter in the correct-word field", () => fireEvent.keyDown(field(correct), { key: "Enter" })],
    ["Enter in the heard-as field", () => fireEvent.keyDown(field(heard), { key: "Enter" })],
    ["Tilføj", () => fireEvent.click(screen.getByRole("button", { name: "Tilføj" }))],
  ])("%s adds the trimmed pair, empties the fields and reloads", async (_, add) => {
    await openTab("Ordbog");
    type(correct, "  Mette Frederiksen ");
    type(heard, " mette fredriksen  ");
    add();
    await fake.settle();
    expect(calls("add_vocab")).toEqual([{ term: "mette fredriksen", replacement: "Mette Frederiksen" }]);
    expect(field(correct).value).toBe("");
    expect(field(heard).value).toBe("");
    expect(words()).toEqual(["Vokari", "Mette Frederiksen"]);
  });

  it("adds nothing while the correct word is blank, whatever the heard-as field holds", async () => {
    await openTab("Ordbog");
    type(correct, "   ");
    type(heard, "noget");
    fireEvent.keyDown(field(correct), { key: "Enter" });
    expect(screen.getByRole("button", { name: "Tilføj" })).toBeDisabled();
    expect(calls("add_vocab")).toEqual([]);
  });

  it("a failed add keeps the typed text", async () => {
    fake.answer("add_vocab", () => {
      throw "angiv det korrekte ord";
    });
    await openTab("Ordbog");
    type(correct, "Vokari");
    fireEvent.keyDown(field(correct), { key: "Enter" });
    await fake.settle();
    expect(field(correct).value).toBe("Vokari");
    expect(screen.queryByText("angiv det korrekte ord")).toBeNull();
  });

  it("Fjern deletes the word and reloads; a failed delete keeps the list", async () => {
    vocab.push({ id: 2, term: "", replacement: "Kubernetes" });
    await openTab("Ordbog");
    fireEvent.click(within(entry("Vokari")).getByRole("button", { name: "Fjern" }));
    await fake.settle();
    expect(calls("delete_vocab")).toEqual([{ id: 1 }]);
    expect(words()).toEqual(["Kubernetes"]);
    fake.answer("delete_vocab", () => {
      throw "database is locked";
    });
    fireEvent.click(within(entry("Kubernetes")).getByRole("button", { name: "Fjern" }));
    await fake.settle();
    expect(words()).toEqual(["Kubernetes"]);
  });

  describe("import", () => {
    const chooser = () => screen.getByTestId("vocab-file") as HTMLInputElement;
    // jsdom's File cannot hand out its bytes, so a file is anything with arrayBuffer().
    const choose = (content: string | Uint8Array) => {
      const bytes = typeof content === "string" ? new TextEncoder().encode(content) : content;
      const file = { name: "ord.csv", arrayBuffer: async () => bytes.slice().buffer };
      fireEvent.change(chooser(), { target: { files: [file] } });
    };
    const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

    it("offers .csv and .txt and opens the chooser from Importér CSV", async () => {
      await openTab("Ordbog");
      const click = vi.spyOn(chooser(), "click");
      fireEvent.click(screen.getByRole("button", { name: "Importér CSV" }));
      expect(click).toHaveBeenCalled();
      expect(chooser().accept).toBe(".csv,.txt");
    });

    it("imports the lines in one call, shows the count for 4 s and reloads the list", async () => {
      await openTab("Ordbog");
      vi.useFakeTimers();
      const lists = fake.called("list_vocab").length;
      choose("\uFEFFhørt;korrekt\r\nvå kari;Vokari\r\n\r\nKubernetes\r\na, ,b\r\n");
      await flush();
      expect(calls("import_vocab")).toEqual([
        {
          items: [
            { term: "hørt", replacement: "korrekt" },
            { term: "vå kari", replacement: "Vokari" },
            { term: "", replacement: "Kubernetes" },
            { term: "", replacement: "a" },
          ],
        },
      ]);
      expect(screen.getByText("4 ord importeret")).toBeInTheDocument();
      expect(fake.called("list_vocab").length).toBe(lists + 1);
      expect(chooser().value).toBe("");
      await flush(3999);
      expect(screen.getByText("4 ord importeret")).toBeInTheDocument();
      await flush(1);
      expect(screen.queryByText("4 ord importeret")).toBeNull();
    });

    it("imports the same file again, each message showing its full 4 s", async () => {
      await openTab("Ordbog");
      vi.useFakeTimers();
      fake.answer("import_vocab", () => 2);
      choose("a\nb\n");
      await flush(3000);
      fake.answer("import_vocab", () => 0);
      choose("a\nb\n");
      await flush(3000);
      expect(calls("import_vocab")).toHaveLength(2);
      expect(screen.getByText("0 ord importeret")).toBeInTheDocument();
      await flush(1000);
      expect(screen.queryByText(/ord importeret/)).toBeNull();
    });

    it("a file that is not UTF-8 shows no message and leaves the list", async () => {
      await openTab("Ordbog");
      const lists = fake.called("list_vocab").length;
      choose(new Uint8Array([0x68, 0xf8, 0x72, 0x74, 0x3b, 0x6b]));
      await fake.settle();
      expect(calls("import_vocab")).toEqual([]);
      expect(screen.queryByText(/ord importeret/)).toBeNull();
      expect(fake.called("list_vocab").length).toBe(lists);
      expect(words()).toEqual(["Vokari"]);
    });

    it.each([
      ["refused by the bridge", "invalid args `items` for command `import_vocab`"],
      ["that stored nothing", "Databasen er optaget af et andet program. Prøv igen om lidt."],
    ])("an import %s says why for 4 s, with no count, and leaves the list", async (_, failure) => {
      await openTab("Ordbog");
      vi.useFakeTimers();
      const lists = fake.called("list_vocab").length;
      fake.answer("import_vocab", () => {
        throw failure;
      });
      choose("a;b\n");
      await flush();
      expect(screen.getByText(failure)).toBeInTheDocument();
      expect(screen.queryByText(/ord importeret/)).toBeNull();
      expect(fake.called("list_vocab").length).toBe(lists);
      expect(words()).toEqual(["Vokari"]);
      await flush(IMPORT_MESSAGE_MS);
      expect(screen.queryByText(failure)).toBeNull();
    });

    it("imports a 5 MB file in one call", async () => {
      await openTab("Ordbog");
      const line = "fejlhørt ord;Korrekt Ord\r\n"; // 28 bytes
      const lines = Math.ceil((5 * 1024 * 1024) / new TextEncoder().encode(line).length);
      choose(line.repeat(lines));
      await fake.settle();
      const items = calls("import_vocab")[0].items as unknown[];
      expect(items).toHaveLength(lines);
      expect(items[lines - 1]).toEqual({ term: "fejlhørt ord", replacement: "Korrekt Ord" });
      expect(screen.getByText(`${lines} ord importeret`)).toBeInTheDocument();
    });
  });
});

describe("snippets", () => {
  const trigger = "Triggerord";
  const expansion = "Udvides til";

  it("stores the trigger trimmed and the expansion exactly as typed", async () => {
    await openTab("Snippets");
    expect(screen.getByText("Ingen snippets endnu.")).toBeInTheDocument();
    type(trigger, "  mailsig ");
    type(expansion, "  Med venlig hilsen\n  Anne\n");
    fireEvent.click(screen.getByRole("button", { name: "Tilføj" }));
    await fake.settle();
    expect(calls("add_snippet")).toEqual([{ trigger: "mailsig", expansion: "  Med venlig hilsen\n  Anne\n" }]);
    expect(field(trigger).value).toBe("");
    expect(field(expansion).value).toBe("");
    expect(group(/^Snippets \(1\)$/)).toBeInTheDocument();
    expect(screen.getByText("mailsig", { selector: "code" })).toBeInTheDocument();
  });

  it.each([
    ["", "tekst"],
    ["sig", "  \n "],
    [" ", "tekst"],
  ])("trigger %j with expansion %j cannot be added", async (t, e) => {
    await openTab("Snippets");
    type(trigger, t);
    type(expansion, e);
    fireEvent.keyDown(field(trigger), { key: "Enter" });
    expect(screen.getByRole("button", { name: "Tilføj" })).toBeDisabled();
    expect(calls("add_snippet")).toEqual([]);
  });

  it("a failed add keeps both fields; Fjern deletes and reloads", async () => {
    snippets = [{ id: 4, trigger: "adr", expansion: "Nørrebrogade 12" }];
    fake.answer("add_snippet", () => {
      throw "UNIQUE constraint failed: snippets.trigger";
    });
    await openTab("Snippets");
    type(trigger, "adr");
    type(expansion, "Et andet sted");
    fireEvent.click(screen.getByRole("button", { name: "Tilføj" }));
    await fake.settle();
    expect(field(trigger).value).toBe("adr");
    expect(field(expansion).value).toBe("Et andet sted");
    fireEvent.click(screen.getByRole("button", { name: "Fjern" }));
    await fake.settle();
    expect(calls("delete_snippet")).toEqual([{ id: 4 }]);
    expect(screen.getByText("Ingen snippets endnu.")).toBeInTheDocument();
  });
});
