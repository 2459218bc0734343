// How the tabs show money, times, errors and transcripts. Money and times
// take the Danish formats of the web view's own Intl.

/** A command's error value as the text shown to the user. */
export const errorText = (e: unknown): string => (typeof e === "string" ? e : String(e));

/** Whether the heard text is worth showing beside the cleaned one. */
export const heardDiffers = (heard: string, cleaned: string): boolean => heard.trim() !== cleaned.trim();

const DKK = new Intl.NumberFormat("da-DK", { style: "currency", currency: "DKK" });

/** 1234.5 → "1.234,50 kr." */
export function formatMoney(amount: number): string {
  return DKK.format(amount);
}

const REMINDER_TIME: Intl.DateTimeFormatOptions = {
  weekday: "short",
  day: "2-digit",
  month: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
};

/** A stored local time "YYYY-MM-DD HH:MM:SS" as weekday, day, month, hour and minute; unreadable text as it is. */
export function formatReminderTime(stored: string): string {
  const when = new Date(stored.replace(" ", "T"));
  if (Number.isNaN(when.getTime())) return stored;
  return when.toLocaleString("da-DK", REMINDER_TIME);
}

/** A history row's UTC creation time in the local time zone; unreadable text as it is. */
export function formatHistoryTime(stored: string): string {
  const when = new Date(stored);
  if (Number.isNaN(when.getTime())) return stored;
  return when.toLocaleString("da-DK");
}
