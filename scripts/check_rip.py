#!/usr/bin/env python3
"""Proves that a rip is bit-exact: the WAV's audio must be one contiguous run of
the disc image's bytes near the ripped track's start, nothing repeated or lost.

usage: check_rip.py WAV CUE TRACK

The drive may start the first block a few frames off target, so the run is
searched for within a window around the track's first byte; after that every
byte must follow in order. Exit code 0 when the rip is exact, 1 when not.
"""
import os
import re
import sys
import wave

SECTOR_BYTES = 2352
SEARCH_WINDOW_BYTES = 16 * SECTOR_BYTES
PROBE_BYTES = 4 * SECTOR_BYTES


def parse_cue(cue_path):
    """Returns (bin path, {track: start byte}) of a single-file CUE sheet."""
    bin_name, starts, track = None, {}, None
    with open(cue_path) as cue:
        for line in cue:
            words = line.split()
            if not words:
                continue
            if words[0] == "FILE":
                bin_name = re.search(r'"([^"]+)"', line).group(1)
            elif words[0] == "TRACK":
                track = int(words[1])
            elif words[0] == "INDEX" and words[1] == "01" and track is not None:
                m, s, f = (int(x) for x in words[2].split(":"))
                starts[track] = ((m * 60 + s) * 75 + f) * SECTOR_BYTES
    if bin_name is None:
        sys.exit(f"{cue_path}: no FILE line")
    return os.path.join(os.path.dirname(cue_path), bin_name), starts


def main():
    if len(sys.argv) != 4:
        sys.exit(next(line for line in __doc__.splitlines() if line.startswith("usage:")))
    wav_path, cue_path, track = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with wave.open(wav_path, "rb") as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (2, 2, 44100):
            print(f"{wav_path}: not 44100 Hz 16-bit stereo")
            return 1
        audio = w.readframes(w.getnframes())
    bin_path, starts = parse_cue(cue_path)
    if track not in starts:
        print(f"{cue_path}: no track {track}")
        return 1
    track_start = starts[track]
    track_end = min([s for s in starts.values() if s > track_start] or [os.path.getsize(bin_path)])
    with open(bin_path, "rb") as image:

        def read_at(offset, count):
            # Before the disc's first byte a drive reads silence.
            lead = min(count, max(0, -offset))
            image.seek(max(0, offset))
            return bytes(lead) + image.read(count - lead)

        window_start = track_start - SEARCH_WINDOW_BYTES
        window = read_at(window_start, 2 * SEARCH_WINDOW_BYTES + PROBE_BYTES)
        probe = audio[:PROBE_BYTES]
        found = window.find(probe)
        if not probe or found < 0:
            print(f"The first bytes of {wav_path} are not in {bin_path} near track {track}.")
            return 1
        if window.find(probe, found + 1) >= 0:
            print("The start of the recording is ambiguous (repeating content).")
            return 1
        run_start = window_start + found
        expected = read_at(run_start, len(audio))
    if expected != audio:
        common = min(len(expected), len(audio))
        first_bad = next((i for i in range(common) if expected[i] != audio[i]), common)
        print(f"NOT exact: the recording leaves the image's byte sequence at audio byte "
              f"{first_bad} of {len(audio)}.")
        return 1
    shift = run_start - track_start
    track_bytes = track_end - track_start
    print(f"Exact: all {len(audio)} audio bytes of {os.path.basename(wav_path)} are one "
          f"contiguous run of {os.path.basename(bin_path)}, nothing repeated or lost.")
    difference = len(audio) - track_bytes
    print(f"The drive's first read landed {shift:+d} bytes ({shift // 4:+d} frames) from track "
          f"{track}'s first byte; the track holds {track_bytes} bytes, the recording "
          f"{abs(difference)} {'more' if difference >= 0 else 'fewer'} (the shifts the alignment "
          f"absorbed).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
