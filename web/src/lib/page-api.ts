// How a page reaches the native side: commands through the web view's script
// message handler "vokari", events through window.__vokariEmit.

type Handler = (payload: unknown) => void;

interface MessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { vokari?: MessageHandler } };
    __vokariEmit?: (event: string, payload: unknown) => void;
  }
}

const handlers = new Map<string, Set<Handler>>();

/** Runs a native command; resolves with its result, rejects with its error value. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.webkit?.messageHandlers?.vokari;
  if (!bridge) throw "Vokari-skallen er ikke tilgængelig";
  let reply: unknown;
  try {
    reply = await bridge.postMessage({ cmd, args });
  } catch (e) {
    // A rejection by the shell itself carries its text in an Error.
    throw e instanceof Error ? e.message : e;
  }
  const envelope = (typeof reply === "string" ? JSON.parse(reply) : reply) as { ok?: unknown; err?: unknown } | null;
  if (envelope !== null && typeof envelope === "object" && "err" in envelope) throw envelope.err;
  return (envelope?.ok ?? null) as T;
}

/** Subscribes to a native event; the returned function ends the subscription. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  const h = handler as Handler;
  set.add(h);
  return () => {
    handlers.get(event)?.delete(h);
  };
}

function emit(event: string, payload: unknown): void {
  const set = handlers.get(event);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h(payload);
    } catch (e) {
      // One broken listener must not keep the event from the others.
      console.error(e);
    }
  }
}

window.__vokariEmit = emit;

/** Starts moving the window with the pointer (the answer panel's header). */
export function startDragging(): Promise<void> {
  return invoke<void>("plugin:window|start_dragging");
}
