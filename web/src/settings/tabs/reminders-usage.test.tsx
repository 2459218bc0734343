import { fireEvent, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Reminder } from "../../api";
import * as fake from "../../test/fake-page-api";
import { nativeSide, openTab } from "../../test/settings-window";

vi.mock("../../lib/page-api", () => import("../../test/fake-page-api"));

process.env.TZ = "Europe/Copenhagen";

let reminders: Reminder[];

beforeEach(() => {
  nativeSide();
  reminders = [
    { id: 4, text: "Ring til tandlægen", remind_at: "2026-06-23 09:00:00", notified: false },
    { id: 2, text: "Køb mælk", remind_at: "i morgen", notified: true },
  ];
  fake.answer("list_reminders", () => reminders.map((r) => ({ ...r })));
  fake.answer("delete_reminder", ({ id }) => {
    reminders = reminders.filter((r) => r.id !== id);
    return null;
  });
});

const shown = () =>
  screen.queryAllByTestId("reminder").map((r) => {
    const [text, time] = r.firstElementChild!.children;
    return [text.textContent, time.textContent, text.className.includes("text-(--text-secondary)")];
  });

describe("reminders", () => {
  it("lists them in the given order; a notified one is grey with · sendt; an unreadable time as stored", async () => {
    await openTab("Reminders");
    expect(shown()).toEqual([
      ["Ring til tandlægen", expect.stringMatching(/^tirs\. 23\.06\D+09\.00$/), false],
      ["Køb mælk", "i morgen · sendt", true],
    ]);
  });

  it("Slet deletes without asking and loads the list again; a failure keeps it", async () => {
    await openTab("Reminders");
    fireEvent.click(within(screen.getAllByTestId("reminder")[0]).getByRole("button", { name: "Slet" }));
    await fake.settle();
    expect(fake.called("delete_reminder").map((c) => c.args)).toEqual([{ id: 4 }]);
    expect(shown().map((r) => r[0])).toEqual(["Køb mælk"]);
    fake.answer("delete_reminder", () => {
      throw "database is locked";
    });
    fireEvent.click(screen.getByRole("button", { name: "Slet" }));
    await fake.settle();
    expect(shown().map((r) => r[0])).toEqual(["Køb mælk"]);
  });

  it("says so when there are none, and loads again each time the tab is entered", async () => {
    reminders = [];
    await openTab("Reminders");
    expect(screen.getByText("Ingen påmindelser endnu.")).toBeInTheDocument();
    reminders = [{ id: 1, text: "Ny", remind_at: "2026-06-23 09:00:00", notified: false }];
    fireEvent.click(screen.getByRole("button", { name: "Forbrug" }));
    fireEvent.click(screen.getByRole("button", { name: "Reminders" }));
    await fake.settle();
    expect(fake.called("list_reminders")).toHaveLength(2);
    expect(shown().map((r) => r[0])).toEqual(["Ny"]);
  });
});

describe("usage", () => {
  const tiles = () => screen.getAllByTestId("usage-tile").map((t) => [...t.children].map((c) => c.textContent));

  it("shows the root's figures in Danish kroner and follows usage events", async () => {
    fake.answer("get_usage_summary", () => ({ total_dkk: 1234.5, today_dkk: 3.271, count: 1418 }));
    await openTab("Forbrug");
    expect(tiles()).toEqual([
      ["I alt", "1.234,50\u00a0kr."],
      ["I dag", "3,27\u00a0kr."],
      ["Antal", "1418"],
    ]);
    fake.emit("usage", { total_dkk: 1240, today_dkk: 8.77, count: 1419 });
    expect(tiles()[2]).toEqual(["Antal", "1419"]);
    expect(tiles()[0]).toEqual(["I alt", "1.240,00\u00a0kr."]);
  });

  it("Nulstil resets without asking and reads the summary again", async () => {
    let summary = { total_dkk: 12, today_dkk: 2, count: 9 };
    fake.answer("get_usage_summary", () => summary);
    fake.answer("reset_usage", () => {
      summary = { total_dkk: 0, today_dkk: 0, count: 0 };
      return null;
    });
    await openTab("Forbrug");
    fireEvent.click(screen.getByRole("button", { name: "Nulstil" }));
    await fake.settle();
    expect(fake.called("reset_usage")).toHaveLength(1);
    expect(tiles().map((t) => t[1])).toEqual(["0,00\u00a0kr.", "0,00\u00a0kr.", "0"]);
  });

  it("a failed reset reads nothing and keeps the figures", async () => {
    fake.answer("get_usage_summary", () => ({ total_dkk: 12, today_dkk: 2, count: 9 }));
    fake.answer("reset_usage", () => {
      throw "database is locked";
    });
    await openTab("Forbrug");
    const reads = fake.called("get_usage_summary").length;
    fireEvent.click(screen.getByRole("button", { name: "Nulstil" }));
    await fake.settle();
    expect(fake.called("get_usage_summary")).toHaveLength(reads);
    expect(tiles()[2]).toEqual(["Antal", "9"]);
  });
});
