import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../test/fake-page-api";
import { AskApp } from "./AskApp";

vi.mock("../lib/page-api", () => import("../test/fake-page-api"));

beforeEach(() => {
  fake.reset();
  fake.answer("get_ask_state", () => ({ state: "idle" }));
});

async function mount() {
  const view = render(<AskApp />);
  await fake.settle();
  return view;
}

const update = (state: string, extra: Record<string, unknown> = {}) =>
  fake.emit("ask:update", { state, question: null, answer: null, error: null, ...extra });

const hides = () => fake.called("hide_ask_panel").length;

describe("for assistive technology", () => {
  it("announces each state through the body, one live region that the views pass through", async () => {
    await mount();
    const body = screen.getByRole("status");
    for (const [state, extra, text] of [
      ["listening", {}, "Lytter …"],
      ["thinking", { question: "Hvor langt er der til månen?" }, "Tænker …"],
      ["answer", { answer: "Omkring 384.400 km." }, "Omkring 384.400 km."],
      ["error", { error: "Ingen forbindelse til OpenAI." }, "Ingen forbindelse til OpenAI."],
    ] as const) {
      update(state, extra);
      expect(screen.getByRole("status"), state).toBe(body);
      expect(body, state).toHaveTextContent(text);
    }
  });

  it("lets the keyboard reach the scrolling body", async () => {
    await mount();
    update("answer", { answer: "Et langt svar." });
    const body = screen.getByRole("status");
    expect(body).toHaveAttribute("tabindex", "0");
    body.focus();
    expect(body).toHaveFocus();
  });
});

