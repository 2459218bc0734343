import type { MouseEvent } from "react";

/**
 * A click handler that acts on the first click of a double or triple click
 * and ignores the rest. Lists and cards reload within milliseconds, so a later
 * click of the same gesture lands on whatever the first one's answer put under
 * the pointer: the row that moved up, the card that took the add card's place,
 * or the same button, which would undo what the first click began. Keyboard
 * and assistive activation carry no click count and always act.
 */
export function onFirstClick(action: (() => void) | undefined) {
  return (e: MouseEvent) => {
    if (e.detail <= 1) action?.();
  };
}
