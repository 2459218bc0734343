import { describe, expect, it } from "vitest";
import { decodeVocabFile, parseVocabText } from "./vocab-import";

const bytes = (...parts: (string | number[])[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === "string" ? [...new TextEncoder().encode(p)] : p))).buffer;

describe("vocabulary file", () => {
  it.each([
    ["one word", "Vokari", [{ term: "", replacement: "Vokari" }]],
    ["heard;correct", "vå kari;Vokari", [{ term: "vå kari", replacement: "Vokari" }]],
    ["comma and tab", "kuber netes,Kubernetes\nmet te\tMette", [
      { term: "kuber netes", replacement: "Kubernetes" },
      { term: "met te", replacement: "Mette" },
    ]],
    ["three pieces", "a,b;c", [{ term: "a", replacement: "b" }]],
    ["an empty second piece", "Vokari;", [{ term: "", replacement: "Vokari" }]],
    ["an empty first piece", ";Vokari", [{ term: "", replacement: "Vokari" }]],
    ["pieces with spaces", "  hørt ;  korrekt  ", [{ term: "hørt", replacement: "korrekt" }]],
    ["a header line", "hørt;korrekt\nx;y", [
      { term: "hørt", replacement: "korrekt" },
      { term: "x", replacement: "y" },
    ]],
    ["blank lines", "\n  \na\n\n\t\nb\n", [
      { term: "", replacement: "a" },
      { term: "", replacement: "b" },
    ]],
    ["a byte-order mark", "\uFEFFvå kari;Vokari", [{ term: "vå kari", replacement: "Vokari" }]],
    ["nothing", "", []],
  ])("%s", (_, text, items) => {
    expect(parseVocabText(text)).toEqual(items);
  });

  it("reads Windows line ends like Unix ones", () => {
    const unix = "vå kari;Vokari\nKubernetes\n\nx,y\n";
    expect(parseVocabText(unix.replaceAll("\n", "\r\n"))).toEqual(parseVocabText(unix));
  });

  it("decodes UTF-8 without its byte-order mark", () => {
    expect(decodeVocabFile(bytes([0xef, 0xbb, 0xbf], "hørt;ø"))).toBe("hørt;ø");
  });

  it("refuses a file that is not UTF-8", () => {
    // "hørt" in Latin-1.
    expect(() => decodeVocabFile(bytes("h", [0xf8], "rt;korrekt"))).toThrow();
  });
});
