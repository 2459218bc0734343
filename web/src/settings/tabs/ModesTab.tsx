import { useEffect, useState } from "react";
import {
  createMode,
  deleteMode,
  getSettings,
  listModes,
  onSettingsChanged,
  setActiveMode,
  updateMode,
  type Mode,
  type ModeEdit,
  type NewMode,
} from "../../api";
import { fireAndForget } from "../../lib/fire";
import { onFirstClick } from "../../lib/first-click";
import { isMode, isSettings, listOf, when } from "../answers";
import { setting } from "../root";
import {
  FOCUS_RING,
  Field,
  Intro,
  optionsOf,
  PillButton,
  PillSelect,
  SettingsCell,
  SettingsGroup,
  TextArea,
  TextField,
  type SelectOption,
} from "../widgets";

const MODEL_CHOICES: SelectOption[] = [
  { value: "", label: "Standard" },
  ...optionsOf(["gpt-4o-mini", "gpt-4o", "gpt-4.1-mini"]),
];

const NEW_MODE: NewMode = {
  name: "Ny tilstand",
  description: "",
  system_prompt:
    "Du modtager rå tale-til-tekst. Omskriv den sådan: (beskriv her hvad tilstanden skal gøre). Svar KUN med den færdige tekst.",
  llm_model: "",
};

/** The active mode's id from its setting: the leading digits, 1 when there are none or they read 0. */
export function activeModeId(text: string | undefined): number {
  const digits = /^[0-9]+/.exec(text ?? "");
  const id = digits ? Number(digits[0]) : 0;
  return id === 0 ? 1 : id;
}

const editCopy = (m: Mode): ModeEdit => ({
  id: m.id,
  name: m.name,
  description: m.description,
  system_prompt: m.system_prompt,
  llm_model: m.llm_model,
});

