// Shaping of the raw microphone level for the meter.

export const BAR_WEIGHTS = [0.35, 0.62, 0.85, 1, 0.85, 0.62, 0.35];
export const BAR_MIN_PX = 3.5;
export const BAR_MAX_PX = 16;
const SILENCE = 0.004;
const EXPONENT = 0.45;
const GAIN = 1.7;
const DECAY = 0.72;

/** Perceptual curve: quiet speech still moves the bars, loud speech saturates at 1. */
export function shapeLevel(raw: number): number {
  return raw > SILENCE ? Math.min(1, Math.pow(raw, EXPONENT) * GAIN) : 0;
}

/** A louder value takes over at once; a quieter one lets the meter fall by a fixed factor per event. */
export function nextSmoothed(previous: number, raw: number): number {
  return Math.max(shapeLevel(raw), previous * DECAY);
}

export function barHeight(level: number, weight: number): number {
  return BAR_MIN_PX + level * weight * (BAR_MAX_PX - BAR_MIN_PX);
}
