import { resetUsage } from "../../api";
import { fireAndForget } from "../../lib/fire";
import { formatMoney } from "../format";
import type { Root } from "../root";
import { Intro, PillButton, SettingsGroup, SettingsRow } from "../widgets";

export function UsageTab({ root }: { root: Root }) {
  const { usage } = root;
  return (
    <>
      <Intro>Estimeret pris (tokens × pris). Vejledende.</Intro>
      <div className="grid grid-cols-3 gap-[10px]">
        <UsageTile label="I alt" value={formatMoney(usage.total_dkk)} />
        <UsageTile label="I dag" value={formatMoney(usage.today_dkk)} />
        <UsageTile label="Antal" value={String(usage.count)} />
      </div>
      <SettingsGroup>
        <SettingsRow label="Nulstil forbrug">
          <PillButton variant="ghost" onClick={() => fireAndForget(resetUsage().then(root.reloadUsage))}>
            Nulstil
          </PillButton>
        </SettingsRow>
      </SettingsGroup>
    </>
  );
}

function UsageTile({ label, value }: { label: string; value: string }) {
  return (
    <div data-testid="usage-tile" className="rounded-[16px] bg-(--bg-group) px-[16px] py-[12px]">
      <div className="text-[11px] text-(--text-secondary)">{label}</div>
      <div className="mt-[2px] text-[18px] font-medium tracking-[-0.025em] text-(--text-primary)">{value}</div>
    </div>
  );
}
