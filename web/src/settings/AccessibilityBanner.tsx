import { openAccessibilitySettings } from "../api";
import { Cross } from "../lib/Cross";
import { fireAndForget } from "../lib/fire";
import { WarningTriangle } from "./icons";
import { FOCUS_RING } from "./widgets";

/** In a Wayland session it says that instead: no setting lets the key and the paste reach other applications there. */
export function AccessibilityBanner({ wayland = false, onDismiss }: { wayland?: boolean; onDismiss: () => void }) {
  return (
    <div
      className={
        "flex items-center gap-[10px] rounded-[12px] border-[0.5px] border-[#e3c98a] bg-[#fff4d6] px-[12px] py-[10px] " +
        "dark:border-[#5c4a1e] dark:bg-[#332b13]"
      }
    >
      <WarningTriangle />
      <p className="min-w-0 flex-1 text-[12.5px] leading-[1.375] text-[#5c4200] dark:text-[#e8c266]">
        {wayland ? (
          <>
            Du bruger en <span className="font-medium">Wayland</span>-session: Vokari hører push-to-talk-tasten og
            indsætter kun tekst, mens et X11-program har fokus. Log ind i en X11-session for at bruge Vokari i alle
            programmer.
          </>
        ) : (
          <>
            Slå <span className="font-medium">Tilgængelighed</span> til for push-to-talk og indsættelse — Vokari fanger
            det automatisk.
          </>
        )}
      </p>
      {!wayland && (
        <button
          type="button"
          onClick={() => fireAndForget(openAccessibilitySettings())}
          className={
            "shrink-0 rounded-full bg-[#1d1d1f] px-[12px] py-[6px] text-[12px] font-medium whitespace-nowrap text-white " +
            "transition-opacity duration-150 hover:opacity-90 dark:bg-white dark:text-[#1d1d1f] " +
            FOCUS_RING
          }
        >
          Åbn indstillinger
        </button>
      )}
      <button
        type="button"
        aria-label="Luk"
        title="Skjul indtil næste start"
        onClick={onDismiss}
        className={
          "flex size-[24px] shrink-0 items-center justify-center rounded-full text-[#7a4b00] transition-colors duration-150 " +
          "hover:bg-[#ffe7a8] dark:text-[#e8c266] dark:hover:bg-[#4a3c1a] " +
          FOCUS_RING
        }
      >
        <Cross className="size-[12px]" width={1.6} stroke="currentColor" />
      </button>
    </div>
  );
}
