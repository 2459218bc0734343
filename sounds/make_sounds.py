#!/usr/bin/env python3
"""Writes the program's three sounds: start.wav, stop.wav and chime.wav.

PCM 16-bit mono at 44,100 Hz. Run from anywhere; the files land next to this
script. Only the standard library is used, so the output is reproducible.
"""

import math
import os
import struct
import wave

RATE = 44100
HERE = os.path.dirname(os.path.abspath(__file__))


def envelope(t, start, half_life, end, fade=0.005):
    """Exponential decay from `start`, halving every `half_life` seconds,
    with a short linear fade so the tone reaches zero at `end` without a click."""
    if t >= end:
        return 0.0
    level = start * 0.5 ** (t / half_life)
    if t > end - fade:
        level *= (end - t) / fade
    return level


def blip(freq, start_level, count):
    out = []
    for i in range(count):
        t = i / RATE
        out.append(envelope(t, start_level, 0.033, 0.15) * math.sin(2 * math.pi * freq * t))
    return out


def chime(count):
    out = []
    first = 0.1
    for i in range(count):
        t = i / RATE
        if t < first:
            # The lead-in note, faded out as the pair of higher notes takes over.
            level = envelope(t, 0.2, 0.2, first, fade=0.01)
            v = level * math.sin(2 * math.pi * 587 * t)
        else:
            u = t - first
            level = envelope(u, 0.22, 0.08, 0.44 - first, fade=0.02)
            # A soft 3 ms attack so the change of note does not click.
            level *= min(1.0, u / 0.003)
            v = level * (0.6 * math.sin(2 * math.pi * 880 * u) +
                         0.4 * math.sin(2 * math.pi * 1175 * u))
        out.append(v)
    return out


def write(name, samples):
    frames = b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples)
    with wave.open(os.path.join(HERE, name), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


def main():
    write("start.wav", blip(587, 0.22, 7497))
    write("stop.wav", blip(440, 0.20, 7497))
    write("chime.wav", chime(20727))


if __name__ == "__main__":
    main()
