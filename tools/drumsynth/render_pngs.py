#!/usr/bin/env python3
"""Draws each .wav in a folder as a PNG for looking at: the waveform of every channel (linear, with
a dB envelope strip below it) above a spectrogram.

    tools/drumsynth/render_pngs.py <folder-with-wavs> <output-folder>

Needs only python3, sox (spectrogram) and ImageMagick's convert (PNG encoding, stacking).
"""
import math
import os
import subprocess
import sys
import wave

WIDTH = 1200
WAVE_HEIGHT = 160
DB_HEIGHT = 100
DB_FLOOR = -72.0


def read_channels(path):
    with wave.open(path, "rb") as w:
        channels, width, rate, frames = (w.getnchannels(), w.getsampwidth(), w.getframerate(),
                                         w.getnframes())
        raw = w.readframes(frames)
    values = []
    if width == 1:
        values = [(b - 128) / 128.0 for b in raw]
    else:
        for i in range(0, len(raw), 2):
            v = raw[i] | (raw[i + 1] << 8)
            values.append((v - 65536 if v >= 32768 else v) / 32768.0)
    return [values[c::channels] for c in range(channels)], rate, width * 8


def column_ranges(samples):
    n = len(samples)
    cols = []
    for x in range(WIDTH):
        a = x * n // WIDTH
        b = max(a + 1, (x + 1) * n // WIDTH)
        chunk = samples[a:b]
        cols.append((min(chunk), max(chunk)))
    return cols


def draw_waveform(samples):
    pixels = bytearray([24] * (WIDTH * WAVE_HEIGHT))
    mid = WAVE_HEIGHT // 2
    for x in range(WIDTH):
        pixels[mid * WIDTH + x] = 90
    for x, (lo, hi) in enumerate(column_ranges(samples)):
        top = int(mid - hi * (mid - 1))
        bottom = int(mid - lo * (mid - 1))
        for y in range(max(0, top), min(WAVE_HEIGHT, bottom + 1)):
            pixels[y * WIDTH + x] = 235
    return pixels, WAVE_HEIGHT


def draw_db_strip(samples):
    pixels = bytearray([16] * (WIDTH * DB_HEIGHT))
    for level in range(-12, int(DB_FLOOR), -12):  # grid every 12 dB
        y = int(-level / -DB_FLOOR * (DB_HEIGHT - 1))
        for x in range(0, WIDTH, 4):
            pixels[y * WIDTH + x] = 80
    for x, (lo, hi) in enumerate(column_ranges(samples)):
        peak = max(abs(lo), abs(hi))
        db = 20 * math.log10(peak) if peak > 0 else DB_FLOOR
        y = int(min(1.0, max(0.0, db / DB_FLOOR)) * (DB_HEIGHT - 1))
        for yy in range(y, DB_HEIGHT):
            pixels[yy * WIDTH + x] = 200
    return pixels, DB_HEIGHT


def write_pgm(path, pixels, height):
    with open(path, "wb") as f:
        f.write(b"P5 %d %d 255\n" % (WIDTH, height))
        f.write(pixels)


def render(wav, out_dir):
    base = os.path.splitext(os.path.basename(wav))[0]
    channels, rate, bits = read_channels(wav)
    parts = []
    for c, samples in enumerate(channels):
        for kind, drawer in (("wave", draw_waveform), ("db", draw_db_strip)):
            pgm = os.path.join(out_dir, f"{base}.{kind}{c}.pgm")
            write_pgm(pgm, *drawer(samples))
            parts.append(pgm)
    spectrogram = os.path.join(out_dir, f"{base}.spec.png")
    subprocess.run(["sox", wav, "-n", "remix", "-", "spectrogram", "-x", str(WIDTH - 144), "-y",
                    "257", "-z", "90", "-t", f"{base}  {len(channels)}ch {rate} Hz {bits}-bit",
                    "-o", spectrogram], check=True)
    png = os.path.join(out_dir, f"{base}.png")
    subprocess.run(["convert", *parts, spectrogram, "-background", "black", "-gravity", "west",
                    "-append", png], check=True)
    for p in parts + [spectrogram]:
        os.remove(p)
    return png


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    for name in sorted(os.listdir(source)):
        if name.endswith(".wav"):
            print(render(os.path.join(source, name), out_dir))


if __name__ == "__main__":
    main()
