import { useEffect, useState } from "react";
import { deleteReminder, listReminders, triggerReminder, type Reminder } from "../../api";
import { fireAndForget } from "../../lib/fire";
import { isReminder, listOf, when } from "../answers";
import { formatReminderTime } from "../format";
import { Intro, KeyCap, PillButton, SettingsCell, SettingsGroup, SettingsRow } from "../widgets";

export function RemindersTab() {
  const [reminders, setReminders] = useState<Reminder[]>([]);
  const load = () => listReminders().then(when(listOf(isReminder), setReminders));

  useEffect(() => {
    fireAndForget(load());
  }, []);

  return (
    <>
      <Intro className="leading-[1.625]">
        Hold din diktertast (<KeyCap>fn</KeyCap>) og begynd med <span className="text-(--text-primary)">“husk …”</span>{" "}
        eller <span className="text-(--text-primary)">“mind mig om …”</span> — fx “husk at ringe til tandlægen i morgen
        kl. 9”. Vokari finder selv tidspunktet, viser en bekræftelse på skærmen og sender dig en notifikation.
      </Intro>
      <SettingsGroup title="Sådan opretter du en">
        <SettingsCell>
          <p className="text-[12px] text-(--text-secondary)">
            Triggerord: “husk”, “mind mig om”, “påmindelse” — siges først i sætningen.
          </p>
        </SettingsCell>
        <SettingsRow label="Ny påmindelse" hint="Eller start her — så behøver du ikke triggerordet">
          <PillButton variant="primary" onClick={() => fireAndForget(triggerReminder())}>
            Start
          </PillButton>
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title="Dine påmindelser">
        <SettingsCell>
          {reminders.length === 0 ? (
            <div className="text-[13px] text-(--text-secondary)">Ingen påmindelser endnu.</div>
          ) : (
            <div className="divide-y divide-(--sep-soft)">
              {reminders.map((r) => (
                <div
                  key={r.id}
                  data-testid="reminder"
                  className="flex items-center justify-between gap-[12px] py-[10px] first:pt-0 last:pb-0"
                >
                  <div className="min-w-0">
                    <div
                      className={
                        "truncate text-[14px] " + (r.notified ? "text-(--text-secondary)" : "text-(--text-primary)")
                      }
                    >
                      {r.text}
                    </div>
                    <div className="mt-[2px] text-[12px] text-(--text-secondary)">
                      {formatReminderTime(r.remind_at) + (r.notified ? " · sendt" : "")}
                    </div>
                  </div>
                  <PillButton
                    variant="ghost"
                    onClick={() => fireAndForget(deleteReminder(r.id).then(load))}
                  >
                    Slet
                  </PillButton>
                </div>
              ))}
            </div>
          )}
        </SettingsCell>
      </SettingsGroup>
    </>
  );
}
