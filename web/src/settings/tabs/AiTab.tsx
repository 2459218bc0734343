import { triggerAsk } from "../../api";
import { fireAndForget } from "../../lib/fire";
import { setting, type Root } from "../root";
import { Intro, KeyCap, optionsOf, PillButton, PillSelect, SettingsCell, SettingsGroup, SettingsRow } from "../widgets";

const AI_MODELS = optionsOf(["gpt-4o-mini", "gpt-4o", "gpt-4.1-mini"]);

export function AiTab({ root }: { root: Root }) {
  return (
    <>
      <Intro className="leading-[1.625]">
        Hold din diktertast (<KeyCap>fn</KeyCap>) og begynd med at sige{" "}
        <span className="text-(--text-primary)">“Vokari …”</span> — så besvarer Vokari spørgsmålet i et lille panel i
        stedet for at indsætte tekst.
      </Intro>
      <SettingsGroup title="Sådan spørger du">
        <SettingsCell>
          <p className="text-[13px] leading-[1.625] text-(--text-primary)">
            Hold <KeyCap>fn</KeyCap>, sig fx{" "}
            <span className="text-(--text-secondary)">“Vokari, hvad er hovedstaden i Australien?”</span>, og slip.
          </p>
          <p className="mt-[6px] text-[12px] text-(--text-secondary)">
            Triggerord: “Vokari”, “hej Vokari”, “spørg Vokari” — siges først i sætningen.
          </p>
        </SettingsCell>
        <SettingsRow label="Spørg nu" hint="Åbner panelet og begynder at lytte med det samme">
          <PillButton variant="primary" onClick={() => fireAndForget(triggerAsk())}>
            Start
          </PillButton>
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title="Model" description="Bruges til AI-svar og til at forstå dine påmindelser.">
        <SettingsRow label="AI-model">
          <PillSelect
            value={setting(root.settings, "ai_model", "gpt-4o-mini")}
            options={AI_MODELS}
            onChange={(model) => fireAndForget(root.saveSetting("ai_model", model))}
          />
        </SettingsRow>
      </SettingsGroup>
    </>
  );
}
