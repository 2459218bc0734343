import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../test/fake-page-api";
import { SettingsApp } from "./SettingsApp";
import { TABS } from "./tabs";

vi.mock("../lib/page-api", () => import("../test/fake-page-api"));

const START = ["get_settings", "list_microphones", "has_api_key", "accessibility_ok", "get_usage_summary"];

let trusted: boolean;

beforeEach(() => {
  fake.reset();
  vi.useFakeTimers();
  trusted = true;
  fake.answer("get_settings", () => ({ ptt_key: "fn" }));
  fake.answer("list_microphones", () => ["USB-mikrofon"]);
  fake.answer("has_api_key", () => true);
  fake.answer("accessibility_ok", () => trusted);
  fake.answer("get_usage_summary", () => ({ total_dkk: 0, today_dkk: 0, count: 0 }));
  fake.answer("app_version", () => "1.0.3");
});
afterEach(() => vi.useRealTimers());

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

async function mount() {
  const view = render(<SettingsApp />);
  await flush();
  return view;
}

const title = () => screen.getByRole("heading", { level: 1 });
const banner = () => screen.queryByText(/til for push-to-talk og indsættelse/);
const waylandNotice = () => screen.queryByText(/-session: Vokari hører/);
const trayNotice = () => screen.queryByText(/, så Vokaris ikon og menu vises ikke/);
const count = (cmd: string) => fake.called(cmd).length;

