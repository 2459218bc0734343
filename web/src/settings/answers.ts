// A command that answers something other than what it promises is treated
// like a failed one: the page keeps what it shows, or shows a failure, rather
// than breaking the window on a missing field.
import type {
  HistoryItem,
  Mode,
  Reminder,
  SettingsMap,
  Snippet,
  TranscriptResult,
  UpdateInfo,
  UsageSummary,
  VocabEntry,
} from "../api";

export type Check<T> = (value: unknown) => value is T;

/** What a malformed answer shows where a failure shows its message. */
export const MALFORMED_ANSWER = "Uventet svar fra Vokari. Prøv igen.";

type FieldType = "string" | "number" | "boolean";

const isObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v);

/** A record with at least these fields, each of its type. */
function record<T>(fields: { [K in keyof T]: FieldType }): Check<T> {
  const wanted = Object.entries(fields) as [string, FieldType][];
  return (v): v is T => isObject(v) && wanted.every(([name, type]) => typeof v[name] === type);
}

/** A list whose every element passes `is`; one bad element spoils the list. */
export const listOf =
  <T>(is: Check<T>): Check<T[]> =>
  (v): v is T[] =>
    Array.isArray(v) && v.every(is);

export const isText: Check<string> = (v): v is string => typeof v === "string";
export const isCount: Check<number> = (v): v is number => Number.isSafeInteger(v) && (v as number) >= 0;
// Each control checks the value it reads (`setting`).
export const isSettings: Check<SettingsMap> = (v): v is SettingsMap => isObject(v);
export const isUsage = record<UsageSummary>({ total_dkk: "number", today_dkk: "number", count: "number" });
export const isMode = record<Mode>({
  id: "number",
  name: "string",
  description: "string",
  system_prompt: "string",
  is_builtin: "boolean",
  llm_model: "string",
});
export const isVocabEntry = record<VocabEntry>({ id: "number", term: "string", replacement: "string" });
export const isSnippet = record<Snippet>({ id: "number", trigger: "string", expansion: "string" });
export const isHistoryItem = record<HistoryItem>({
  id: "number",
  raw_text: "string",
  processed_text: "string",
  created_at: "string",
});
export const isReminder = record<Reminder>({ id: "number", text: "string", remind_at: "string", notified: "boolean" });
export const isTranscript = record<TranscriptResult>({ raw: "string", cleaned: "string" });
export const isUpdateInfo = record<UpdateInfo>({ version: "string", notes: "string" });

/** Hands `set` an answer that passes `is`; any other answer is dropped, as a failure is. */
export function when<T>(is: Check<T>, set: (value: T) => void): (value: unknown) => void {
  return (value) => {
    if (is(value)) set(value);
  };
}

/** The answer when it passes `is`; otherwise a failure with MALFORMED_ANSWER as its message. */
export function checked<T>(is: Check<T>): (value: unknown) => T {
  return (value) => {
    if (!is(value)) throw MALFORMED_ANSWER;
    return value;
  };
}
