import { execFileSync } from "node:child_process";
import { beforeAll, describe, expect, it, vi } from "vitest";
import * as api from "../src/api";

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

const sent = vi.hoisted(() => [] as Call[]);
vi.mock("../src/lib/page-api", () => ({
  invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
    sent.push({ cmd, args });
    return null;
  },
  listen: () => () => {},
}));

// Whatever a wrapper reads from its arguments (a mode's fields, a list).
const anything: unknown = new Proxy({}, { get: () => "x" });

// Every wrapper of the command module, called once: the commands the pages
// send, with the keys of their arguments. The shell's own operations
// ("plugin:…") are not commands of the table.
async function pagesCommands(): Promise<Map<string, string[]>> {
  sent.length = 0;
  for (const wrapper of Object.values(api)) {
    if (typeof wrapper === "function") await (wrapper as (...a: unknown[]) => unknown)(anything, anything, anything);
  }
  const commands = new Map<string, string[]>();
  for (const { cmd, args } of sent) {
    if (!cmd.startsWith("plugin:")) commands.set(cmd, Object.keys(args).sort());
  }
  return commands;
}

function nativeTable(): Record<string, string[]> {
  const program = process.env.VOKARI_COMMAND_KEYS;
  if (!program) throw new Error("VOKARI_COMMAND_KEYS names no program that prints the native command table");
  return JSON.parse(execFileSync(program, { encoding: "utf8" }));
}

describe("the pages' commands and the native command table", () => {
  let pages: Map<string, string[]>;
  let native: Record<string, string[]>;
  beforeAll(async () => {
    pages = await pagesCommands();
    native = nativeTable();
  });

  it("name the same commands with the same argument keys", () => {
    const differing = [...pages].flatMap(([cmd, keys]) => {
      if (!(cmd in native)) return [`${cmd}: no native command of that name`];
      const expected = [...native[cmd]].sort();
      return keys.join() === expected.join() ? [] : [`${cmd}: the pages send {${keys}}, the native side takes {${expected}}`];
    });
    expect(differing).toEqual([]);
  });

  it("leave out only the native command no page calls", () => {
    expect(pages.size).toBeGreaterThan(0);
    expect(Object.keys(native).filter((cmd) => !pages.has(cmd))).toEqual(["clear_api_key"]);
  });
});
