import { type ReactNode, useEffect, useRef, useState } from "react";
import { connectApiKey, openUrl, type VerifyError } from "../api";
import { fireAndForget } from "../lib/fire";
import { API_KEYS_URL, BILLING_URL, PLATFORM_HOST, SECRET_KEY_PREFIX } from "./build-settings";
import { FOCUS_RING, PillButton, TextField } from "./widgets";

/** How long "Forbundet ✓" shows before the frame takes over. */
export const HANDOVER_MS = 650;

type Phase = { name: "idle" } | { name: "verifying" } | { name: "connected" } | { name: "error"; error: VerifyError };

const STEPS: [string, string][] = [
  [
    `Opret eller log ind på ${PLATFORM_HOST}.`,
    "Bemærk: dette er OpenAI's API-platform — ikke det samme som ChatGPT. Et ChatGPT Plus-abonnement giver ikke " +
      "API-adgang. Du skal bruge en API-konto (verificeres med email + telefonnummer).",
  ],
  [
    "Tilføj en lille saldo.",
    "Gå til Settings → Billing, tilføj et betalingskort og indsæt forudbetalt saldo (minimum ca. $5). Nøglen virker " +
      "ikke uden saldo. Tip: slå auto-genopfyldning til, så Vokari ikke pludselig stopper.",
  ],
  [
    "Lav nøglen.",
    'Gå til API keys, klik "Create new secret key", giv den evt. navnet "Vokari", og kopiér nøglen med det samme — ' +
      "OpenAI viser den kun én gang.",
  ],
  [
    "Indsæt nøglen herunder",
    "og klik Forbind. Vokari gemmer nøglen lokalt på din computer i appens egne data — aldrig på vores servere.",
  ],
];

// The check answers a VerifyError; anything else (a refusal by the shell) still shows its text.
function asVerifyError(e: unknown): VerifyError {
  if (e !== null && typeof e === "object" && typeof (e as VerifyError).message === "string") {
    const kind = (e as VerifyError).kind;
    return { kind: typeof kind === "string" ? kind : "unknown", message: (e as VerifyError).message };
  }
  return { kind: "unknown", message: typeof e === "string" ? e : String(e) };
}

export function KeyScreen({
  notice = null,
  canGoBack,
  onBack,
  onConnected,
}: {
  /** Shown above everything else, as the frame shows its banners. */
  notice?: ReactNode;
  canGoBack: boolean;
  onBack: () => void;
  onConnected: () => void;
}) {
  const [key, setKey] = useState("");
  const [phase, setPhase] = useState<Phase>({ name: "idle" });
  // Set at once, so a second Enter in the same moment finds the check running.
  const started = useRef(false);
  const handover = useRef<ReturnType<typeof setTimeout>>(undefined);
  const reportConnected = useRef(onConnected);
  reportConnected.current = onConnected;
  // A check that answers after the screen has gone must not hand over: the
  // screen shown by then may be a new one.
  const shown = useRef(false);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      clearTimeout(handover.current);
    };
  }, []);

  const trimmed = key.trim();
  const locked = phase.name === "verifying" || phase.name === "connected";

  const connect = () => {
    if (trimmed === "" || started.current) return;
    started.current = true;
    setPhase({ name: "verifying" });
    connectApiKey(trimmed).then(
      () => {
        if (!shown.current) return;
        setPhase({ name: "connected" });
        handover.current = setTimeout(() => reportConnected.current(), HANDOVER_MS);
      },
      (e: unknown) => {
        started.current = false;
        setPhase({ name: "error", error: asVerifyError(e) });
      },
    );
  };

  const label = phase.name === "verifying" ? "Forbinder…" : phase.name === "connected" ? "Forbundet ✓" : "Forbind";

  return (
    <main className="flex min-h-full items-center justify-center bg-(--bg-window) px-[24px] py-[48px]">
      <div className="w-full max-w-[448px]">
        {notice && <div className="mb-[24px]">{notice}</div>}
        {canGoBack && (
          // Leaving changes nothing, so it waits while a key is being checked or has just been stored.
          <button
            type="button"
            onClick={onBack}
            disabled={locked}
            className={
              "mb-[16px] text-[14px] text-(--accent) transition-opacity duration-150 enabled:hover:opacity-80 " +
              "disabled:cursor-not-allowed disabled:opacity-50 " +
              FOCUS_RING
            }
          >
            ‹ Tilbage
          </button>
        )}
        <h1 className="text-[26px] font-medium tracking-[-0.025em] text-(--text-primary)">Forbind din OpenAI-nøgle</h1>
        <p className="mt-[8px] text-[15px] leading-[1.625] text-(--text-secondary)">
          Vokari bruger din egen nøgle (BYOK) — dine data er dine, og du betaler OpenAI direkte, typisk få kroner om
          måneden.
        </p>
        <div className="mt-[20px]">
          <PillButton variant="primary" onClick={() => fireAndForget(openUrl(API_KEYS_URL))}>
            {"Åbn " + API_KEYS_URL.replace(/^https:\/\//, "")}
          </PillButton>
        </div>
        <ol className="mt-[28px] flex flex-col gap-[16px]">
          {STEPS.map(([lead, body], i) => (
            <li key={i} className="flex items-start gap-[12px]">
              <div className="flex size-[24px] shrink-0 items-center justify-center rounded-full bg-(--bg-control) text-[13px] font-medium text-(--text-secondary)">
                {i + 1}
              </div>
              <p className="min-w-0 text-[14px] leading-[1.625] text-(--text-secondary)">
                <span className="font-medium text-(--text-primary)">{lead}</span> {body}
              </p>
            </li>
          ))}
        </ol>
        <div className="mt-[28px] flex items-center gap-[8px]">
          <TextField
            type="password"
            autoFocus
            value={key}
            disabled={locked}
            placeholder={SECRET_KEY_PREFIX + "…"}
            autoComplete="off"
            spellCheck={false}
            onChange={(e) => setKey(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.nativeEvent.isComposing) {
                e.preventDefault();
                connect();
              }
            }}
            className="min-w-0 flex-1"
          />
          <PillButton variant="primary" disabled={locked || trimmed === ""} onClick={connect}>
            {label}
          </PillButton>
        </div>
        <div data-testid="key-message" role="status" className="mt-[12px] flex min-h-[20px] items-center gap-[8px] text-[14px]">
          {phase.name === "connected" && <div className="font-medium text-(--toggle-on)">Forbundet ✓</div>}
          {phase.name === "error" && <div className="min-w-0 text-(--recording)">{phase.error.message}</div>}
          {phase.name === "error" && phase.error.kind === "quota" && (
            <button
              type="button"
              onClick={() => fireAndForget(openUrl(BILLING_URL))}
              className={"shrink-0 text-(--accent) " + FOCUS_RING}
            >
              Åbn OpenAI Billing →
            </button>
          )}
        </div>
      </div>
    </main>
  );
}
