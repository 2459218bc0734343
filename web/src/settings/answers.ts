// A command that answers something other than its record is treated like a
// failed one: the page keeps what it shows rather than breaking the window.

export function whenList<T>(set: (list: T[]) => void): (value: unknown) => void {
  return (value) => {
    if (Array.isArray(value)) set(value as T[]);
  };
}

export function whenRecord<T>(set: (record: T) => void): (value: unknown) => void {
  return (value) => {
    if (value !== null && typeof value === "object" && !Array.isArray(value)) set(value as T);
  };
}
