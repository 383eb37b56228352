#!/usr/bin/env python3
"""Proves that a rip is bit-exact: the WAV's audio must be exactly the disc
image's bytes of the ripped track, from its first sample to its last: nothing
shifted, repeated, lost or added.

usage: check_rip.py WAV CUE TRACK   (TRACK: N, N-M, or N- for N to the last audio track)

When it is not, it says how: the same bytes a few samples off (a shifted
start), or where the recording leaves the image. Exit code 0 when the rip is
exact, 1 when not.
"""
import os
import re
import sys
import wave

SECTOR_BYTES = 2352
SEARCH_WINDOW_BYTES = 16 * SECTOR_BYTES
PROBE_BYTES = 4 * SECTOR_BYTES


def parse_cue(cue_path):
    """Returns (bin path, {track: start byte}, audio track numbers) of a single-file CUE sheet."""
    bin_name, starts, track, audio = None, {}, None, []
    with open(cue_path) as cue:
        for line in cue:
            words = line.split()
            if not words:
                continue
            if words[0] == "FILE":
                bin_name = re.search(r'"([^"]+)"', line).group(1)
            elif words[0] == "TRACK":
                track = int(words[1])
                if words[2:3] == ["AUDIO"]:
                    audio.append(track)
            elif words[0] == "INDEX" and words[1] == "01" and track is not None:
                m, s, f = (int(x) for x in words[2].split(":"))
                starts[track] = ((m * 60 + s) * 75 + f) * SECTOR_BYTES
    if bin_name is None:
        sys.exit(f"{cue_path}: no FILE line")
    return os.path.join(os.path.dirname(cue_path), bin_name), starts, audio


def main():
    if len(sys.argv) != 4:
        sys.exit(next(line for line in __doc__.splitlines() if line.startswith("usage:")))
    wav_path, cue_path, tracks = sys.argv[1], sys.argv[2], sys.argv[3]
    first_text, dash, last_text = tracks.partition("-")
    track = int(first_text)
    with wave.open(wav_path, "rb") as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (2, 2, 44100):
            print(f"{wav_path}: not 44100 Hz 16-bit stereo")
            return 1
        audio = w.readframes(w.getnframes())
    bin_path, starts, audio_tracks = parse_cue(cue_path)
    last = int(last_text) if last_text else (max(audio_tracks) if dash else track)
    if track not in starts or last not in starts:
        print(f"{cue_path}: no track {tracks}")
        return 1
    track_start = starts[track]
    track_end = min([s for s in starts.values() if s > starts[last]] or [os.path.getsize(bin_path)])
    with open(bin_path, "rb") as image:

        def read_at(offset, count):
            # Before the disc's first byte a drive reads silence.
            lead = min(count, max(0, -offset))
            image.seek(max(0, offset))
            return bytes(lead) + image.read(count - lead)

        expected = read_at(track_start, track_end - track_start)
        if audio == expected:
            print(f"Exact: all {len(audio)} audio bytes of {os.path.basename(wav_path)} are "
                  f"track {tracks} of {os.path.basename(bin_path)}, from its first sample to its "
                  f"last.")
            return 0
        window = read_at(track_start - SEARCH_WINDOW_BYTES, 2 * SEARCH_WINDOW_BYTES + PROBE_BYTES)
        probe = audio[:PROBE_BYTES]
        found = window.find(probe) if probe else -1
    if len(audio) != len(expected):
        print(f"NOT exact: the recording holds {len(audio)} bytes, track {tracks} {len(expected)}.")
    if found >= 0 and window.find(probe, found + 1) < 0:
        shift = found - SEARCH_WINDOW_BYTES
        print(f"NOT exact: the recording starts {shift // 4:+d} samples ({shift:+d} bytes) from "
              f"track {tracks}'s first sample.")
    else:
        common = min(len(expected), len(audio))
        first_bad = next((i for i in range(common) if expected[i] != audio[i]), common)
        print(f"NOT exact: the recording leaves track {tracks}'s bytes at audio byte {first_bad} "
              f"of {len(audio)}.")
    return 1


if __name__ == "__main__":
    sys.exit(main())
