import { fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../../test/fake-page-api";
import { hold, nativeSide, openTab } from "../../test/settings-window";

vi.mock("../../lib/page-api", () => import("../../test/fake-page-api"));

const PATH = "/home/anne/møde.m4a";
let picked: string | null;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  nativeSide();
  picked = PATH;
  fake.answer("plugin:dialog|open", () => picked);
  fake.answer("transcribe_file", () => ({ raw: "øh det vi skal nå", cleaned: "Det, vi skal nå." }));
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});

const choose = async () => {
  fireEvent.click(screen.getByRole("button", { name: "Vælg fil …" }));
  await fake.settle();
};
const transcript = () => screen.queryByTestId("transcript");

describe("file transcription", () => {
  it("is busy while transcribing, then shows the result saved in the history", async () => {
    const done = hold("transcribe_file");
    await openTab("Filtransskription");
    await choose();
    expect(fake.called("transcribe_file").map((c) => c.args)).toEqual([{ path: PATH }]);
    expect(screen.getByRole("button", { name: "Transskriberer …" })).toBeDisabled();
    expect(screen.getByText("Transskriberer og renser …")).toBeInTheDocument();
    expect(screen.getByTestId("spinner")).toHaveClass("anim-spin");
    await done({ raw: "øh det vi skal\nnå", cleaned: "Det, vi skal\nnå." });
    expect(screen.queryByText("Transskriberer og renser …")).toBeNull();
    expect(screen.getByText("Gemt i Historik.")).toBeInTheDocument();
    expect(transcript()!.textContent).toBe("Det, vi skal\nnå.");
    expect(transcript()).toHaveClass("whitespace-pre-wrap");
    expect(screen.getByText("Hørt: øh det vi skal nå")).toBeInTheDocument();
  });

  it.each([
    ["the same text", "Det er godt.", "Det er godt.", false],
    ["the same text but for spaces at the ends", "  Det er godt.\n", "Det er godt.", false],
    ["another text", "det er godt", "Det er godt.", true],
  ])("a heard text that is %s shows a Hørt line: %s", async (_, raw, cleaned, shown) => {
    fake.answer("transcribe_file", () => ({ raw, cleaned }));
    await openTab("Filtransskription");
    await choose();
    expect(screen.queryByText(/^Hørt: /) !== null).toBe(shown);
  });

  it.each([
    ["Filen er over 25 MB (OpenAIs grænse). Brug en kortere/komprimeret optagelse.", "Filen er over 25 MB (OpenAIs grænse). Brug en kortere/komprimeret optagelse."],
    [new Error("transskriptionen blev afbrudt"), "Error: transskriptionen blev afbrudt"],
  ])("shows the failure %j in a notice and enables the button again", async (err, text) => {
    fake.answer("transcribe_file", () => {
      throw err;
    });
    await openTab("Filtransskription");
    await choose();
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Vælg fil …" })).toBeEnabled();
    expect(transcript()).toBeNull();
  });

  it("clears the result and the error at once, even when the dialog is then cancelled", async () => {
    await openTab("Filtransskription");
    await choose();
    expect(transcript()).not.toBeNull();
    fake.answer("transcribe_file", () => {
      throw "Filen er tom.";
    });
    await choose();
    expect(screen.getByText("Filen er tom.")).toBeInTheDocument();
    expect(transcript()).toBeNull();
    picked = null;
    await choose();
    expect(screen.queryByText("Filen er tom.")).toBeNull();
    expect(fake.called("transcribe_file")).toHaveLength(2);
  });

  it("a refused dialog is taken as a cancel", async () => {
    fake.answer("plugin:dialog|open", () => {
      throw "window main lacks permission dialog:allow-open";
    });
    await openTab("Filtransskription");
    await choose();
    expect(fake.called("transcribe_file")).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Vælg fil …" })).toBeEnabled();
  });

  it("copies the cleaned text and reads Kopieret ✓ until the next file is chosen", async () => {
    await openTab("Filtransskription");
    await choose();
    fireEvent.click(screen.getByRole("button", { name: "Kopiér tekst" }));
    await fake.settle();
    expect(writeText).toHaveBeenCalledWith("Det, vi skal nå.");
    expect(screen.getByRole("button", { name: "Kopieret ✓" })).toBeInTheDocument();
    await fake.settle();
    expect(screen.getByRole("button", { name: "Kopieret ✓" })).toBeInTheDocument();
    await choose();
    expect(screen.getByRole("button", { name: "Kopiér tekst" })).toBeInTheDocument();
  });

  it("keeps Kopiér tekst when the clipboard refuses", async () => {
    writeText.mockImplementation(() => Promise.reject(new Error("NotAllowedError")));
    await openTab("Filtransskription");
    await choose();
    fireEvent.click(screen.getByRole("button", { name: "Kopiér tekst" }));
    await fake.settle();
    expect(screen.getByRole("button", { name: "Kopiér tekst" })).toBeInTheDocument();
  });

  it("forgets the result when the tab is left", async () => {
    await openTab("Filtransskription");
    await choose();
    fireEvent.click(screen.getByRole("button", { name: "Historik" }));
    fireEvent.click(screen.getByRole("button", { name: "Filtransskription" }));
    await fake.settle();
    expect(transcript()).toBeNull();
  });
});
