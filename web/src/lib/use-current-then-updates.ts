import { useEffect } from "react";
import { fireAndForget } from "./fire";
import { listen } from "./page-api";

/**
 * Reads the current state once, then follows `event`. An update that arrives
 * before the read answers is newer, so the read's answer is then dropped.
 * The callbacks of the first render are used for the page's whole life.
 */
export function useCurrentThenUpdates<T>(
  read: () => Promise<unknown>,
  event: string,
  onCurrent: (value: unknown) => void,
  onUpdate: (value: T) => void,
): void {
  useEffect(() => {
    let updated = false;
    fireAndForget(
      read().then((value) => {
        if (!updated) onCurrent(value);
      }),
    );
    return listen<T>(event, (value) => {
      updated = true;
      onUpdate(value);
    });
  }, []);
}
