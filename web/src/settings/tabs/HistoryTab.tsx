import { useEffect, useState } from "react";
import {
  clearHistory,
  deleteHistory,
  getRecentHistory,
  listModes,
  reprocessHistory,
  type HistoryItem,
  type Mode,
} from "../../api";
import { fireAndForget } from "../../lib/fire";
import { checked, isHistoryItem, isMode, isText, listOf, when } from "../answers";
import { errorText, formatHistoryTime, heardDiffers } from "../format";
import { PillButton, PillSelect, SettingsCell, SettingsGroup, TextButton } from "../widgets";

export const CLEAR_QUESTION = "Slet hele historikken? Dette kan ikke fortrydes.";

export function HistoryTab() {
  const [items, setItems] = useState<HistoryItem[]>([]);
  const [modes, setModes] = useState<Mode[]>([]);

  const load = () => fireAndForget(getRecentHistory(20).then(when(listOf(isHistoryItem), setItems)));

  useEffect(() => {
    load();
    fireAndForget(listModes().then(when(listOf(isMode), setModes)));
  }, []);

  const clear = () => {
    if (!window.confirm(CLEAR_QUESTION)) return;
    fireAndForget(clearHistory().then(load));
  };

  return (
    <SettingsGroup description="Seneste dikteringer (gemmes kun lokalt på din computer).">
      <SettingsCell>
        {items.length === 0 ? (
          <div className="text-[13px] text-(--text-secondary)">Ingen dikteringer endnu.</div>
        ) : (
          <>
            <div className="flex justify-end">
              <TextButton tone="secondary" onClick={clear}>
                Ryd historik
              </TextButton>
            </div>
            <div className="mt-[8px] divide-y divide-(--sep-soft)">
              {/* Keyed by id: an open panel keeps its choice and result across reloads. */}
              {items.map((item) => (
                <HistoryEntry
                  key={item.id}
                  item={item}
                  modes={modes}
                  onDelete={() => fireAndForget(deleteHistory(item.id).then(load))}
                  onReprocessed={load}
                />
              ))}
            </div>
          </>
        )}
      </SettingsCell>
    </SettingsGroup>
  );
}

function HistoryEntry({
  item,
  modes,
  onDelete,
  onReprocessed,
}: {
  item: HistoryItem;
  modes: Mode[];
  onDelete: () => void;
  onReprocessed: () => void;
}) {
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState<number | null>(null);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  // The list starts on its first mode, not on the active one.
  const modeId = chosen ?? modes[0]?.id ?? null;

  const run = () => {
    if (modeId === null || running) return;
    setRunning(true);
    setError(null);
    setResult(null);
    reprocessHistory(item.id, modeId)
      .then(checked(isText))
      .then(
        (text) => {
          setResult(text);
          onReprocessed();
        },
        (e: unknown) => setError(errorText(e)),
      )
      .finally(() => setRunning(false));
  };

  return (
    <div data-testid="history-entry" className="py-[12px] first:pt-0 last:pb-0">
      <div className="text-[14px] break-words text-(--text-primary)">{item.processed_text}</div>
      {heardDiffers(item.raw_text, item.processed_text) && (
        <div className="mt-[2px] text-[12px] break-words text-(--text-secondary)">{"Hørt: " + item.raw_text}</div>
      )}
      <div className="mt-[2px] flex items-center justify-between gap-[12px]">
        <div className="text-[11px] text-(--text-secondary)">{formatHistoryTime(item.created_at)}</div>
        <div className="flex shrink-0 items-center gap-[12px]">
          <TextButton tone="secondary" onClick={onDelete}>
            Slet
          </TextButton>
          <TextButton tone="accent" onClick={() => setOpen(!open)}>
            {open ? "Skjul" : "Behandl igen"}
          </TextButton>
        </div>
      </div>
      {open && (
        <div className="mt-[8px] rounded-[12px] bg-(--bg-control) p-[10px]">
          <div className="flex items-center justify-between gap-[12px]">
            <PillSelect
              label="Tilstand"
              value={modeId === null ? "" : String(modeId)}
              options={modes.map((m) => ({ value: String(m.id), label: m.name }))}
              onChange={(v) => setChosen(Number(v))}
            />
            <PillButton variant="primary" disabled={running || modeId === null} onClick={run}>
              {running ? "Behandler …" : "Kør"}
            </PillButton>
          </div>
          {error !== null && <div className="mt-[8px] text-[12px] break-words text-(--recording)">{error}</div>}
          {result !== null && (
            <div className="mt-[8px] rounded-[8px] bg-(--bg-group) px-[12px] py-[8px] text-[13px] leading-[1.625] break-words whitespace-pre-wrap text-(--text-primary)">
              {result}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
