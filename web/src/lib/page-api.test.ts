import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "./page-api";

function bridge(postMessage: (m: { cmd: string; args: Record<string, unknown> }) => Promise<unknown>) {
  const spy = vi.fn(postMessage);
  window.webkit = { messageHandlers: { vokari: { postMessage: spy } } };
  return spy;
}

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it("posts the command with its arguments, {} when none are given", async () => {
    const post = bridge(async () => '{"ok":null}');
    await invoke("get_settings");
    await invoke("update_setting", { key: "language", value: "da" });
    expect(post.mock.calls.map((c) => c[0])).toEqual([
      { cmd: "get_settings", args: {} },
      { cmd: "update_setting", args: { key: "language", value: "da" } },
    ]);
  });

  it.each([
    ['{"ok":{"language":"da"}}', { language: "da" }],
    ['{"ok":false}', false],
    ['{"ok":null}', null],
    ['{"ok":"1.0.3"}', "1.0.3"],
  ])("resolves %s with its value", async (reply, value) => {
    bridge(async () => reply);
    await expect(invoke("x")).resolves.toEqual(value);
  });

  it.each([
    ['{"err":"indbyggede tilstande kan ikke slettes"}', "indbyggede tilstande kan ikke slettes"],
    ['{"err":"Command get_setting not found"}', "Command get_setting not found"],
    ['{"err":{"kind":"quota","message":"Nøglen virker"}}', { kind: "quota", message: "Nøglen virker" }],
    ['{"err":null}', null],
  ])("rejects %s with the error value unchanged", async (reply, err) => {
    bridge(async () => reply);
    await expect(invoke("x")).rejects.toEqual(err);
  });

  it("rejects with the text of a refusal by the shell", async () => {
    bridge(async () => {
      throw new Error("window ask lacks permission dialog:allow-open");
    });
    await expect(invoke("plugin:dialog|open")).rejects.toBe("window ask lacks permission dialog:allow-open");
  });

  it("rejects outside the shell", async () => {
    await expect(invoke("get_settings")).rejects.toBeDefined();
  });
});

describe("events", () => {
  it("delivers to every listener of the event until it unlistens", () => {
    const a = vi.fn();
    const b = vi.fn();
    const other = vi.fn();
    const offA = listen("status", a);
    const offB = listen("status", b);
    const offOther = listen("usage", other);
    window.__vokariEmit!("status", { state: "recording" });
    offA();
    window.__vokariEmit!("status", { state: "idle" });
    expect(a.mock.calls).toEqual([[{ state: "recording" }]]);
    expect(b.mock.calls).toEqual([[{ state: "recording" }], [{ state: "idle" }]]);
    expect(other).not.toHaveBeenCalled();
    offB();
    offOther();
  });

  it("keeps delivering when one listener throws", () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    const offBad = listen("level", () => {
      throw new Error("boom");
    });
    const offAfter = listen("level", after);
    window.__vokariEmit!("level", 0.5);
    expect(after).toHaveBeenCalledWith(0.5);
    offBad();
    offAfter();
    quiet.mockRestore();
  });

  it("ignores an event nobody listens to", () => {
    expect(() => window.__vokariEmit!("update-available", { version: "1.0.4" })).not.toThrow();
  });
});
