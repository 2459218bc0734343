// The remove button of a row, in every list that has one. The list reloads
// within milliseconds, so the row below moves up under the pointer between
// the two clicks of a double click.
import { fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../../test/fake-page-api";
import { doubleClick, nativeSide, openTab } from "../../test/settings-window";

vi.mock("../../lib/page-api", () => import("../../test/fake-page-api"));

type Row = { id: number };

const LISTS: [string, string, string, string, (id: number) => Row][] = [
  ["Ordbog", "list_vocab", "delete_vocab", "Fjern", (id) => ({ id, term: "", replacement: `Ord ${id}` })],
  ["Snippets", "list_snippets", "delete_snippet", "Fjern", (id) => ({ id, trigger: `t${id}`, expansion: `Tekst ${id}` })],
  [
    "Reminders",
    "list_reminders",
    "delete_reminder",
    "Slet",
    (id) => ({ id, text: `Påmindelse ${id}`, remind_at: "2026-06-23 09:00:00", notified: false }),
  ],
  [
    "Historik",
    "get_recent_history",
    "delete_history",
    "Slet",
    (id) => ({ id, raw_text: `linje ${id}`, processed_text: `Linje ${id}.`, created_at: "2026-06-22T09:14:00Z" }),
  ],
];

describe.each(LISTS)("%s", (tab, list, remove, button, row) => {
  let rows: Row[];

  beforeEach(() => {
    nativeSide();
    rows = [1, 2, 3, 4].map(row);
    fake.answer(list, () => rows.map((r) => ({ ...r })));
    fake.answer(remove, ({ id }) => {
      rows = rows.filter((r) => r.id !== id);
      return null;
    });
  });

  const buttons = () => screen.getAllByRole("button", { name: button });
  const removed = () => fake.called(remove).map((c) => c.args.id);

  it(`a double click on ${button} removes that row only; a later click on another row removes that one`, async () => {
    await openTab(tab);
    await doubleClick(() => buttons()[1]);
    expect(removed()).toEqual([2]);
    expect(buttons()).toHaveLength(3);
    fireEvent.click(buttons()[0], { detail: 1 });
    await fake.settle();
    expect(removed()).toEqual([2, 1]);
    expect(rows.map((r) => r.id)).toEqual([3, 4]);
  });
});
