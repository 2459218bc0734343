import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../test/fake-page-api";
import { IndicatorApp } from "./IndicatorApp";

vi.mock("../lib/page-api", () => import("../test/fake-page-api"));

beforeEach(() => fake.reset());

const mount = () => render(<IndicatorApp />);

const status = (state: string, extra: Record<string, unknown> = {}) => fake.emit("status", { state, ...extra });

/** Heights in px of the seven bars, left to right. */
function bars(): number[] {
  const meter = screen.getByTestId("meter");
  return [...meter.children].map((b) => parseFloat((b as HTMLElement).style.height));
}

describe("indicator states", () => {
  it.each([
    ["preparing", {}, "Et øjeblik…"],
    ["recording", {}, "Optager"],
    ["processing", {}, "Behandler…"],
    ["done", {}, "Færdig"],
    ["done", { detail: "Påmindelse gemt" }, "Påmindelse gemt"],
    ["error", {}, "Noget gik galt"],
    ["error", { detail: "Ingen lyd optaget" }, "Ingen lyd optaget"],
  ])("%s %o reads %s", (state, extra, text) => {
    mount();
    status(state, extra);
    expect(screen.getByTestId("pill")).toHaveTextContent(text);
  });

  it("draws the icon of each state", () => {
    mount();
    status("preparing");
    expect(screen.getByTestId("dot")).toHaveClass("anim-pulse");
    status("recording");
    expect(screen.getByTestId("dot")).not.toHaveClass("anim-pulse");
    expect(screen.getByTestId("meter").children).toHaveLength(7);
    status("processing");
    expect(screen.getByTestId("spinner")).toHaveClass("anim-spin");
    expect(screen.queryByTestId("meter")).toBeNull();
    status("done");
    expect(screen.getByTestId("check")).toBeInTheDocument();
    status("error");
    expect(screen.getByTestId("dot")).toBeInTheDocument();
  });

  it("draws nothing at start and after idle", () => {
    const { container } = mount();
    const region = screen.getByRole("status");
    expect(container.children).toHaveLength(1);
    expect(region).toBeEmptyDOMElement();
    status("recording");
    status("idle");
    expect(container.children).toHaveLength(1);
    expect(region).toBeEmptyDOMElement();
  });

  it("announces every state through one live region that outlives the pill", () => {
    mount();
    const region = screen.getByRole("status");
    for (const [state, extra, text] of [
      ["preparing", {}, "Et øjeblik…"],
      ["recording", {}, "Optager"],
      ["processing", {}, "Behandler…"],
      ["error", { detail: "Ingen lyd optaget" }, "Ingen lyd optaget"],
      ["idle", {}, ""],
      ["error", { detail: "Ingen adgang til mikrofonen", action: "mic" }, "Ingen adgang til mikrofonen"],
      ["done", { detail: "Påmindelse gemt" }, "Påmindelse gemt"],
    ] as const) {
      status(state, extra);
      expect(screen.getByRole("status"), state).toBe(region);
      expect(region, state).toHaveTextContent(new RegExp(`^${text}$`));
    }
  });

  it("draws an unknown state like an error without the dot", () => {
    mount();
    status("paused", { detail: "Hvad nu?" });
    expect(screen.getByTestId("pill")).toHaveTextContent("Hvad nu?");
    expect(screen.queryByTestId("dot")).toBeNull();
  });

  it.each([
    ["done", true],
    ["error", true],
    ["paused", true], // an unknown state is drawn like an error
    ["preparing", false],
    ["recording", false],
    ["processing", false],
  ])("%s wraps its text to two lines: %s", (state, wraps) => {
    mount();
    status(state, { detail: "x".repeat(300) });
    const text = screen.getByTestId("label");
    expect(text.classList.contains("line-clamp-2")).toBe(wraps);
    expect(text.classList.contains("truncate")).toBe(!wraps);
  });

  it("re-creates the pill on a change of state but not on a repeat", () => {
    mount();
    status("preparing");
    const first = screen.getByTestId("pill");
    status("preparing", { detail: "igen" });
    expect(screen.getByTestId("pill")).toBe(first);
    status("recording");
    const second = screen.getByTestId("pill");
    expect(second).not.toBe(first);
    expect(second).toHaveClass("anim-pill-in");
  });
});

describe("level meter", () => {
  const middle = () => bars()[3];

  it.each([
    [0, 3.5],
    [0.004, 3.5], // the silence threshold itself is silence
    [1, 16], // 1.7 is limited to 1
    [0.2, 13.79965], // quiet speech: 0.2^0.45 x 1.7 = 0.824
  ])("raw level %s gives the middle bar %s px", (raw, px) => {
    mount();
    status("recording");
    fake.emit("level", raw);
    expect(middle()).toBeCloseTo(px, 4);
  });

  it("weights the bars symmetrically around the middle", () => {
    mount();
    status("recording");
    fake.emit("level", 1);
    const h = bars();
    expect(h[0]).toBeCloseTo(3.5 + 0.35 * 12.5);
    expect(h).toEqual([...h].reverse());
  });

  it("falls by 0.72 per event after a peak and takes a louder value at once", () => {
    mount();
    status("recording");
    fake.emit("level", 1);
    const fall = [0.72, 0.5184, 0.373248].map((l) => 3.5 + l * 12.5);
    for (const px of fall) {
      fake.emit("level", 0);
      expect(middle()).toBeCloseTo(px, 5);
    }
    fake.emit("level", 1);
    expect(middle()).toBeCloseTo(16);
  });

  it("starts from zero when recording begins, whatever came before", () => {
    mount();
    status("preparing");
    fake.emit("level", 1); // processed while not shown
    status("recording");
    expect(middle()).toBe(3.5);
    fake.emit("level", 0);
    expect(middle()).toBe(3.5); // the earlier peak does not decay into view
  });

  it("ends both subscriptions on unmount", () => {
    const { unmount } = mount();
    expect(fake.listeners("status")).toBe(1);
    expect(fake.listeners("level")).toBe(1);
    unmount();
    expect(fake.listeners("status") + fake.listeners("level")).toBe(0);
  });
});

describe("microphone error", () => {
  it("opens the microphone settings on click and shows a pointer", async () => {
    fake.answer("open_microphone_settings", () => {
      throw "kunne ikke åbne";
    });
    mount();
    status("error", { detail: "Vokari mangler adgang til mikrofonen", action: "mic" });
    const pill = screen.getByRole("button");
    expect(pill).toHaveClass("cursor-pointer");
    fireEvent.click(pill);
    await fake.settle(); // the failure is swallowed
    expect(fake.called("open_microphone_settings")).toEqual([{ cmd: "open_microphone_settings", args: {} }]);
  });

  it.each([
    ["error", { action: "other" }],
    ["error", {}],
    ["done", { action: "mic" }],
  ])("%s %o is not clickable", (state, extra) => {
    mount();
    status(state, extra);
    fireEvent.click(screen.getByTestId("pill"));
    expect(screen.queryByRole("button")).toBeNull();
    expect(fake.calls).toEqual([]);
  });
});
