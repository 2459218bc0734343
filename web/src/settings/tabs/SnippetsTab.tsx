import { useEffect, useState } from "react";
import { addSnippet, deleteSnippet, listSnippets, type Snippet } from "../../api";
import { fireAndForget } from "../../lib/fire";
import { isSnippet, listOf, when } from "../answers";
import { Field, Intro, PillButton, SettingsCell, SettingsGroup, TextArea, TextField } from "../widgets";

export function SnippetsTab() {
  const [snippets, setSnippets] = useState<Snippet[]>([]);
  const [trigger, setTrigger] = useState("");
  const [expansion, setExpansion] = useState("");

  const load = () => listSnippets().then(when(listOf(isSnippet), setSnippets));

  useEffect(() => {
    fireAndForget(load());
  }, []);

  const ready = trigger.trim() !== "" && expansion.trim() !== "";
  const add = () => {
    if (!ready) return;
    // The expansion is stored exactly as typed, line breaks and spaces included.
    fireAndForget(
      addSnippet(trigger.trim(), expansion).then(() => {
        setTrigger("");
        setExpansion("");
        return load();
      }),
    );
  };

  return (
    <>
      <Intro className="text-[14px]">
        Sig et triggerord i en diktering, og det udvides automatisk til den fulde tekst — fx “mailsig” → din signatur.
      </Intro>
      <SettingsGroup>
        <SettingsCell className="flex flex-col gap-[12px]">
          <Field label="Triggerord">
            {(id) => (
              <TextField
                id={id}
                value={trigger}
                placeholder="fx mailsig"
                onChange={(e) => setTrigger(e.target.value)}
                className="w-[240px]"
              />
            )}
          </Field>
          <Field label="Udvides til">
            {(id) => (
              <TextArea
                id={id}
                rows={3}
                value={expansion}
                placeholder={"Med venlig hilsen\n…"}
                onChange={(e) => setExpansion(e.target.value)}
              />
            )}
          </Field>
          <div className="flex justify-end">
            <PillButton variant="primary" disabled={!ready} onClick={add}>
              Tilføj
            </PillButton>
          </div>
        </SettingsCell>
      </SettingsGroup>
      <SettingsGroup title={`Snippets (${snippets.length})`}>
        {snippets.length === 0 ? (
          <SettingsCell>
            <div className="text-[14px] text-(--text-secondary)">Ingen snippets endnu.</div>
          </SettingsCell>
        ) : (
          snippets.map((s) => (
            <div key={s.id} className="flex items-start justify-between gap-[12px] px-[16px] py-[10px]">
              <div className="min-w-0">
                <div>
                  <code className="rounded-[6px] bg-(--bg-control) px-[6px] py-[2px] text-[13px] font-medium break-all text-(--text-tertiary)">
                    {s.trigger}
                  </code>
                </div>
                <div className="mt-[4px] line-clamp-2 text-[13px] break-words whitespace-pre-line text-(--text-secondary)">
                  {s.expansion}
                </div>
              </div>
              <PillButton variant="ghost" onClick={() => fireAndForget(deleteSnippet(s.id).then(load))}>
                Fjern
              </PillButton>
            </div>
          ))
        )}
      </SettingsGroup>
    </>
  );
}
