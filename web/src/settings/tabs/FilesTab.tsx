import { useState } from "react";
import { pickAudioFile, transcribeFile, type TranscriptResult } from "../../api";
import { fireAndForget } from "../../lib/fire";
import { checked, isTranscript } from "../answers";
import { errorText, heardDiffers } from "../format";
import { Intro, NoticeBox, PillButton, SettingsCell, SettingsGroup, Spinner } from "../widgets";

export function FilesTab() {
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<TranscriptResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  const choose = async () => {
    // The previous result goes at once, even if the dialog is then cancelled.
    setError(null);
    setCopied(false);
    setResult(null);
    let path: string | null;
    try {
      path = await pickAudioFile();
    } catch {
      return;
    }
    if (path === null) return;
    setBusy(true);
    try {
      setResult(checked(isTranscript)(await transcribeFile(path)));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const copy = (text: string) => {
    try {
      fireAndForget(navigator.clipboard.writeText(text).then(() => setCopied(true)));
    } catch {
      // No clipboard: nothing changes.
    }
  };

  return (
    <>
      <Intro className="leading-[1.625]">
        Vælg en lyd- eller videofil, så transskriberer Vokari den med din aktive tilstand. Resultatet kan kopieres herfra
        og gemmes i Historik.
      </Intro>
      <SettingsGroup>
        <SettingsCell className="flex items-center justify-between gap-[16px]">
          <div className="min-w-0">
            <div className="text-[14px] text-(--text-primary)">Vælg fil</div>
            <div className="mt-[2px] text-[12px] text-(--text-secondary)">
              mp3, m4a, wav, ogg, flac, webm, mp4 · op til 25 MB
            </div>
          </div>
          <PillButton disabled={busy} onClick={() => fireAndForget(choose())}>
            {busy ? "Transskriberer …" : "Vælg fil …"}
          </PillButton>
        </SettingsCell>
      </SettingsGroup>
      {busy && (
        <div className="flex items-center gap-[10px] px-[4px] text-[13px] text-(--text-secondary)">
          <Spinner />
          <div>Transskriberer og renser …</div>
        </div>
      )}
      {error !== null && <NoticeBox>{error}</NoticeBox>}
      {result !== null && !busy && (
        <SettingsGroup title="Resultat" description="Gemt i Historik.">
          <SettingsCell>
            <div
              data-testid="transcript"
              className="text-[14px] leading-[1.625] break-words whitespace-pre-wrap text-(--text-primary) select-text"
            >
              {result.cleaned}
            </div>
            {heardDiffers(result.raw, result.cleaned) && (
              <div className="mt-[8px] border-t-[0.5px] border-(--sep-soft) pt-[8px] text-[12px] leading-[1.625] break-words text-(--text-secondary)">
                {"Hørt: " + result.raw}
              </div>
            )}
          </SettingsCell>
          <SettingsCell className="flex justify-end">
            <PillButton variant="ghost" onClick={() => copy(result.cleaned)}>
              {copied ? "Kopieret ✓" : "Kopiér tekst"}
            </PillButton>
          </SettingsCell>
        </SettingsGroup>
      )}
    </>
  );
}
