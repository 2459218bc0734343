import { useEffect, useState } from "react";
import { appVersion, checkUpdate, installUpdate, type UpdateInfo } from "../../api";
import { fireAndForget } from "../../lib/fire";
import { checked, isUpdateInfo } from "../answers";
import { WEBSITE } from "../build-settings";
import { DownloadIcon } from "../icons";
import { IconTile, PillButton, SettingsCell, SettingsGroup, SettingsRow } from "../widgets";

type Phase = "idle" | "checking" | "latest" | "available" | "installing" | "error";

export const CHECK_FAILED = "Kunne ikke søge efter opdateringer lige nu. Tjek internetforbindelsen og prøv igen.";
export const INSTALL_FAILED = `Opdateringen kunne ikke installeres. Hent den nyeste version på ${WEBSITE}.`;

/** A release on offer, or null when this is the newest version. */
const isOffer = (v: unknown): v is UpdateInfo | null => v === null || isUpdateInfo(v);

export function UpdateSection() {
  const [version, setVersion] = useState("");
  const [phase, setPhase] = useState<Phase>("idle");
  const [offer, setOffer] = useState<UpdateInfo | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    fireAndForget(appVersion().then((v) => setVersion(typeof v === "string" ? v : "")));
  }, []);

  const check = () => {
    setPhase("checking");
    setError(null);
    checkUpdate()
      .then(checked(isOffer))
      .then(
        (info) => {
          if (info) {
            setOffer(info);
            setPhase("available");
          } else {
            setPhase("latest");
          }
        },
        (e: unknown) => {
          console.error("update check failed:", e);
          setError(CHECK_FAILED);
          setPhase("error");
        },
      );
  };

  const install = () => {
    setPhase("installing");
    setError(null);
    // Success restarts the program and is never answered, so the section stays
    // in "installing"; an answer means the release was gone by then.
    installUpdate().then(
      () => {
        setOffer(null);
        setPhase("latest");
      },
      (e: unknown) => {
        console.error("update install failed:", e);
        setError(INSTALL_FAILED);
        setPhase("error");
      },
    );
  };

  const offered = offer?.version ?? "";
  const notes = offer?.notes ?? "";
  return (
    <SettingsGroup title="Om & opdateringer">
      <SettingsRow
        icon={<IconTile color="#0a84ff" glyph={DownloadIcon} />}
        label="Vokari"
        hint={version !== "" ? `Version ${version} · opdateres automatisk` : undefined}
      >
        {phase === "available" ? (
          <PillButton variant="primary" onClick={install}>
            {offered !== "" ? `Installér ${offered}` : "Installér"}
          </PillButton>
        ) : (
          <PillButton variant="ghost" disabled={phase === "checking" || phase === "installing"} onClick={check}>
            {phase === "checking" ? "Søger…" : phase === "installing" ? "Installerer…" : "Søg efter opdateringer"}
          </PillButton>
        )}
      </SettingsRow>
      {phase === "latest" && (
        <SettingsCell>
          <div className="text-[12px] text-(--toggle-on)">Du har den nyeste version ✓</div>
        </SettingsCell>
      )}
      {phase === "available" && (
        <SettingsCell>
          <div className="text-[13px] font-medium text-(--text-primary)">{`Ny version ${offered} tilgængelig`}</div>
          {notes !== "" && (
            <div
              data-testid="release-notes"
              className="mt-[4px] text-[12px] leading-[1.625] break-words whitespace-pre-line text-(--text-secondary)"
            >
              {notes}
            </div>
          )}
        </SettingsCell>
      )}
      {error !== null && (
        <SettingsCell>
          <div className="text-[12px] text-(--recording)">{error}</div>
        </SettingsCell>
      )}
    </SettingsGroup>
  );
}
