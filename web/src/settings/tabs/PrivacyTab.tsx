import { fireAndForget } from "../../lib/fire";
import { API_BASE, API_BASE_EU } from "../build-settings";
import { setting, type Root } from "../root";
import {
  Intro,
  optionsOf,
  PillSelect,
  SettingsCell,
  SettingsGroup,
  SettingsRow,
  ToggleSwitch,
  type SelectOption,
} from "../widgets";

const LANGUAGES: SelectOption[] = [
  { value: "da", label: "Dansk" },
  { value: "en", label: "Engelsk" },
  { value: "auto", label: "Auto" },
];

const TRANSCRIBE_MODELS = optionsOf(["gpt-transcribe", "gpt-4o-transcribe", "gpt-4o-mini-transcribe", "whisper-1"]);
const CLEAN_MODELS = optionsOf(["gpt-4.1-mini", "gpt-4o-mini", "gpt-4o"]);

const ENDPOINTS: SelectOption[] = [
  { value: API_BASE, label: `${new URL(API_BASE).host} (standard)` },
  { value: API_BASE_EU, label: `${new URL(API_BASE_EU).host} (EU-region)` },
];

export function PrivacyTab({ root }: { root: Root }) {
  const { settings, saveSetting } = root;
  const save = (key: string) => (value: string) => fireAndForget(saveSetting(key, value));
  const clean = setting(settings, "clean_enabled", "true") === "true";
  return (
    <>
      <Intro className="leading-[1.625]">
        Din tale sendes direkte til OpenAI via din egen nøgle. Vokari har ingen servere og ser aldrig dit indhold.
      </Intro>
      <SettingsGroup title="Modeller">
        <SettingsRow label="Talesprog" hint="Hjælper genkendelsen — vælg Auto hvis du skifter sprog">
          <PillSelect value={setting(settings, "language", "da")} options={LANGUAGES} onChange={save("language")} />
        </SettingsRow>
        <SettingsRow label="Transskriptionsmodel">
          <PillSelect
            value={setting(settings, "transcribe_model", "gpt-transcribe")}
            options={TRANSCRIBE_MODELS}
            onChange={save("transcribe_model")}
          />
        </SettingsRow>
        <SettingsRow label="Rensningsmodel">
          <PillSelect
            value={setting(settings, "clean_model", "gpt-4.1-mini")}
            options={CLEAN_MODELS}
            onChange={save("clean_model")}
          />
        </SettingsRow>
        <SettingsRow label="Rens tekst med AI" hint="Fra = indsæt råtekst direkte (hurtigere, billigere)">
          <ToggleSwitch checked={clean} onChange={(on) => save("clean_enabled")(on ? "true" : "false")} />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title="Avanceret" description="API-endpoint — kun relevant for erhvervsbrugere.">
        <SettingsRow label="Endpoint">
          <PillSelect value={setting(settings, "base_url", API_BASE)} options={ENDPOINTS} onChange={save("base_url")} />
        </SettingsRow>
        <SettingsCell>
          <p className="text-[12px] leading-[1.625] text-(--text-secondary)">
            EU-endpointet holder data i EU-regionen, men kræver at “data residency” er aktiveret i dit OpenAI-projekt —
            ellers afviser OpenAI kaldet med 401.
          </p>
        </SettingsCell>
      </SettingsGroup>
    </>
  );
}
