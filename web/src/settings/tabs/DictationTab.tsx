import { setMicrophone, setPttKey } from "../../api";
import { fireAndForget } from "../../lib/fire";
import { setting, type Root } from "../root";
import {
  Intro,
  KeyCap,
  PillSelect,
  SettingsCell,
  SettingsGroup,
  SettingsRow,
  ToggleSwitch,
  type SelectOption,
} from "../widgets";

// Labelled as the keys read on a PC keyboard; the stored values stay.
export const PTT_KEYS: SelectOption[] = [
  { value: "fn", label: "fn" },
  { value: "right_option", label: "Højre Alt" },
];

const INDICATOR_POSITIONS: SelectOption[] = [
  { value: "bottom-center", label: "Nederst (midt)" },
  { value: "top-center", label: "Øverst (midt)" },
  { value: "bottom-right", label: "Nederst til højre" },
];

export function DictationTab({ root }: { root: Root }) {
  const { settings, saveSetting, reloadSettings } = root;
  const ptt = setting(settings, "ptt_key", "fn");
  const pttLabel = PTT_KEYS.find((k) => k.value === ptt)?.label ?? ptt;
  const mics: SelectOption[] = [
    { value: "", label: "Systemstandard" },
    ...root.microphones.map((m) => ({ value: m, label: m })),
  ];
  const sound = setting(settings, "sound_feedback", "true") === "true";

  return (
    <>
      <Intro>
        Hold <KeyCap>{pttLabel}</KeyCap> nede, tal, slip — teksten indsættes ved markøren.
      </Intro>
      <SettingsGroup>
        <SettingsRow label="Push-to-talk tast" hint="Hold tasten nede for at optage">
          <PillSelect
            value={ptt}
            options={PTT_KEYS}
            onChange={(key) => fireAndForget(setPttKey(key).then(reloadSettings))}
          />
        </SettingsRow>
        <SettingsRow label="Mikrofon">
          <PillSelect
            value={setting(settings, "mic_id", "")}
            options={mics}
            onChange={(device) => {
              fireAndForget(setMicrophone(device));
              fireAndForget(saveSetting("mic_id", device));
            }}
          />
        </SettingsRow>
        <SettingsRow label="Lyd-feedback" hint="Kort lyd ved start/stop">
          <ToggleSwitch
            checked={sound}
            onChange={(on) => fireAndForget(saveSetting("sound_feedback", on ? "true" : "false"))}
          />
        </SettingsRow>
        <SettingsRow label="Indikator-placering">
          <PillSelect
            value={setting(settings, "indicator_pos", "bottom-center")}
            options={INDICATOR_POSITIONS}
            onChange={(pos) => fireAndForget(saveSetting("indicator_pos", pos))}
          />
        </SettingsRow>
        <SettingsCell>
          <p className="text-[12px] leading-[1.625] text-(--text-secondary)">
            Om fn-tasten virker som push-to-talk, afhænger af computeren: på mange bærbare når den aldrig frem til
            skrivebordet. Højre Alt virker uden ændringer.
          </p>
        </SettingsCell>
      </SettingsGroup>
      <SettingsGroup
        title="Stemmekommandoer"
        description="Samme tast — start din tale med et triggerord, så gør Vokari noget andet end at indsætte tekst."
      >
        <SettingsRow label="Spørg AI" hint="Svar i et panel i stedet for indsat tekst">
          <div className="text-[13px] text-(--text-secondary)">“Vokari …”</div>
        </SettingsRow>
        <SettingsRow label="Opret påmindelse" hint="Bekræftelse på skærmen + notifikation">
          <div className="text-[13px] text-(--text-secondary)">“husk …”</div>
        </SettingsRow>
      </SettingsGroup>
    </>
  );
}
