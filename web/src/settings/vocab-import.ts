import type { VocabItem } from "../api";

/** The text of an imported file; throws when it is not UTF-8, so nothing garbled is imported. */
export function decodeVocabFile(bytes: ArrayBuffer): string {
  // The decoder drops a leading byte-order mark.
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

/**
 * One item per non-blank line: "correct" or "heard;correct" (also "," or a tab).
 * Pieces after the second are ignored; an empty second piece makes the line one correct word.
 */
export function parseVocabText(text: string): VocabItem[] {
  const body = text.startsWith("\uFEFF") ? text.slice(1) : text;
  const items: VocabItem[] = [];
  for (const raw of body.split("\n")) {
    const line = (raw.endsWith("\r") ? raw.slice(0, -1) : raw).trim();
    if (line === "") continue;
    const pieces = line.split(/[;,\t]/).map((p) => p.trim());
    if (pieces.length >= 2 && pieces[1] !== "") items.push({ term: pieces[0], replacement: pieces[1] });
    else items.push({ term: "", replacement: pieces[0] });
  }
  return items;
}
