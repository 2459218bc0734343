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

// Only the ISO date-time form is read: Date's own fallback parser takes
// almost any text with a number in it for some date.
const ISO_DATE_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2})?$/;

function readIso(text: string): Date | null {
  if (!ISO_DATE_TIME.test(text)) return null;
  const when = new Date(text);
  return Number.isNaN(when.getTime()) ? null : when;
}

/** A stored local time "YYYY-MM-DD HH:MM:SS" as weekday, day, month, hour and minute; unreadable text as it is. */
export function formatReminderTime(stored: string): string {
  const when = readIso(stored.replace(" ", "T"));
  return when ? when.toLocaleString("da-DK", REMINDER_TIME) : stored;
}

/** A history row's UTC creation time in the local time zone; unreadable text as it is. */
export function formatHistoryTime(stored: string): string {
  const when = readIso(stored);
  return when ? when.toLocaleString("da-DK") : stored;
}