describe("panel content", () => {
  it("shows the listening view until get_ask_state answers", async () => {
    let release!: (v: unknown) => void;
    fake.answer("get_ask_state", () => new Promise((r) => (release = r)));
    render(<AskApp />);
    expect(screen.getByText("Lytter …")).toBeInTheDocument();
    expect(screen.getByText("Stil dit spørgsmål")).toBeInTheDocument();
    expect(screen.getByTestId("wave").children).toHaveLength(5);
    release({ state: "idle" });
    await fake.settle();
    expect(screen.queryByText("Lytter …")).toBeNull();
    expect(screen.getByText("Vokari AI")).toBeInTheDocument(); // the frame stays
  });

  it.each([
    ["a stored answer", { state: "answer", question: "Hvad er klokken?", answer: "Kvart over tre." }, "Kvart over tre."],
    ["an empty state", { state: "" }, "Lytter …"],
    ["no object", null, "Lytter …"],
  ])("takes over %s from get_ask_state only when it has a state", async (_, stored, shown) => {
    fake.answer("get_ask_state", () => stored);
    await mount();
    expect(screen.getByText(shown)).toBeInTheDocument();
  });

  it("keeps an update that arrived before the stored state", async () => {
    let release!: (v: unknown) => void;
    fake.answer("get_ask_state", () => new Promise((r) => (release = r)));
    render(<AskApp />);
    update("thinking", { question: "Hvor langt er der til månen?" });
    release({ state: "idle" });
    await fake.settle();
    expect(screen.getByText("Tænker …")).toBeInTheDocument();
  });

  it("shows the question only when it is not empty", async () => {
    await mount();
    update("thinking");
    expect(screen.getByText("Tænker …")).toBeInTheDocument();
    expect(screen.getByTestId("spinner")).toHaveClass("anim-spin");
    update("thinking", { question: "Hvad hedder Danmarks hovedstad?" });
    expect(screen.getByText("Hvad hedder Danmarks hovedstad?")).toBeInTheDocument();
    update("answer", { question: "", answer: "København." });
    expect(screen.getByTestId("answer").previousElementSibling).toBeNull();
  });

  it("keeps the answer's line breaks and makes it the selectable text", async () => {
    await mount();
    update("answer", { question: "Liste?", answer: "1. æble\n2. pære" });
    const answer = screen.getByTestId("answer");
    expect(answer.textContent).toBe("1. æble\n2. pære");
    expect(answer).toHaveClass("whitespace-pre-wrap", "select-text");
  });

  it.each([
    [null, "Noget gik galt."],
    ["Jeg hørte ikke noget. Prøv igen.", "Jeg hørte ikke noget. Prøv igen."],
  ])("error %s reads %s above Luk", async (error, text) => {
    await mount();
    update("error", { error });
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("shows no text above Luk for an empty error", async () => {
    await mount();
    update("error", { error: "" });
    const luk = screen.getByText("Luk");
    expect(luk.previousElementSibling).toBeNull();
  });

  it("shows the footer in the answer state only", async () => {
    await mount();
    for (const state of ["listening", "thinking", "error", "idle"]) {
      update(state);
      expect(screen.queryByText("Kopiér")).toBeNull();
    }
    update("answer", { answer: "Ja." });
    expect(screen.getByText("Kopiér")).toBeInTheDocument();
  });
});

describe("actions", () => {
  it("Stop calls stop_ask and changes nothing by itself", async () => {
    await mount();
    update("listening");
    fireEvent.click(screen.getByText("Stop"));
    expect(fake.called("stop_ask")).toHaveLength(1);
    expect(screen.getByText("Lytter …")).toBeInTheDocument();
  });

  it("the close button and the error's Luk both hide the panel", async () => {
    await mount();
    update("error", { error: "Fejl" });
    const [close, luk] = screen.getAllByRole("button", { name: "Luk" });
    fireEvent.click(close);
    fireEvent.click(luk);
    expect(hides()).toBe(2);
  });

  it("ignores a failing command", async () => {
    fake.answer("hide_ask_panel", () => {
      throw "nej";
    });
    await mount();
    update("answer", { answer: "Ja." });
    fireEvent.keyDown(window, { key: "Escape" });
    await fake.settle();
    expect(screen.getByTestId("answer")).toHaveTextContent("Ja.");
  });

  it("Escape hides the panel, other keys do not", async () => {
    await mount();
    fireEvent.keyDown(window, { key: "Enter" });
    expect(hides()).toBe(0);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(hides()).toBe(1);
  });

  it("drags only from the header's own surface with the primary button", async () => {
    await mount();
    const header = screen.getByTestId("ask-header");
    fireEvent.mouseDown(screen.getByText("Vokari AI"));
    fireEvent.mouseDown(screen.getAllByRole("button", { name: "Luk" })[0]);
    fireEvent.mouseDown(header, { button: 2 });
    expect(fake.called("plugin:window|start_dragging")).toHaveLength(0);
    fireEvent.mouseDown(header, { button: 0 });
    expect(fake.called("plugin:window|start_dragging")).toHaveLength(1);
  });
});

describe("focus", () => {
  it("does not close on a blur before the first focus, then closes on every blur", async () => {
    await mount();
    fireEvent.blur(window);
    expect(hides()).toBe(0);
    fireEvent.focus(window);
    fireEvent.blur(window);
    expect(hides()).toBe(1);
    update("listening"); // a later question
    fireEvent.focus(window);
    fireEvent.blur(window);
    fireEvent.blur(window);
    expect(hides()).toBe(3);
  });

  it("stops listening on unmount", async () => {
    const { unmount } = await mount();
    fireEvent.focus(window);
    unmount();
    fireEvent.blur(window);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(hides()).toBe(0);
    expect(fake.listeners("ask:update")).toBe(0);
  });
});

describe("copy", () => {
  function clipboard(write: (t: string) => Promise<void>) {
    const writeText = vi.fn(write);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    return writeText;
  }

  it("copies the answer and keeps the label until the next update", async () => {
    const writeText = clipboard(() => Promise.resolve());
    await mount();
    update("answer", { answer: "Svaret" });
    fireEvent.click(screen.getByText("Kopiér"));
    await fake.settle();
    expect(writeText).toHaveBeenCalledWith("Svaret");
    expect(screen.getByText("Kopieret ✓")).toBeInTheDocument();
    update("answer", { answer: "Nyt svar" });
    expect(screen.getByText("Kopiér")).toBeInTheDocument();
  });

  it("copies the empty text for a missing answer", async () => {
    const writeText = clipboard(() => Promise.resolve());
    await mount();
    update("answer");
    fireEvent.click(screen.getByText("Kopiér"));
    await fake.settle();
    expect(writeText).toHaveBeenCalledWith("");
  });

  it("keeps the label when the write fails", async () => {
    clipboard(() => Promise.reject(new Error("denied")));
    await mount();
    update("answer", { answer: "Svaret" });
    fireEvent.click(screen.getByText("Kopiér"));
    await fake.settle();
    expect(screen.getByText("Kopiér")).toBeInTheDocument();
  });
});
