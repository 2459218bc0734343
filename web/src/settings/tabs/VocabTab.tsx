import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { addVocab, deleteVocab, importVocab, listVocab, type VocabEntry } from "../../api";
import { fireAndForget } from "../../lib/fire";
import { checked, isCount, isVocabEntry, listOf, when } from "../answers";
import { errorText } from "../format";
import { decodeVocabFile, parseVocabText } from "../vocab-import";
import { Field, Intro, PillButton, SettingsCell, SettingsGroup, TextField } from "../widgets";

export const IMPORT_MESSAGE_MS = 4000;

export function VocabTab() {
  const [entries, setEntries] = useState<VocabEntry[]>([]);
  const [correct, setCorrect] = useState("");
  const [heard, setHeard] = useState("");
  const [message, setMessage] = useState<{ text: string; failed: boolean } | null>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const messageTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  const load = () => listVocab().then(when(listOf(isVocabEntry), setEntries));

  useEffect(() => {
    fireAndForget(load());
    return () => clearTimeout(messageTimer.current);
  }, []);

  const add = () => {
    if (correct.trim() === "") return;
    fireAndForget(
      addVocab(heard.trim(), correct.trim()).then(() => {
        setCorrect("");
        setHeard("");
        return load();
      }),
    );
  };

  const onEnter = (e: { key: string; nativeEvent: KeyboardEvent }) => {
    if (e.key === "Enter" && !e.nativeEvent.isComposing) add();
  };

  const onFile = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    // Reset, so that choosing the same file again imports it again.
    e.target.value = "";
    if (!file) return;
    const show = (text: string, failed: boolean) => {
      clearTimeout(messageTimer.current);
      setMessage({ text, failed });
      messageTimer.current = setTimeout(() => setMessage(null), IMPORT_MESSAGE_MS);
    };
    fireAndForget(
      file
        .arrayBuffer()
        .then((bytes) => parseVocabText(decodeVocabFile(bytes)))
        .then((items) =>
          // The import stores all or nothing: a failure is said, so that no one
          // takes the words for stored.
          importVocab(items).then(checked(isCount), (e: unknown) => {
            show(errorText(e), true);
            throw e;
          }),
        )
        .then((added) => {
          show(`${added} ord importeret`, false);
          return load();
        }),
    );
  };

  return (
    <>
      <Intro className="text-[14px]">
        Ord, navne og fagtermer som AI'en skal stave korrekt. Angiv også hvad ordet typisk fejlhøres som — så rettes det
        automatisk, før teksten renses.
      </Intro>
      <SettingsGroup>
        <SettingsCell className="flex items-end gap-[8px]">
          <Field label="Korrekt ord/navn" className="min-w-0 flex-1">
            {(id) => (
              <TextField
                id={id}
                value={correct}
                placeholder="fx Vokari"
                onChange={(e) => setCorrect(e.target.value)}
                onKeyDown={onEnter}
                className="w-full"
              />
            )}
          </Field>
          <Field
            label={
              <>
                Fejlhøres som <span className="opacity-60">(valgfrit)</span>
              </>
            }
            className="min-w-0 flex-1"
          >
            {(id) => (
              <TextField
                id={id}
                value={heard}
                placeholder="fx vå kari"
                onChange={(e) => setHeard(e.target.value)}
                onKeyDown={onEnter}
                className="w-full"
              />
            )}
          </Field>
          <PillButton variant="primary" disabled={correct.trim() === ""} onClick={add}>
            Tilføj
          </PillButton>
        </SettingsCell>
        <SettingsCell className="flex items-center justify-between gap-[12px]">
          <p className="min-w-0 text-[13px] text-(--text-secondary)">
            CSV-import: én linje pr. ord — <code>korrekt</code> eller <code>hørt;korrekt</code>
          </p>
          <div className="flex min-w-0 items-center gap-[12px]">
            {message !== null && (
              <div
                className={`min-w-0 text-[13px] font-medium break-words ${message.failed ? "text-(--recording)" : "text-(--toggle-on)"}`}
              >
                {message.text}
              </div>
            )}
            <PillButton onClick={() => chooser.current?.click()}>Importér CSV</PillButton>
            <input
              ref={chooser}
              type="file"
              accept=".csv,.txt"
              hidden
              data-testid="vocab-file"
              onChange={onFile}
            />
          </div>
        </SettingsCell>
      </SettingsGroup>
      <SettingsGroup title={`Ord (${entries.length})`}>
        {entries.length === 0 ? (
          <SettingsCell>
            <div className="text-[14px] text-(--text-secondary)">Ingen ord tilføjet endnu.</div>
          </SettingsCell>
        ) : (
          entries.map((v) => (
            <div key={v.id} data-testid="vocab-entry" className="flex items-center justify-between gap-[12px] px-[16px] py-[8px]">
              <div className="flex min-w-0 items-baseline gap-[8px]">
                <div className="min-w-0 text-[14px] font-medium break-words text-(--text-primary)">{v.replacement}</div>
                {v.term !== "" && (
                  <div className="min-w-0 text-[12px] break-words text-(--text-secondary)">{`rettes fra “${v.term}”`}</div>
                )}
              </div>
              <PillButton variant="ghost" onClick={() => fireAndForget(deleteVocab(v.id).then(load))}>
                Fjern
              </PillButton>
            </div>
          ))
        )}
      </SettingsGroup>
    </>
  );
}