describe("start", () => {
  it("sends the five reads at once, follows three events, polls and calls ensure_mic once", async () => {
    const { unmount } = render(<SettingsApp />);
    // Sent before any answer arrives.
    expect(fake.calls.map((c) => c.cmd).filter((c) => START.includes(c))).toEqual(START);
    await flush();
    expect(count("ensure_mic")).toBe(1);
    for (const e of ["status", "usage", "settings-changed"]) expect(fake.listeners(e)).toBe(1);

    await flush(2500 * 3);
    expect(count("accessibility_ok")).toBe(4);
    expect(count("ensure_mic")).toBe(1);

    unmount();
    await flush(2500 * 3);
    expect(count("accessibility_ok")).toBe(4);
    for (const e of ["status", "usage", "settings-changed"]) expect(fake.listeners(e)).toBe(0);
  });

  it("shows nothing until has_api_key answers, then the frame on Generelt", async () => {
    let answer!: (v: boolean) => void;
    fake.answer("has_api_key", () => new Promise((r) => (answer = r)));
    const { container } = await mount();
    expect(container).toBeEmptyDOMElement();
    await act(async () => answer(true));
    expect(title()).toHaveTextContent("Generelt");
    expect(screen.queryByPlaceholderText("sk-…")).toBeNull();
  });

  it("shows only the key screen while no key is stored, and the frame 650 ms after connecting", async () => {
    fake.answer("has_api_key", () => false);
    await mount();
    expect(screen.getByText("Forbind din OpenAI-nøgle")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Generelt" })).toBeNull();
    expect(screen.queryByRole("button", { name: "‹ Tilbage" })).toBeNull();

    fireEvent.change(screen.getByPlaceholderText("sk-…"), { target: { value: "sk-live" } });
    fireEvent.keyDown(screen.getByPlaceholderText("sk-…"), { key: "Enter" });
    await flush(649);
    expect(screen.queryByRole("heading", { level: 1, name: "Generelt" })).toBeNull();
    expect(count("get_usage_summary")).toBe(1);
    await flush(1);
    expect(title()).toHaveTextContent("Generelt");
    expect(count("get_usage_summary")).toBe(2);
  });

  it("keeps the frame when the other reads fail", async () => {
    for (const cmd of ["get_settings", "list_microphones", "accessibility_ok", "get_usage_summary", "ensure_mic"]) {
      fake.answer(cmd, () => {
        throw "database is locked";
      });
    }
    await mount();
    expect(title()).toHaveTextContent("Generelt");
    expect(banner()).toBeNull();
  });
});

describe("key screen from the frame", () => {
  it("Skift nøgle opens it with ‹ Tilbage, which returns to the same frame without a check", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Skift nøgle" }));
    expect(screen.getByText("Forbind din OpenAI-nøgle")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "‹ Tilbage" }));
    await flush();
    expect(title()).toHaveTextContent("Generelt");
    expect(count("connect_api_key")).toBe(0);
  });

  it("stays on the key screen after a failed check and returns to the frame after a good one", async () => {
    fake.answer("connect_api_key", ({ key }) => {
      if (key === "sk-bad") throw { kind: "invalid", message: "Nøglen ser ugyldig ud." };
      return null;
    });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Skift nøgle" }));
    const field = screen.getByPlaceholderText("sk-…");
    fireEvent.change(field, { target: { value: "sk-bad" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush(1000);
    expect(screen.getByText("Nøglen ser ugyldig ud.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "‹ Tilbage" })).toBeInTheDocument();
    fireEvent.change(field, { target: { value: "sk-good" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush(650);
    expect(title()).toHaveTextContent("Generelt");
  });

  it("‹ Tilbage waits while a new key is checked; the frame returns once it is stored", async () => {
    let settle!: () => void;
    fake.answer("connect_api_key", () => new Promise((resolve) => (settle = () => resolve(null))));
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Skift nøgle" }));
    const field = screen.getByPlaceholderText("sk-…");
    fireEvent.change(field, { target: { value: "sk-new" } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.click(screen.getByRole("button", { name: "‹ Tilbage" }));
    await flush();
    expect(screen.getByText("Forbind din OpenAI-nøgle")).toBeInTheDocument();
    await act(async () => settle());
    await flush(650);
    expect(title()).toHaveTextContent("Generelt");
    // Nothing left over closes a key screen opened afterwards.
    fireEvent.click(screen.getByRole("button", { name: "Skift nøgle" }));
    await flush(5000);
    expect(screen.getByText("Forbind din OpenAI-nøgle")).toBeInTheDocument();
  });

  it("opens the key screen empty each time", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Skift nøgle" }));
    fireEvent.change(screen.getByPlaceholderText("sk-…"), { target: { value: "sk-half" } });
    fireEvent.click(screen.getByRole("button", { name: "‹ Tilbage" }));
    fireEvent.click(screen.getByRole("button", { name: "Skift nøgle" }));
    expect(screen.getByPlaceholderText("sk-…")).toHaveValue("");
  });
});

describe("frame", () => {
  it("lists the eleven tabs in order and makes the clicked one the title", async () => {
    await mount();
    const nav = screen.getByRole("navigation");
    expect([...nav.querySelectorAll("button")].map((b) => b.textContent)).toEqual(TABS.map((t) => t.label));
    for (const t of TABS) {
      fireEvent.click(screen.getByRole("button", { name: t.label }));
      await flush();
      expect(title()).toHaveTextContent(t.label);
      expect(screen.getByRole("button", { name: t.label })).toHaveAttribute("aria-current", "page");
    }
  });

  it.each([
    [null, "Klar"],
    ["preparing", "Et øjeblik…"],
    ["recording", "Optager…"],
    ["processing", "Behandler…"],
    ["done", "Klar"],
    ["error", "Fejl"],
    ["idle", "Klar"],
  ])("status %s reads %s", async (state, label) => {
    await mount();
    if (state !== null) fake.emit("status", { state: "recording", detail: null, action: null });
    if (state !== null) fake.emit("status", { state, detail: "ignored", action: null });
    expect(screen.getByTestId("status")).toHaveTextContent(new RegExp(`^${label}$`));
  });

  it("shows the banner while accessibility is not granted, until it is dismissed", async () => {
    trusted = false;
    await mount();
    expect(banner()).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Åbn indstillinger" }));
    expect(count("open_accessibility_settings")).toBe(1);

    trusted = true;
    await flush(2500);
    expect(banner()).toBeNull();
    trusted = false;
    await flush(2500);
    expect(banner()).toBeInTheDocument();

    const close = screen.getByRole("button", { name: "Luk" });
    expect(close).toHaveAttribute("title", "Skjul indtil næste start");
    fireEvent.click(close);
    expect(banner()).toBeNull();
    await flush(2500 * 2);
    expect(banner()).toBeNull();
  });

  it("shows no banner while the first accessibility answer is outstanding", async () => {
    fake.answer("accessibility_ok", () => new Promise(() => {}));
    await mount();
    expect(title()).toHaveTextContent("Generelt");
    expect(banner()).toBeNull();
  });

  it("says a Wayland session in the banner's place, with what works and what to do, until dismissed", async () => {
    fake.answer("wayland_session", () => true);
    await mount();
    expect(waylandNotice()).toHaveTextContent(
      "Du bruger en Wayland-session: Vokari hører push-to-talk-tasten og indsætter kun tekst, mens et X11-program " +
        "har fokus. Log ind i en X11-session for at bruge Vokari i alle programmer.",
    );
    expect(screen.queryByRole("button", { name: "Åbn indstillinger" })).toBeNull();
    expect(banner()).toBeNull();

    // Whatever accessibility answers; the session is asked once, as it does not change.
    trusted = false;
    await flush(2500 * 2);
    expect(waylandNotice()).toBeInTheDocument();
    expect(banner()).toBeNull();
    expect(count("wayland_session")).toBe(1);

    fireEvent.click(screen.getByRole("button", { name: "Luk" }));
    expect(waylandNotice()).toBeNull();
    await flush(2500);
    expect(waylandNotice()).toBeNull();
    expect(banner()).toBeNull();
  });

  it.each([
    ["an X11 session", () => false],
    ["a failed answer", () => Promise.reject("ukendt kommando")],
    ["an answer still outstanding", () => new Promise(() => {})],
  ])("says nothing of Wayland for %s", async (_, answer) => {
    fake.answer("wayland_session", answer);
    await mount();
    expect(title()).toHaveTextContent("Generelt");
    expect(waylandNotice()).toBeNull();
  });

  it("stands in for the menu where no panel shows the item, and goes and comes with a tray", async () => {
    fake.answer("tray_available", () => false);
    await mount();
    expect(trayNotice()).toHaveTextContent(
      "Skrivebordet har ingen statusbakke, så Vokaris ikon og menu vises ikke. I GNOME kommer de med udvidelsen " +
        "AppIndicator; andre skriveborde skal have en systembakke eller et statusområde i panelet. Indtil da åbner " +
        "Vokari dette vindue, når du starter det igen.",
    );
    // It holds the only way to end the program: nothing dismisses it.
    expect(screen.queryByRole("button", { name: "Luk" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Afslut" }));
    expect(count("quit_app")).toBe(1);

    fake.emit("tray-available", true);
    expect(trayNotice()).toBeNull();
    expect(screen.queryByRole("button", { name: "Afslut" })).toBeNull();
    fake.emit("tray-available", false);
    expect(trayNotice()).toBeInTheDocument();
    expect(count("tray_available")).toBe(1);
  });

  it("shows the tray's banner beside the accessibility banner, and on the key screen", async () => {
    fake.answer("tray_available", () => false);
    trusted = false;
    await mount();
    expect(trayNotice()).toBeInTheDocument();
    expect(banner()).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Luk" }));
    expect(banner()).toBeNull();
    expect(trayNotice()).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Skift nøgle" }));
    expect(screen.getByRole("heading", { name: "Forbind din OpenAI-nøgle" })).toBeInTheDocument();
    expect(trayNotice()).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Afslut" }));
    expect(count("quit_app")).toBe(1);
  });

  it.each([
    ["a panel that shows the item", () => true],
    ["a failed answer", () => Promise.reject("ukendt kommando")],
    ["an answer still outstanding", () => new Promise(() => {})],
    ["an answer that is no boolean", () => null],
  ])("says nothing of the tray for %s", async (_, answer) => {
    fake.answer("tray_available", answer);
    await mount();
    expect(title()).toHaveTextContent("Generelt");
    expect(trayNotice()).toBeNull();
    expect(screen.queryByRole("button", { name: "Afslut" })).toBeNull();
  });

  it("fetches settings and microphones again on settings-changed", async () => {
    await mount();
    fake.emit("settings-changed", null);
    await flush();
    expect(count("get_settings")).toBe(2);
    expect(count("list_microphones")).toBe(2);
  });
});
