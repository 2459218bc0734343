// Stands in for the page API in component tests:
//   vi.mock("../lib/page-api", () => import("../test/fake-page-api"));
// Records every command, answers from `answers`, and lets a test emit events.
import { act } from "@testing-library/react";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

export const calls: Call[] = [];
const answers = new Map<string, Answer>();
const handlers = new Map<string, Set<(p: unknown) => void>>();

/** Makes `cmd` answer with `fn(args)`; a thrown value becomes the rejection. A command without an answer resolves null. */
export function answer(cmd: string, fn: Answer): void {
  answers.set(cmd, fn);
}

export function reset(): void {
  calls.length = 0;
  answers.clear();
  handlers.clear();
}

export function called(cmd: string): Call[] {
  return calls.filter((c) => c.cmd === cmd);
}

export function listeners(event: string): number {
  return handlers.get(event)?.size ?? 0;
}

/** Delivers a native event to the page and lets React render. */
export function emit(event: string, payload?: unknown): void {
  act(() => {
    for (const h of [...(handlers.get(event) ?? [])]) h(payload);
  });
}

/** Lets pending command answers reach the page. */
export async function settle(): Promise<void> {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  calls.push({ cmd, args });
  const fn = answers.get(cmd);
  return (fn ? await fn(args) : null) as T;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  const h = handler as (p: unknown) => void;
  set.add(h);
  return () => handlers.get(event)?.delete(h);
}

export function startDragging(): Promise<void> {
  return invoke<void>("plugin:window|start_dragging");
}
