import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as fake from "../test/fake-page-api";
import { KeyScreen } from "./KeyScreen";

vi.mock("../lib/page-api", () => import("../test/fake-page-api"));

beforeEach(() => {
  fake.reset();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

function mount(canGoBack = false) {
  const onBack = vi.fn();
  const onConnected = vi.fn();
  const { unmount } = render(<KeyScreen canGoBack={canGoBack} onBack={onBack} onConnected={onConnected} />);
  return { onBack, onConnected, unmount };
}

const field = () => screen.getByPlaceholderText("sk-…") as HTMLInputElement;
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
const enter = () => fireEvent.keyDown(field(), { key: "Enter" });
const message = () => screen.getByTestId("key-message");
const checks = () => fake.called("connect_api_key").map((c) => c.args.key);

/** Makes connect_api_key wait until the returned function settles it. */
function pendingCheck() {
  let settle!: (outcome: { ok: true } | { err: unknown }) => void;
  fake.answer(
    "connect_api_key",
    () =>
      new Promise((resolve, reject) => {
        settle = (o) => ("ok" in o ? resolve(null) : reject(o.err));
      }),
  );
  return (o: { ok: true } | { err: unknown }) => act(async () => settle(o));
}

describe("key screen", () => {
  it("opens with the masked field focused, the link to the key page and no way back at first start", () => {
    mount();
    expect(field()).toHaveFocus();
    expect(field().type).toBe("password");
    expect(screen.queryByRole("button", { name: "‹ Tilbage" })).toBeNull();
    expect(screen.getByText("Opret eller log ind på platform.openai.com.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Åbn platform.openai.com/api-keys" }));
    expect(fake.called("open_url")[0].args).toEqual({ url: "https://platform.openai.com/api-keys" });
  });

  it("is the page's main landmark and announces its message line", async () => {
    fake.answer("connect_api_key", () => {
      throw { kind: "invalid", message: "Nøglen ser ugyldig ud." };
    });
    mount();
    expect(screen.getByRole("main")).toContainElement(field());
    const line = screen.getByRole("status");
    expect(line).toBe(message());
    type("sk-bad");
    enter();
    await flush();
    expect(screen.getByRole("status")).toBe(line);
    expect(line).toHaveTextContent("Nøglen ser ugyldig ud.");
  });

  it("offers ‹ Tilbage only while a key is stored", () => {
    const { onBack } = mount(true);
    fireEvent.click(screen.getByRole("button", { name: "‹ Tilbage" }));
    expect(onBack).toHaveBeenCalledTimes(1);
    expect(checks()).toEqual([]);
  });

  it.each([
    ["a good key: it stays off until the frame takes over", { ok: true } as const, false, true],
    ["a failure: it works again", { err: { kind: "invalid", message: "Nøglen ser ugyldig ud." } }, true, false],
  ])("‹ Tilbage does nothing while the key is checked; after %s", async (_, outcome, afterwards, connected) => {
    const settle = pendingCheck();
    const { onBack, onConnected } = mount(true);
    const back = () => screen.getByRole("button", { name: "‹ Tilbage" });
    type("sk-new");
    enter();
    expect(back()).toBeDisabled();
    fireEvent.click(back());
    expect(onBack).not.toHaveBeenCalled();
    await settle(outcome);
    expect(back()).toHaveProperty("disabled", !afterwards);
    fireEvent.click(back());
    expect(onBack).toHaveBeenCalledTimes(afterwards ? 1 : 0);
    await flush(650);
    expect(onConnected).toHaveBeenCalledTimes(connected ? 1 : 0);
  });

  it("hands nothing over when the check succeeds after the screen has gone", async () => {
    const settle = pendingCheck();
    const { onConnected, unmount } = mount(true);
    type("sk-new");
    enter();
    unmount();
    await settle({ ok: true });
    await flush(10_000);
    expect(onConnected).not.toHaveBeenCalled();
  });

  it.each(["", "   ", "\t \t"])("a field of %j keeps Forbind disabled and Enter sends nothing", (text) => {
    mount();
    type(text);
    enter();
    expect(screen.getByRole("button", { name: "Forbind" })).toBeDisabled();
    expect(checks()).toEqual([]);
  });

  it("sends the key trimmed, once however often Enter and the button are pressed", async () => {
    const settle = pendingCheck();
    mount();
    type("  sk-proj-abc123 \t");
    enter();
    enter();
    fireEvent.click(screen.getByRole("button", { name: "Forbinder…" }));
    expect(checks()).toEqual(["sk-proj-abc123"]);
    expect(field()).toBeDisabled();
    expect(screen.getByRole("button", { name: "Forbinder…" })).toBeDisabled();
    expect(message()).toHaveTextContent(/^$/);
    await settle({ ok: true });
    enter();
    expect(checks()).toHaveLength(1);
  });

  it("shows Forbundet ✓ and hands over to the root 650 ms later", async () => {
    fake.answer("connect_api_key", () => null);
    const { onConnected } = mount();
    type("sk-good");
    fireEvent.click(screen.getByRole("button", { name: "Forbind" }));
    await flush();
    expect(screen.getByRole("button", { name: "Forbundet ✓" })).toBeDisabled();
    expect(message()).toHaveTextContent("Forbundet ✓");
    expect(field()).toBeDisabled();
    await flush(649);
    expect(onConnected).not.toHaveBeenCalled();
    await flush(1);
    expect(onConnected).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["invalid", "Nøglen ser ugyldig ud. Tjek at du kopierede hele nøglen (starter med sk-).", false],
    ["quota", "Nøglen virker, men kontoen mangler saldo. Tilføj credits hos OpenAI under Billing.", true],
    ["http", "Uventet svar fra OpenAI (HTTP 500). Prøv igen om lidt.", false],
    ["network", "Kunne ikke nå OpenAI — tjek din internetforbindelse. (connection refused)", false],
    ["unknown", "Validering blev afbrudt. Prøv igen.", false],
  ])("a %s failure shows its message; billing button: %s", async (kind, text, billing) => {
    fake.answer("connect_api_key", () => {
      throw { kind, message: text };
    });
    const { onConnected } = mount();
    type("sk-bad");
    enter();
    await flush(1000);
    expect(message()).toHaveTextContent(text);
    expect(screen.queryByRole("button", { name: "Åbn OpenAI Billing →" }) !== null).toBe(billing);
    // The typed text stays and the screen works again.
    expect(field()).toHaveValue("sk-bad");
    expect(field()).toBeEnabled();
    expect(screen.getByRole("button", { name: "Forbind" })).toBeEnabled();
    expect(onConnected).not.toHaveBeenCalled();
  });

  it("opens the billing page, and a new attempt clears the message and the button", async () => {
    const settle = pendingCheck();
    mount();
    type("sk-broke");
    enter();
    await settle({ err: { kind: "quota", message: "Nøglen virker, men kontoen mangler saldo." } });
    fireEvent.click(screen.getByRole("button", { name: "Åbn OpenAI Billing →" }));
    expect(fake.called("open_url")[0].args).toEqual({
      url: "https://platform.openai.com/settings/organization/billing/overview",
    });
    pendingCheck();
    enter();
    expect(checks()).toEqual(["sk-broke", "sk-broke"]);
    expect(message()).toHaveTextContent(/^$/);
    expect(screen.queryByRole("button", { name: "Åbn OpenAI Billing →" })).toBeNull();
  });

  it("shows the text of a refusal that is not a key-check error", async () => {
    fake.answer("connect_api_key", () => {
      throw "Command connect_api_key not found";
    });
    mount();
    type("sk-x");
    enter();
    await flush();
    expect(message()).toHaveTextContent("Command connect_api_key not found");
    expect(screen.queryByRole("button", { name: "Åbn OpenAI Billing →" })).toBeNull();
  });
});
