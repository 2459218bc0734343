import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../../test/fake-page-api";
import { hold } from "../../test/settings-window";
import { UpdateSection } from "./UpdateSection";

vi.mock("../../lib/page-api", () => import("../../test/fake-page-api"));

const CHECK_FAILED = "Kunne ikke søge efter opdateringer lige nu. Tjek internetforbindelsen og prøv igen.";
const INSTALL_FAILED = "Opdateringen kunne ikke installeres. Hent den nyeste version på https://vokari.app.";

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  fake.reset();
  fake.answer("app_version", () => "1.0.3");
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => consoleError.mockRestore());

async function mount() {
  render(<UpdateSection />);
  await fake.settle();
}

const button = (name: string) => screen.getByRole("button", { name });
const search = () => fireEvent.click(button("Søg efter opdateringer"));

describe("update section", () => {
  it.each([
    ["1.0.3", "Version 1.0.3 · opdateres automatisk"],
    [null, null],
  ])("app_version %s gives the hint %s", async (version, hint) => {
    fake.answer("app_version", () => {
      if (version === null) throw "nej";
      return version;
    });
    await mount();
    expect(screen.queryByText(/opdateres automatisk/)?.textContent ?? null).toBe(hint);
  });

  it("reads Søger… and is disabled while checking", async () => {
    const answer = hold("check_update");
    await mount();
    search();
    expect(button("Søger…")).toBeDisabled();
    await answer(null);
    expect(button("Søg efter opdateringer")).toBeEnabled();
  });

  it.each([
    ["no newer version", null, ["Du har den nyeste version ✓"], "Søg efter opdateringer"],
    ["a version without notes", { version: "1.0.4", notes: "" }, ["Ny version 1.0.4 tilgængelig"], "Installér 1.0.4"],
    ["an offer without a version", { version: "", notes: "" }, ["Ny version  tilgængelig"], "Installér"],
  ])("a check that finds %s shows its lines and button", async (_, info, lines, label) => {
    fake.answer("check_update", () => info);
    await mount();
    search();
    await fake.settle();
    for (const line of lines) expect(screen.getByText(line, { normalizer: (t) => t })).toBeInTheDocument();
    expect(screen.queryByTestId("release-notes")).toBeNull();
    expect(button(label)).toBeEnabled();
  });

  it("shows the notes with their line breaks", async () => {
    fake.answer("check_update", () => ({ version: "1.0.4", notes: "Hurtigere.\nRettet:   indsættelse." }));
    await mount();
    search();
    await fake.settle();
    const notes = screen.getByTestId("release-notes");
    expect(notes.textContent).toBe("Hurtigere.\nRettet:   indsættelse.");
    expect(notes).toHaveClass("whitespace-pre-line");
  });

  it("shows the check error for a missing command, logs it, and offers a new check", async () => {
    fake.answer("check_update", () => {
      throw "Command check_update not found";
    });
    await mount();
    search();
    await fake.settle();
    expect(screen.getByText(CHECK_FAILED)).toBeInTheDocument();
    expect(consoleError).toHaveBeenCalledWith("update check failed:", "Command check_update not found");
    fake.answer("check_update", () => null);
    search();
    expect(screen.queryByText(CHECK_FAILED)).toBeNull();
    await fake.settle();
    expect(screen.getByText("Du har den nyeste version ✓")).toBeInTheDocument();
  });

  it("installs at one click, and a failure hides the offer and offers a new check", async () => {
    fake.answer("check_update", () => ({ version: "1.0.4", notes: "Nyt." }));
    const answer = hold("install_update");
    await mount();
    search();
    await fake.settle();
    fireEvent.click(button("Installér 1.0.4"));
    expect(fake.called("install_update")).toHaveLength(1);
    expect(button("Installerer…")).toBeDisabled();
    await answer(undefined, "Command install_update not found");
    expect(screen.getByText(INSTALL_FAILED)).toBeInTheDocument();
    expect(consoleError).toHaveBeenCalledWith("update install failed:", "Command install_update not found");
    expect(screen.queryByText(/Ny version/)).toBeNull();
    expect(button("Søg efter opdateringer")).toBeEnabled();
  });

  it("stays on Installerer… while the installation runs; an answer of no release shows the latest version", async () => {
    fake.answer("check_update", () => ({ version: "1.0.4", notes: "" }));
    const answer = hold("install_update");
    await mount();
    search();
    await fake.settle();
    fireEvent.click(button("Installér 1.0.4"));
    await fake.settle();
    expect(button("Installerer…")).toBeDisabled();
    await answer(null);
    expect(screen.getByText("Du har den nyeste version ✓")).toBeInTheDocument();
    expect(screen.queryByText(/Ny version/)).toBeNull();
    expect(button("Søg efter opdateringer")).toBeEnabled();
  });
});
