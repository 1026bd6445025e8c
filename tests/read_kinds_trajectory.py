#!/usr/bin/env python3
"""Reads a trajectory of two kinds back with ASE: every frame's tags are the kinds.

usage: read_kinds_trajectory.py TRAJECTORY SECOND_KIND FIRST_MASS SECOND_MASS

The last SECOND_KIND particles are the second kind: tag 2 and mass SECOND_MASS;
the others tag 1 and FIRST_MASS. ASE's viewer colours by the tags.
"""
import sys

try:
    import ase.io
    import numpy as np
except ImportError as missing:
    sys.exit(f"read_kinds_trajectory.py: {missing}: install the Debian package python3-ase "
             "(apt-get install python3-ase)")


def main():
    path, second, first_mass, second_mass = sys.argv[1], int(sys.argv[2]), *map(float, sys.argv[3:5])
    frames = ase.io.read(path, index=":", format="extxyz")
    if len(frames) < 2:
        sys.exit(f"{path}: {len(frames)} frames, expected at least 2")
    for number, atoms in enumerate(frames):
        n = len(atoms)
        tags = np.array([1] * (n - second) + [2] * second)
        masses = np.where(tags == 1, first_mass, second_mass)
        if not np.array_equal(atoms.get_tags(), tags):
            sys.exit(f"frame {number}: tags {atoms.get_tags()} are not the kinds {tags}")
        if not np.array_equal(atoms.get_masses(), masses):
            sys.exit(f"frame {number}: masses {atoms.get_masses()} are not the kinds' {masses}")
    print(f"{len(frames)} frames of {len(frames[0])} particles, {second} of the second kind")


if __name__ == "__main__":
    main()
