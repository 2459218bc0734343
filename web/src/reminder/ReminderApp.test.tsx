import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../test/fake-page-api";
import { ReminderApp } from "./ReminderApp";

vi.mock("../lib/page-api", () => import("../test/fake-page-api"));

beforeEach(() => {
  fake.reset();
  fake.answer("get_reminder_state", () => ({ text: "" }));
});

async function mount() {
  const view = render(<ReminderApp />);
  await fake.settle();
  return view;
}

const toast = () => screen.getByTestId("toast");
const text = () => screen.getByTestId("reminder-text").textContent;
const hides = () => fake.called("hide_reminder").length;

describe("reminder toast", () => {
  it("announces each reminder through an alert region that outlives the toast", async () => {
    await mount();
    const region = screen.getByRole("alert");
    for (const reminder of ["Ring til tandlægen", "Ring til tandlægen", "Køb mælk"]) {
      const before = toast();
      fake.emit("reminder:update", { text: reminder });
      expect(toast()).not.toBe(before);
      expect(screen.getByRole("alert")).toBe(region);
      expect(region).toHaveTextContent(reminder);
    }
  });

  it("shows a stored reminder from get_reminder_state", async () => {
    fake.answer("get_reminder_state", () => ({ text: "Ring til tandlægen" }));
    await mount();
    expect(text()).toBe("Ring til tandlægen");
    expect(screen.getByText("Påmindelse")).toBeInTheDocument();
  });

  it("ignores an empty stored text: the toast is not re-created", async () => {
    let release!: (v: unknown) => void;
    fake.answer("get_reminder_state", () => new Promise((r) => (release = r)));
    render(<ReminderApp />);
    const before = toast();
    release({ text: "" });
    await fake.settle();
    expect(toast()).toBe(before);
  });

  it.each([
    ["a new text", "Køb mælk", "Hent pakken"],
    ["the same text", "Køb mælk", "Køb mælk"],
    ["an empty text", "Køb mælk", ""],
  ])("replays the entrance for %s", async (_, first, second) => {
    await mount();
    fake.emit("reminder:update", { text: first });
    const shown = toast();
    expect(shown).toHaveClass("anim-slide-in-right");
    fake.emit("reminder:update", { text: second });
    expect(toast()).not.toBe(shown);
    expect(toast()).toHaveClass("anim-slide-in-right");
    expect(text()).toBe(second);
  });

  it("keeps an update that arrived before the stored state", async () => {
    let release!: (v: unknown) => void;
    fake.answer("get_reminder_state", () => new Promise((r) => (release = r)));
    render(<ReminderApp />);
    fake.emit("reminder:update", { text: "Nyeste" });
    const shown = toast();
    release({ text: "Ældre" });
    await fake.settle();
    expect(text()).toBe("Nyeste");
    expect(toast()).toBe(shown);
  });

  it("cuts the text after the third line", async () => {
    await mount();
    fake.emit("reminder:update", { text: "lang ".repeat(80) });
    expect(screen.getByTestId("reminder-text")).toHaveClass("line-clamp-3");
  });

  it("a click anywhere, the close button included, hides it once per click", async () => {
    await mount();
    fake.emit("reminder:update", { text: "Møde kl. 14" });
    fireEvent.click(screen.getByText("Møde kl. 14"));
    expect(hides()).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "Afvis" }));
    expect(hides()).toBe(2);
    expect(text()).toBe("Møde kl. 14"); // hiding is the native side's work
  });

  it("Escape hides it, and nothing after unmount", async () => {
    fake.answer("hide_reminder", () => {
      throw "nej";
    });
    const { unmount } = await mount();
    fireEvent.keyDown(window, { key: "a" });
    fireEvent.keyDown(window, { key: "Escape" });
    await fake.settle();
    expect(hides()).toBe(1);
    unmount();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(hides()).toBe(1);
    expect(fake.listeners("reminder:update")).toBe(0);
  });
});
