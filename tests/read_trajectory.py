#!/usr/bin/env python3
"""Reads a trajectory back with ASE and compares it with the gas's own state.

usage: read_trajectory.py TRAJECTORY STATE

STATE is written by trajectory_fixture: the box, the steps between frames and
the gas's positions and velocities at every frame step (every K-th and the
last), as hexadecimal floats.
Every number must come back from the trajectory to the last bit.
"""
import sys

try:
    import ase.io
    import numpy as np
except ImportError as missing:
    sys.exit(f"read_trajectory.py: {missing}: install the Debian package python3-ase "
             "(apt-get install python3-ase)")


def read_state(path):
    """The box, the steps between frames, and {step: (N x 6 array)}."""
    with open(path) as file:
        lines = iter(file.read().splitlines())
    box = [float.fromhex(v) for v in next(lines).split()[1:]]
    every = int(next(lines).split()[1])
    frames = {}
    for header in lines:
        _, step, count = header.split()
        rows = [[float.fromhex(v) for v in next(lines).split()] for _ in range(int(count))]
        frames[int(step)] = np.array(rows, dtype=np.float64)
    return np.array(box), every, frames


def bits(array):
    """The arrays' bit patterns: equal to the last bit, signed zeros told apart."""
    return np.ascontiguousarray(array, dtype=np.float64).view(np.uint64)


def velocities(atoms):
    # ASE keeps the velo column as an array of its own name; readers that turn
    # it into momenta give it back through the mass, 1 for the symbol X.
    if "velo" in atoms.arrays:
        return atoms.arrays["velo"]
    return atoms.get_velocities()


def check_frame(atoms, step, expected, box):
    problems = []
    if atoms.info.get("step") != step or atoms.info.get("time") != step:
        problems.append(f"step/time fields {atoms.info.get('step')}/{atoms.info.get('time')}")
    if not np.array_equal(bits(atoms.cell.array), bits(np.diag(box))):
        problems.append(f"cell {atoms.cell.array.tolist()}")
    if atoms.pbc.any():
        problems.append(f"periodic boundaries {atoms.pbc.tolist()}")
    if set(atoms.get_chemical_symbols()) != {"X"}:
        problems.append(f"species {sorted(set(atoms.get_chemical_symbols()))}")
    # The particles' radius and mass columns, as ASE takes them: the radius an
    # array of its own, the mass the atoms' masses.
    if "radius" not in atoms.arrays or not np.all(atoms.arrays["radius"] == 0.39):
        problems.append(f"radius column {atoms.arrays.get('radius')}")
    if not np.all(atoms.get_masses() == 0.01):
        problems.append(f"masses {atoms.get_masses()[:3]}...")
    # What made the run: the program, its version and kernel, every parameter.
    made_by = {key: atoms.info.get(key) for key in ("program", "seed", "particles", "speed")}
    if made_by != {"program": "idealgas", "seed": 1, "particles": 100, "speed": 10}:
        problems.append(f"provenance fields {made_by}")
    if not atoms.info.get("version") or not atoms.info.get("kernel"):
        problems.append(f"no version or kernel in {atoms.info}")
    if list(atoms.info.get("box", [])) != list(box):
        problems.append(f"box field {atoms.info.get('box')}")
    if len(atoms) != len(expected):
        return problems + [f"{len(atoms)} particles, expected {len(expected)}"]
    for name, got, want in (("positions", atoms.positions, expected[:, :3]),
                            ("velocities", velocities(atoms), expected[:, 3:])):
        differ = np.argwhere(bits(got) != bits(want))
        if len(differ):
            i, c = differ[0]
            problems.append(f"{len(differ)} {name} differ, first particle {i} column {c}: "
                            f"{got[i, c]!r} against {want[i, c]!r}")
    outside = np.argwhere(~((atoms.positions >= 0) & (atoms.positions <= box)))
    if len(outside):
        i, c = outside[0]
        problems.append(f"{len(outside)} coordinates outside the box, first particle {i} "
                        f"axis {c} at {atoms.positions[i, c]!r}")
    return problems


def main(trajectory_path, state_path):
    box, every, expected = read_state(state_path)
    frames = ase.io.read(trajectory_path, index=":")
    steps = sorted(expected)
    problems = []
    if steps != sorted(set(range(0, steps[-1] + 1, every)) | {steps[-1]}):
        problems.append(f"the fixture recorded steps {steps[:3]}... not every {every}th "
                        "and the last")
    if len(frames) != len(steps):
        problems.append(f"{len(frames)} frames, expected {len(steps)}")
    for atoms, step in zip(frames, steps):
        problems += [f"frame of step {step}: {p}" for p in check_frame(atoms, step, expected[step], box)]
    if problems:
        sys.exit("read_trajectory.py: " + "\nread_trajectory.py: ".join(problems))
    print(f"{len(frames)} frames of {len(frames[0])} particles, steps 0 to {steps[-1]}, read by "
          f"ASE {ase.__version__}: cell, positions and velocities exact, every position in the box, radius, masses and provenance "
          f"as written")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: read_trajectory.py TRAJECTORY STATE")
    main(sys.argv[1], sys.argv[2])
