#!/usr/bin/env python3
"""Draws the encoder's rate-distortion points from bench/encoder.sh's
numbers: one panel per group of recordings (music, speech), bits per
sample across, SNR up, every level of the encoder as a labelled point on
one line, the greedy baseline and sox's IMA ADPCM as points of their own.

    rd_plot.py FIGURES.csv OUT.png

FIGURES.csv holds the rows vima_encode_bench --csv writes: encoder, group,
SNR dB, segmental SNR dB, bits per sample, M samples/s.
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main(source, target):
    rows = {}
    groups = []
    with open(source, newline="") as f:
        for name, group, snr, _segmental, bits, _speed in csv.reader(f):
            if group not in groups:
                groups.append(group)
            rows.setdefault(group, []).append((name, float(bits), float(snr)))
    figure, axes = plt.subplots(1, len(groups), figsize=(6 * len(groups), 4.5), squeeze=False)
    for axis, group in zip(axes[0], groups):
        levels = [(n, b, s) for n, b, s in rows[group] if n.startswith("level ")]
        others = [(n, b, s) for n, b, s in rows[group] if not n.startswith("level ")]
        axis.plot([b for _, b, _ in levels], [s for _, _, s in levels], "o-", color="tab:blue", label="levels 1 to 9")
        for name, bits, snr in levels:
            axis.annotate(name.split()[1], (bits, snr), textcoords="offset points", xytext=(4, 4), fontsize=8)
        for (name, bits, snr), marker in zip(others, "sD^v<>"):
            axis.plot([bits], [snr], marker, label=name)
        axis.margins(0.08)
        axis.set_title(group)
        axis.set_xlabel("bits per sample")
        axis.set_ylabel("SNR dB (mean over files)")
        axis.grid(True, alpha=0.3)
        axis.legend(fontsize=8, loc="lower right")
    figure.tight_layout()
    figure.savefig(target, dpi=100)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: rd_plot.py FIGURES.csv OUT.png")
    main(sys.argv[1], sys.argv[2])
