import { openAccessibilitySettings } from "../api";
import { Cross } from "../lib/Cross";
import { fireAndForget } from "../lib/fire";
import { BannerButton, BannerFrame, BannerText } from "./Banner";
import { FOCUS_RING } from "./widgets";

/** In a Wayland session it says that instead: no setting lets the key and the paste reach other applications there. */
export function AccessibilityBanner({ wayland = false, onDismiss }: { wayland?: boolean; onDismiss: () => void }) {
  return (
    <BannerFrame>
      <BannerText>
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
      </BannerText>
      {!wayland && (
        <BannerButton onClick={() => fireAndForget(openAccessibilitySettings())}>Åbn indstillinger</BannerButton>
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
    </BannerFrame>
  );
}
