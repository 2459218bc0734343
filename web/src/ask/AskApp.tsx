import { useEffect, useRef, useState, type MouseEvent } from "react";
import { getAskState, hideAskPanel, stopAsk } from "../api";
import { Cross } from "../lib/Cross";
import { fireAndForget } from "../lib/fire";
import { startDragging } from "../lib/page-api";
import { useCurrentThenUpdates } from "../lib/use-current-then-updates";

export interface AskState {
  state: string;
  question?: string | null;
  answer?: string | null;
  error?: string | null;
}

const hide = () => fireAndForget(hideAskPanel());

export function AskApp() {
  const [panel, setPanel] = useState<AskState>({ state: "listening" });
  const [copied, setCopied] = useState(false);
  const hadFocus = useRef(false);

  useCurrentThenUpdates<AskState>(
    getAskState,
    "ask:update",
    (s) => {
      if (isAskState(s)) setPanel(s);
    },
    (s) => {
      setPanel(s);
      setCopied(false);
    },
  );

  useEffect(() => {
    const onFocus = () => {
      hadFocus.current = true;
    };
    const onBlur = () => {
      if (hadFocus.current) hide();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") hide();
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onBlur);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  const copy = () => {
    const text = panel.answer ?? "";
    try {
      fireAndForget(navigator.clipboard.writeText(text).then(() => setCopied(true)));
    } catch {
      // No clipboard: nothing changes.
    }
  };

  return (
    <div className="flex h-full w-full flex-col overflow-hidden rounded-[14px] border-[0.5px] border-(--sep-strong) bg-(--bg-group)">
      <Header />
      {/* Focusable, so a keyboard can scroll a long answer; a live region that
          stays while its views change, so a screen reader hears each state. */}
      <div role="status" tabIndex={0} className="min-h-0 flex-1 overflow-y-auto px-[16px] py-[14px]">
        <Body panel={panel} />
      </div>
      {panel.state === "answer" && (
        <div className="flex shrink-0 justify-end border-t-[0.5px] border-(--sep-soft) px-[14px] py-[10px]">
          <button
            type="button"
            onClick={copy}
            className="rounded-full bg-(--bg-control) px-[14px] py-[6px] text-[13px] font-medium text-(--text-primary) transition-opacity hover:opacity-80"
          >
            {copied ? "Kopieret ✓" : "Kopiér"}
          </button>
        </div>
      )}
    </div>
  );
}

function isAskState(v: unknown): v is AskState {
  return v !== null && typeof v === "object" && typeof (v as AskState).state === "string" && (v as AskState).state !== "";
}

function Header() {
  // Only the header's own surface drags the panel, not its glyphs or the button.
  const onMouseDown = (e: MouseEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).dataset.drag === undefined) return;
    fireAndForget(startDragging());
  };
  return (
    <div
      data-drag=""
      data-testid="ask-header"
      onMouseDown={onMouseDown}
      className="flex shrink-0 items-center justify-between border-b-[0.5px] border-(--sep-soft) px-[14px] py-[10px]"
    >
      <div data-drag="" className="flex items-center gap-[8px]">
        <svg viewBox="0 0 16 16" className="size-[14px]" fill="none" aria-hidden="true">
          <path
            d="M8 2l1.4 3.2L12.8 6.6 9.4 8 8 11.2 6.6 8 3.2 6.6 6.6 5.2z"
            stroke="var(--accent)"
            strokeWidth="1.5"
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </svg>
        {/* A div: WebKitGTK leaves a span laid out as a flex item out of the accessibility tree. */}
        <div className="text-[13px] font-medium text-(--text-primary)">Vokari AI</div>
      </div>
      <button
        type="button"
        aria-label="Luk"
        onClick={hide}
        className="flex size-[24px] items-center justify-center rounded-full transition-colors hover:bg-(--bg-control)"
      >
        <Cross className="size-[12px]" width={1.6} />
      </button>
    </div>
  );
}

// Each view is at least as high as the body, not exactly as high: short
// content is centred, long content makes the view taller and the body scrolls
// it from its top. Centred content in a fixed height would spill above the
// scroll origin, where no scrolling reaches.
function Body({ panel }: { panel: AskState }) {
  switch (panel.state) {
    case "listening":
      return (
        <div className="flex min-h-full flex-col items-center justify-center gap-[16px]">
          <Wave />
          <div className="text-center">
            <div className="text-[15px] text-(--text-primary)">Lytter …</div>
            <div className="mt-[4px] text-[12px] text-(--text-secondary)">Stil dit spørgsmål</div>
          </div>
          <button
            type="button"
            onClick={() => fireAndForget(stopAsk())}
            className="rounded-full bg-(--accent) px-[16px] py-[6px] text-[13px] font-medium text-white transition-opacity hover:opacity-90"
          >
            Stop
          </button>
        </div>
      );
    case "thinking":
      return (
        <div className="flex min-h-full flex-col items-center justify-center gap-[12px]">
          {panel.question ? (
            <div className="max-w-full text-center text-[13px] break-words text-(--text-secondary)">{panel.question}</div>
          ) : null}
          <div className="flex items-center gap-[10px] text-[14px] text-(--text-primary)">
            <span
              data-testid="spinner"
              className="anim-spin block size-[16px] rounded-full border-[1.5px] border-(--sep-strong) border-t-transparent"
            />
            Tænker …
          </div>
        </div>
      );
    case "answer":
      return (
        <div className="flex min-h-full flex-col">
          {panel.question ? (
            <div className="mb-[8px] shrink-0 text-[12px] leading-[1.375] break-words text-(--text-secondary)">
              {panel.question}
            </div>
          ) : null}
          <div
            data-testid="answer"
            className="flex-1 cursor-text text-[14px] leading-[1.625] break-words whitespace-pre-wrap text-(--text-primary) select-text"
          >
            {panel.answer ?? ""}
          </div>
        </div>
      );
    case "error": {
      const text = panel.error ?? "Noget gik galt.";
      return (
        <div className="flex min-h-full flex-col items-center justify-center gap-[12px] text-center">
          {text !== "" && <div className="text-[14px] break-words text-(--text-primary)">{text}</div>}
          <button
            type="button"
            onClick={hide}
            className="rounded-full bg-(--bg-control) px-[16px] py-[6px] text-[13px] font-medium text-(--text-primary) transition-opacity hover:opacity-80"
          >
            Luk
          </button>
        </div>
      );
    }
    default:
      return null;
  }
}

function Wave() {
  return (
    <div data-testid="wave" className="flex h-[36px] items-center gap-[5px]">
      {[0, 1, 2, 3, 4].map((k) => (
        <span
          key={k}
          className="anim-bar-wave block h-full w-[4px] rounded-full bg-(--accent)"
          style={{ animationDelay: `${k * 0.12}s` }}
        />
      ))}
    </div>
  );
}
