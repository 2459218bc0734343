import { describe, expect, it } from "vitest";
import { formatHistoryTime, formatMoney, formatReminderTime } from "./format";

// Danish summer time, as in the examples below.
process.env.TZ = "Europe/Copenhagen";

describe("formats", () => {
  it.each([
    [1234.5, "1.234,50\u00a0kr."],
    [0, "0,00\u00a0kr."],
    [0.004, "0,00\u00a0kr."],
    [1234567.891, "1.234.567,89\u00a0kr."],
  ])("money %d reads %s", (amount, text) => {
    expect(formatMoney(amount)).toBe(text);
  });

  it("shows a reminder's local time as weekday, day.month and hour.minute, without year or seconds", () => {
    const shown = formatReminderTime("2026-06-23 09:00:59");
    expect(shown).toMatch(/^tirs\. 23\.06\D+09\.00$/);
  });

  it("shows a history row's UTC time in the local time zone", () => {
    expect(formatHistoryTime("2026-06-22T09:14:00Z")).toMatch(/^22\.6\.2026\D+11\.14\.00$/);
  });

  it.each(["i morgen kl. 9", "", "2026-13-45 99:00:00", "23/06/2026 09:00", "2026-06-23"])("shows the unreadable time %j unchanged", (stored) => {
    expect(formatReminderTime(stored)).toBe(stored);
    expect(formatHistoryTime(stored)).toBe(stored);
  });
});