export function ModesTab() {
  const [modes, setModes] = useState<Mode[]>([]);
  const [activeId, setActiveId] = useState(1);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [edit, setEdit] = useState<ModeEdit | null>(null);
  const [saving, setSaving] = useState(false);

  const load = () =>
    Promise.all([listModes(), getSettings()])
      .then(([list, settings]) => {
        when(listOf(isMode), setModes)(list);
        when(isSettings, (s) => setActiveId(activeModeId(setting(s, "active_mode", ""))))(settings);
      })
      .catch(() => {});

  useEffect(() => {
    fireAndForget(load());
    return onSettingsChanged(() => fireAndForget(load()));
  }, []);

  const choose = (m: Mode) => {
    setSelectedId(m.id);
    setEdit(m.is_builtin ? null : editCopy(m));
    setActiveId(m.id);
    fireAndForget(setActiveMode(m.id));
  };

  // A new mode is selected and opened in the editor, but not activated.
  const create = (fields: NewMode) =>
    fireAndForget(
      createMode(fields).then(async (id) => {
        await load();
        setSelectedId(id);
        const list = await listModes();
        const made = listOf(isMode)(list) ? list.find((m) => m.id === id) : undefined;
        if (made) setEdit(editCopy(made));
      }),
    );

  const save = () => {
    if (!edit) return;
    setSaving(true);
    fireAndForget(
      updateMode(edit)
        .then(load)
        .finally(() => setSaving(false)),
    );
  };

  const remove = () => {
    if (!edit) return;
    fireAndForget(
      deleteMode(edit.id).then(() => {
        setSelectedId(null);
        setEdit(null);
        return load();
      }),
    );
  };

  const selected = modes.find((m) => m.id === selectedId);
  return (
    <>
      <Intro className="text-[14px]">
        En tilstand bestemmer hvordan din tale omskrives. Klik for at aktivere — vælg også hurtigt fra menulinjen.
      </Intro>
      <div data-testid="mode-cards" className="grid grid-cols-2 gap-[12px] min-[1024px]:grid-cols-3">
        {modes.map((m) => (
          <ModeCard key={m.id} mode={m} active={m.id === activeId} selected={m.id === selectedId} onClick={() => choose(m)} />
        ))}
        <button
          type="button"
          onClick={onFirstClick(() => create(NEW_MODE))}
          className={
            "rounded-[16px] bg-(--bg-group) p-[12px] text-left text-[13px] font-medium text-(--accent) " +
            "transition-opacity duration-150 hover:opacity-80 " +
            FOCUS_RING
          }
        >
          + Tilføj tilstand
        </button>
      </div>
      {selected?.is_builtin && (
        <SettingsGroup title={selected.name} description="Indbygget tilstand — skrivebeskyttet. Duplikér for at tilpasse.">
          <SettingsCell>
            <div
              data-testid="builtin-prompt"
              className="text-[13px] leading-[1.625] break-words whitespace-pre-wrap text-(--text-secondary)"
            >
              {selected.system_prompt}
            </div>
          </SettingsCell>
          <SettingsCell>
            <PillButton
              onClick={() =>
                create({
                  name: selected.name + " (kopi)",
                  description: selected.description,
                  system_prompt: selected.system_prompt,
                  llm_model: selected.llm_model,
                })
              }
            >
              Duplikér som ny tilstand
            </PillButton>
          </SettingsCell>
        </SettingsGroup>
      )}
      {edit && (
        <SettingsGroup title="Redigér tilstand">
          <SettingsCell className="flex flex-col gap-[12px]">
            <div className="flex items-start gap-[12px]">
              <Field label="Navn" className="min-w-0 flex-1">
                {(id) => (
                  <TextField
                    id={id}
                    value={edit.name}
                    onChange={(e) => setEdit({ ...edit, name: e.target.value })}
                    className="w-full"
                  />
                )}
              </Field>
              <Field label="Rensningsmodel (valgfri — ellers standard)" className="shrink-0">
                {(id) => (
                  <PillSelect
                    id={id}
                    value={edit.llm_model}
                    options={MODEL_CHOICES}
                    onChange={(llm_model) => setEdit({ ...edit, llm_model })}
                  />
                )}
              </Field>
            </div>
            <Field label="Kort beskrivelse">
              {(id) => (
                <TextField
                  id={id}
                  value={edit.description}
                  onChange={(e) => setEdit({ ...edit, description: e.target.value })}
                  className="w-full"
                />
              )}
            </Field>
            <Field label="System-prompt (instruks til AI'en)">
              {(id) => (
                <TextArea
                  id={id}
                  rows={6}
                  value={edit.system_prompt}
                  onChange={(e) => setEdit({ ...edit, system_prompt: e.target.value })}
                />
              )}
            </Field>
            <div className="flex items-center justify-between">
              <PillButton variant="danger" onClick={remove}>
                Slet tilstand
              </PillButton>
              <PillButton variant="primary" disabled={saving} onClick={save}>
                {saving ? "Gemmer…" : "Gem"}
              </PillButton>
            </div>
          </SettingsCell>
        </SettingsGroup>
      )}
    </>
  );
}

function ModeCard({
  mode,
  active,
  selected,
  onClick,
}: {
  mode: Mode;
  active: boolean;
  selected: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      onClick={onFirstClick(onClick)}
      className={
        "min-w-0 rounded-[16px] bg-(--bg-group) p-[12px] text-left transition-opacity duration-150 " +
        (active || selected ? "ring-1 ring-(--accent) " : "hover:opacity-90 ") +
        FOCUS_RING
      }
    >
      <div className="flex items-center justify-between gap-[8px]">
        <div className="min-w-0 truncate text-[14px] font-medium text-(--text-primary)">{mode.name}</div>
        {active && (
          <div className="shrink-0 rounded-full bg-(--accent) px-[8px] py-[2px] text-[10px] font-medium text-white">
            Aktiv
          </div>
        )}
      </div>
      <div className="mt-[4px] line-clamp-2 text-[12px] leading-[1.375] break-words text-(--text-secondary)">
        {mode.description !== "" ? mode.description : "Ingen beskrivelse"}
      </div>
    </button>
  );
}
