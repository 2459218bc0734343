import { setAutostart } from "../../api";
import { fireAndForget } from "../../lib/fire";
import { KeyIcon, PowerIcon } from "../icons";
import { setting, type Root } from "../root";
import { IconTile, PillButton, SettingsGroup, SettingsRow, ToggleSwitch } from "../widgets";
import { UpdateSection } from "./UpdateSection";

export function GeneralTab({ root }: { root: Root }) {
  const autostart = setting(root.settings, "autostart", "false") === "true";
  return (
    <>
      <SettingsGroup title="API-nøgle">
        <SettingsRow
          icon={<IconTile color="#1d1d1f" glyph={KeyIcon} />}
          label="OpenAI-nøgle"
          hint="Gemt lokalt på din maskine"
        >
          <div className="flex items-center gap-[12px]">
            <div className="flex items-center gap-[6px]">
              <div className="size-[6px] rounded-full bg-(--toggle-on)" />
              <div className="text-[13px] font-medium text-(--toggle-on)">Forbundet</div>
            </div>
            <PillButton variant="ghost" onClick={root.openKeyScreen}>
              Skift nøgle
            </PillButton>
          </div>
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title="System">
        <SettingsRow
          icon={<IconTile color="#8e8e93" glyph={PowerIcon} />}
          label="Start ved login"
        >
          <ToggleSwitch
            checked={autostart}
            onChange={(on) => fireAndForget(setAutostart(on).then(root.reloadSettings))}
          />
        </SettingsRow>
      </SettingsGroup>
      <UpdateSection />
    </>
  );
}
