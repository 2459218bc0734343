import { useEffect, useRef, useState } from "react";
import { onLevel, onStatus, openMicrophoneSettings, type StatusEvent } from "../api";
import { fireAndForget } from "../lib/fire";
import { BAR_WEIGHTS, barHeight, nextSmoothed } from "./level";

interface Status {
  state: string;
  detail: string | null;
  action: string | null;
}

const ONE_LINE = new Set(["preparing", "recording", "processing"]);

export function IndicatorApp() {
  const [status, setStatus] = useState<Status>({ state: "idle", detail: null, action: null });
  const [level, setLevel] = useState(0);
  // Kept between events; only the shown level causes a redraw.
  const smoothed = useRef(0);

  useEffect(() => {
    const offStatus = onStatus((e: StatusEvent) => {
      if (e.state === "recording") {
        smoothed.current = 0;
        setLevel(0);
      }
      setStatus({ state: e.state, detail: e.detail ?? null, action: e.action ?? null });
    });
    const offLevel = onLevel((raw) => {
      smoothed.current = nextSmoothed(smoothed.current, Number(raw) || 0);
      setLevel(smoothed.current);
    });
    return () => {
      offStatus();
      offLevel();
    };
  }, []);

  const clickable = status.state === "error" && status.action === "mic";
  const onClick = clickable ? () => fireAndForget(openMicrophoneSettings()) : undefined;
  // Only the three fixed labels are kept to one line; done, error and any
  // state this page does not know show their detail on up to two lines.
  const wraps = !ONE_LINE.has(status.state);

  return (
    // The live region stays while the pill comes and goes, so that a screen
    // reader hears each new state: a region that appears with its text is not read.
    <div role="status" className="flex h-full w-full items-end justify-center px-[12px] pb-[6px]">
      {status.state !== "idle" && (
        <div
          // A new element at every change of state replays the entrance.
          key={status.state}
          data-testid="pill"
          role={clickable ? "button" : undefined}
          onClick={onClick}
          className={
            "anim-pill-in flex min-w-0 items-center gap-[10px] rounded-full bg-[#1d1d1f]/90 px-[16px] py-[8px] " +
            "shadow-[inset_0_0_0_0.5px_rgba(255,255,255,0.25)] backdrop-blur-[12px] " +
            (clickable ? "cursor-pointer" : "")
          }
        >
          <StateIcon state={status.state} level={level} />
          {/* A div: WebKitGTK leaves a span laid out as a flex item out of the accessibility tree. */}
          <div
            data-testid="label"
            className={
              "min-w-0 text-[12px] leading-[1.375] text-[#f5f5f7] " +
              (wraps ? "line-clamp-2 max-w-[420px] text-left break-words" : "truncate")
            }
          >
            {label(status)}
          </div>
        </div>
      )}
    </div>
  );
}

function label({ state, detail }: Status): string {
  switch (state) {
    case "preparing":
      return "Et øjeblik…";
    case "recording":
      return "Optager";
    case "processing":
      return "Behandler…";
    case "done":
      return detail ?? "Færdig";
    default:
      return detail ?? "Noget gik galt";
  }
}

function StateIcon({ state, level }: { state: string; level: number }) {
  switch (state) {
    case "preparing":
      return <Dot className="anim-pulse bg-[#ff9f0a]" />;
    case "recording":
      return (
        <>
          <Dot className="bg-(--recording)" />
          <LevelMeter level={level} />
        </>
      );
    case "processing":
      return (
        <span
          data-testid="spinner"
          className="anim-spin block size-[12px] shrink-0 rounded-full border-[1.5px] border-[#f5f5f7]/70 border-t-transparent"
        />
      );
    case "done":
      return (
        <svg data-testid="check" viewBox="0 0 16 16" className="size-[14px] shrink-0" fill="none" aria-hidden="true">
          <path d="M3.5 8.5l3 3 6-7" stroke="#30d158" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
        </svg>
      );
    case "error":
      return <Dot className="bg-(--recording)" />;
    default:
      return null;
  }
}

function Dot({ className }: { className: string }) {
  return <span data-testid="dot" className={"block size-[9px] shrink-0 rounded-full " + className} />;
}

function LevelMeter({ level }: { level: number }) {
  return (
    <div data-testid="meter" className="flex h-[16px] shrink-0 items-center gap-[3px]">
      {BAR_WEIGHTS.map((w, i) => (
        <span
          key={i}
          className="block w-[2.5px] rounded-[2px] bg-[#f5f5f7] transition-[height] duration-100 ease-out"
          style={{ height: `${barHeight(level, w)}px` }}
        />
      ))}
    </div>
  );
}
