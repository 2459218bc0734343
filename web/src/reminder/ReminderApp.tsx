import { useEffect, useState } from "react";
import { getReminderState, hideReminder } from "../api";
import { Cross } from "../lib/Cross";
import { fireAndForget } from "../lib/fire";
import { useCurrentThenUpdates } from "../lib/use-current-then-updates";

interface ReminderState {
  text?: string;
}

const hide = () => fireAndForget(hideReminder());

export function ReminderApp() {
  // `shows` keys the toast: every reminder re-creates it and replays the entrance.
  const [toast, setToast] = useState({ text: "", shows: 0 });

  const show = (text: string) => setToast((t) => ({ text, shows: t.shows + 1 }));
  useCurrentThenUpdates<ReminderState>(
    getReminderState,
    "reminder:update",
    (s) => {
      const text = (s as ReminderState | null)?.text;
      if (typeof text === "string" && text !== "") show(text);
    },
    (s) => show(typeof s?.text === "string" ? s.text : ""),
  );

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") hide();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  return (
    // The region stays while the toast is made anew, so a screen reader hears
    // each reminder: a region that appears with its text is not read.
    <div role="alert" className="h-full w-full p-[6px]">
      <div
        key={toast.shows}
        data-testid="toast"
        onClick={hide}
        className={
          "anim-slide-in-right relative flex h-full w-full cursor-pointer items-start gap-[12px] rounded-[18px] " +
          "border-[0.5px] border-(--sep-strong) bg-(--bg-group) px-[14px] py-[12px] shadow-[0_8px_28px_rgba(0,0,0,0.18)]"
        }
      >
        <div className="flex size-[36px] shrink-0 items-center justify-center rounded-[9px] bg-[#1d1d1f]">
          <svg viewBox="0 0 16 16" className="size-[18px]" fill="none" aria-hidden="true">
            <rect x="6" y="1.5" width="4" height="7.5" rx="2" fill="#ffffff" />
            <path
              d="M3.5 7.5a4.5 4.5 0 0 0 9 0M8 12v2.5M5.5 14.5h5"
              stroke="#ffffff"
              strokeWidth="1.5"
              strokeLinecap="round"
            />
          </svg>
        </div>
        <div className="min-w-0 flex-1 pr-[16px]">
          <div className="flex items-center gap-[6px] text-[12px] font-medium text-(--text-secondary)">
            <svg viewBox="0 0 16 16" className="size-[14px] shrink-0" fill="none" aria-hidden="true">
              <g stroke="var(--accent)" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round">
                <circle cx="8" cy="8.5" r="5.5" />
                <path d="M8 5.5V8.5l2 1.5M8 1.2V2.6M5.4 1.6 4.2 2.6M10.6 1.6 11.8 2.6" />
              </g>
            </svg>
            Påmindelse
          </div>
          <div
            data-testid="reminder-text"
            className="mt-[4px] line-clamp-3 text-[15px] leading-[1.375] [overflow-wrap:anywhere] text-(--text-primary)"
          >
            {toast.text}
          </div>
        </div>
        <button
          type="button"
          aria-label="Afvis"
          className="absolute top-[8px] right-[8px] flex size-[20px] items-center justify-center rounded-full transition-colors hover:bg-(--bg-control)"
        >
          <Cross className="size-[10px]" width={1.8} />
        </button>
      </div>
    </div>
  );
}
