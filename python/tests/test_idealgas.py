"""The Python module against the command-line program (the same seed gives the
same numbers, to the last bit, and the same messages) and against theory."""
import json
import os
import signal
import subprocess
import threading

import numpy as np
import pytest

import idealgas

PROGRAM = os.environ.get("IDEALGAS_EXE", "idealgas")
SHORT = dict(blocks=2, steps=250)  # a quarter of a standard run


def program(*args, check=True):
    result = subprocess.run([PROGRAM, *map(str, args)], capture_output=True, text=True)
    if check:
        assert result.returncode == 0, result.stderr
    return result


def csv_rows(text):
    """The numeric rows of a CSV output, after its comment and header lines (an
    empty field is NaN)."""
    rows = [line for line in text.splitlines() if not line.startswith("#")]
    return np.array([[float(x) if x else np.nan for x in row.split(",")] for row in rows[1:]])


def test_a_run_is_the_programs_run_to_the_last_bit():
    run = idealgas.run(seed=7, particles=60, box=(8, 9, 70), radius=0.2, speed=4, **SHORT)
    args = ["--seed", 7, "--particles", 60, "--box", 8, 9, 70, "--radius", 0.2, "--speed", 4,
            "--blocks", 2, "--steps", 250]
    assert run.report == program(*args).stdout
    from_program = json.loads(program(*args, "--json", "-", "--quiet").stdout)
    assert run.json == from_program
    steps = csv_rows(program(*args, "--csv", "-", "--quiet").stdout)
    for column, name in enumerate(["step", "wall_pressure", "gas_law_pressure", "kinetic_energy"]):
        assert np.array_equal(run.series[name], steps[:, column]), name
    assert run.final == (from_program["final"]["P1"], from_program["final"]["P2"])
    assert run.blocks.tolist() == [[b["P1"], b["P2"]] for b in from_program["blocks"]]
    assert run.summary_text == program(*args, "--summary").stdout[len(run.report):]


# The physics rows, each with the command line that asks for the same run.
PHYSICS_RUNS = [
    (dict(wall_temperature_z_low=0.6, wall_temperature_z_high=0.2),
     ["--wall-temperature", "z-low=0.6", "--wall-temperature", "z-high=0.2"]),
    (dict(gravity=0.1), ["--gravity", "0.1"]),
    (dict(piston_speed=0.01, piston_end=90), ["--piston-speed", "0.01", "--piston-end", "90"]),
    (dict(second_kind=30, second_mass=0.04), ["--second-kind", "30", "--second-mass", "0.04"]),
    (dict(hole_area=4), ["--hole-area", "4"]),
    (dict(temperature=0.5), ["--temperature", "0.5"]),
    (dict(mass=0.02), ["--mass", "0.02"]),
    (dict(collisions=True, gravity=0.1, steps=60), ["--collisions", "--gravity", "0.1"]),
    (dict(collisions=True, second_kind=30, second_mass=0.04, steps=60),
     ["--collisions", "--second-kind", "30", "--second-mass", "0.04"]),
]


@pytest.mark.parametrize("keywords, args", PHYSICS_RUNS)
def test_a_run_with_physics_rows_has_the_programs_physics_and_summary(keywords, args):
    """Its JSON (the "physics" block, kinetic theory set aside where it does not
    apply, the verdict) and its summary text are the program's for the seed."""
    keywords = dict(SHORT, **keywords)
    args = ["--seed", 4, "--kernel", "portable", "--blocks", keywords["blocks"], "--steps",
            keywords["steps"], *args]
    run = idealgas.run(seed=4, kernel="portable", **keywords)
    from_program = json.loads(program(*args, "--json", "-", "--quiet").stdout)
    # Only the words for who chose the kernel differ.
    for j in (run.json, from_program):
        j["pair_sweep"].pop("why")
    assert run.json == from_program
    assert run.physics == from_program.get("physics")
    shown = program(*args, "--summary").stdout
    assert run.report + run.summary_text == shown
    if "physics" in from_program:
        assert "Physics:" in run.summary_text


def test_the_series_are_views_not_copies():
    run = idealgas.run(seed=1, **SHORT)
    for name, series in run.series.items():
        assert series.base is not None and not series.flags["OWNDATA"], name
    assert len(run.series["wall_pressure"]) == 500
    assert run.positions.shape == run.velocities.shape == (100, 3)


# Each keyword with a bad value, and the command line that says the same.
BAD_VALUES = [
    (dict(particles=0), ["--particles", "0"]),
    (dict(particles=2.5), ["--particles", "2.5"]),
    (dict(speed=0), ["--speed", "0"]),
    (dict(speed=float("inf")), ["--speed", "inf"]),
    (dict(box_z=0), ["--box", "10", "10", "0"]),
    (dict(radius=6), ["--radius", "6"]),
    (dict(box=(1, 1, 1), radius=0.5), ["--box", "1", "1", "1", "--radius", "0.5"]),
    (dict(seed=-1), ["--seed", "-1"]),
    (dict(steps=10**10), ["--steps", str(10**10)]),
    (dict(threads=0), ["--threads", "0"]),
    (dict(collisions=True, particles=30000), ["--collisions", "--particles", "30000"]),
    (dict(gravity=1e99), ["--gravity", "1e99"]),
    (dict(speed=1e8, gravity=0.1), ["--speed", "1e8", "--gravity", "0.1"]),
    (dict(piston_speed=1e6, piston_end=50), ["--piston-speed", "1e6", "--piston-end", "50"]),
    (dict(piston_speed=0.01, piston_end=0.1), ["--piston-speed", "0.01", "--piston-end", "0.1"]),
    (dict(piston_speed=1, piston_end=98.5), ["--piston-speed", "1", "--piston-end", "98.5"]),
    (dict(hole_area=1e6), ["--hole-area", "1e6"]),
    (dict(second_kind=1000), ["--second-kind", "1000"]),
    (dict(gravity=20, box=(10, 10, 10)), ["--gravity", "20", "--box", "10", "10", "10"]),
]


@pytest.mark.parametrize("keywords, args", BAD_VALUES)
def test_a_bad_value_raises_the_command_lines_message(keywords, args):
    refused = program(*args, check=False)
    assert refused.returncode == 2
    with pytest.raises(ValueError) as error:
        idealgas.run(**keywords)
    assert "idealgas: " + str(error.value) + "\n" == refused.stderr


def test_every_row_of_the_table_is_a_keyword_with_its_range():
    """Generic over the table, so that a new row is tested as it lands."""
    rows = idealgas.parameters()
    assert [row["name"] for row in rows] == [row["name"] for row in
                                             json.loads(program("--parameters-json").stdout)
                                             ["parameters"]]
    for row in rows:
        if row["default"] is not None:
            keywords = dict(seed=1, blocks=1, steps=1)
            keywords[row["keyword"]] = row["default"] if row["keyword"] != "steps" else 1
            idealgas.run(**keywords)
        below = row["min"] - (1 if row["type"] == "integer" else abs(row["min"]) + 1)
        with pytest.raises(ValueError, match="^" + row["option"] + ": "):
            idealgas.run(**{row["keyword"]: below})
    with pytest.raises(TypeError, match="unexpected keyword argument 'tempreature'"):
        idealgas.run(tempreature=300)


@pytest.mark.parametrize("keywords, message", [
    (dict(box=5), "^--box: takes 3 extents, \\(X, Y, Z\\), not int$"),
    (dict(box="10 10 100"), "^--box: takes 3 extents, \\(X, Y, Z\\), not str$"),
    (dict(box=(1, 2, 3), box_x=5), "^box and box_x both set box_x: give one of them$"),
    (dict(box_y=5, box=(1, 2, 3)), "^box_y and box both set box_y: give one of them$"),
])
def test_the_box_is_given_once_as_three_extents(keywords, message):
    with pytest.raises(TypeError, match=message):
        idealgas.run(seed=1, blocks=1, steps=1, **keywords)


@pytest.mark.parametrize("call", [
    lambda: idealgas.run(particles="10"),
    lambda: idealgas.run(seed="1", blocks=1, steps=1),
    lambda: idealgas.run(box=("10", 10, 100)),
    lambda: idealgas.run(threads="2"),
    lambda: idealgas.ensemble("2", seed=1, blocks=1, steps=1),
    lambda: idealgas.sweep("speed", "1", 2, 2, runs=1, seed=1, blocks=1, steps=1),
])
def test_a_number_given_as_text_is_refused(call):
    """'10' is not read as the command line's text: Python refuses text for a number."""
    with pytest.raises(TypeError, match="^--[a-z]+: expects a number, not the string '"):
        call()


def test_a_name_is_text():
    run = idealgas.run(seed=1, blocks=1, steps=1, hole_wall="x-low", hole_area=1,
                       temperature=0.5, temperature_start="exact")
    shown = json.loads(program("--seed", 1, "--blocks", 1, "--steps", 1, "--hole-wall", "x-low",
                               "--hole-area", 1, "--temperature", 0.5, "--temperature-start",
                               "exact", "--json", "-", "--quiet").stdout)
    assert run.parameters == shown["parameters"]
    assert run.final == (shown["final"]["P1"], shown["final"]["P2"])


def test_a_row_that_does_nothing_alone_is_refused_as_on_the_command_line():
    refused = program("--piston-end", 50, check=False)
    with pytest.raises(ValueError) as error:
        idealgas.run(piston_end=50)
    assert "idealgas: " + str(error.value) + "\n" == refused.stderr
    with pytest.raises(ValueError, match="^--second-mass: does nothing without --second-kind"):
        idealgas.ensemble(2, second_mass=0.04)
    with pytest.raises(ValueError, match="^--hole-wall: does nothing without --hole-area"):
        idealgas.sweep("speed", 1, 2, 2, hole_wall="x-low")
    swept = idealgas.sweep("piston-speed", 0.05, 0.1, 2, runs=1, seed=1, blocks=1, steps=10,
                           piston_end=50)  # the sweep sets the piston's speed
    assert len(swept["points"]["value"]) == 2


def test_the_kernel_is_chosen_as_on_the_command_line():
    args = ["--seed", 2, "--blocks", 1, "--steps", 50, "--kernel", "portable"]
    run = idealgas.run(seed=2, blocks=1, steps=50, kernel="portable")
    from_program = json.loads(program(*args, "--json", "-", "--quiet").stdout)
    assert run.report == program(*args).stdout
    assert run.kernel == from_program["kernel"] == "portable"
    assert run.json["pair_sweep"]["kernel"] == "portable"
    assert run.json["final"] == from_program["final"]
    refused = program("--kernel", "avx3", check=False)
    with pytest.raises(ValueError) as error:
        idealgas.run(kernel="avx3")
    assert "idealgas: " + str(error.value) + "\n" == refused.stderr
    with pytest.raises(TypeError, match="^--kernel: expects a kernel's name, not int$"):
        idealgas.run(kernel=1)
    with pytest.raises(TypeError, match="^kernel: chooses the kernel of one idealgas.run"):
        idealgas.ensemble(2, kernel="portable")


def test_an_ensemble_is_the_programs():
    ensemble = idealgas.ensemble(4, seed=3, **SHORT)
    assert ensemble["text"] == program("--seed", 3, "--runs", 4, "--blocks", 2, "--steps",
                                       250).stdout
    assert ensemble["runs"]["seed"].tolist() == [3, 4, 5, 6]
    assert ensemble["runs"]["seed"].dtype.kind == "i"  # whole numbers, as seeds are
    assert ensemble["statistics"]["verdict"] == "agrees"


def test_a_sweep_is_the_programs_with_its_seeds():
    sweep = idealgas.sweep("speed", 2, 6, 3, runs=2, seed=5, **SHORT)
    shown = program("--seed", 5, "--sweep", "speed=2:6:3", "--runs", 2, "--blocks", 2, "--steps",
                    250)
    table = csv_rows(shown.stdout)
    names = ["value", "gas_law_pressure", "wall_pressure", "wall_pressure_error",
             "expected_wall_pressure", "measured_over_expected", "measured_over_expected_error"]
    for column, name in enumerate(names):
        assert np.array_equal(sweep["points"][name], table[:, column]), name
    assert sweep["text"] == shown.stderr
    # Run r of point p has seed S + p K + r.
    assert sweep["runs"]["seed"].tolist() == [idealgas.sweep_seed(5, p, 2, r)
                                              for p in range(3) for r in range(2)]
    assert sweep["runs"]["seed"].dtype.kind == "i"
    assert idealgas.sweep_seed(4294967295, 0, 2, 1) == 0
    for outside in [(1, -1, 4, 0), (1, 0, 4, -1), (1, 0, 4, 4), (1, 0, 0, 0)]:
        with pytest.raises(ValueError, match="^sweep_seed: "):
            idealgas.sweep_seed(*outside)
    assert idealgas.sweep_values("particles", 20, 50.4, 2) == [20, 50]
    with pytest.raises(ValueError, match="^--sweep: 'colour=1:2:3' is not PARAM=FROM:TO:COUNT"):
        idealgas.sweep("colour", 1, 2, 3)
    assert idealgas.sweep("radius", 0, 1, 2, runs=1, seed=1, blocks=1, steps=10)["fit"] is None
    refused = program("--sweep", "piston-speed=1:60:2", "--piston-end", 50, check=False)
    with pytest.raises(ValueError) as error:
        idealgas.sweep("piston-speed", 1, 60, 2, piston_end=50)
    assert "idealgas: " + str(error.value) + "\n" == refused.stderr


def test_kinetic_theory_stands_aside_where_it_does_not_describe_the_runs():
    """As the program's text says "undefined": None in the statistics, NaN in
    the runs' and the points' kinetic columns, no law's test nor fit; the
    sweep's text is the program's, with the physics checks."""
    ensemble = idealgas.ensemble(3, seed=3, gravity=0.1, **SHORT)
    assert ensemble["text"] == program("--seed", 3, "--runs", 3, "--gravity", 0.1, "--blocks", 2,
                                       "--steps", 250).stdout
    stats = ensemble["statistics"]
    assert stats["expected_ratio"] is None and stats["measured_over_expected"] is None
    assert stats["predicted_error"] is None and stats["verdict"] == "not applicable"
    for column in ["expected_ratio", "expected_P1", "P1_relative_error"]:
        assert np.isnan(ensemble["runs"][column]).all(), column
    sweep = idealgas.sweep("gravity", 0.05, 0.1, 2, runs=2, seed=5, **SHORT)
    shown = program("--seed", 5, "--sweep", "gravity=0.05:0.1:2", "--runs", 2, "--blocks", 2,
                    "--steps", 250)
    assert sweep["text"] == shown.stderr
    assert "physics weight" in sweep["text"]
    assert sweep["law"] is None and sweep["fit"] is None
    table = csv_rows(shown.stdout)
    for column, name in enumerate(["value", "gas_law_pressure", "wall_pressure",
                                   "wall_pressure_error", "expected_wall_pressure",
                                   "measured_over_expected", "measured_over_expected_error"]):
        assert np.array_equal(sweep["points"][name], table[:, column], equal_nan=True), name
    assert np.isnan(sweep["points"]["expected_wall_pressure"]).all()
    # Runs too short for their slow components: their ensembles stand aside,
    # and so do the sweep's law and fit (they said "does not describe").
    short = dict(blocks=1, steps=10)
    ensemble = idealgas.ensemble(200, seed=1, **short)
    assert ensemble["statistics"]["verdict"] == "not applicable"
    sweep = idealgas.sweep("speed", 1, 2, 3, runs=200, seed=1, **short)
    shown = program("--seed", 1, "--sweep", "speed=1:2:3", "--runs", 200, "--blocks", 1,
                    "--steps", 10)
    assert sweep["text"] == shown.stderr
    assert sweep["text"].startswith("# kinetic theory does not judge these points (nor fit them)")
    assert sweep["law"] is None and sweep["fit"] is None


# Sweeps judged by other theories than kinetic theory's: the command line's text.
OTHER_THEORIES = [
    (dict(collisions=True), ["--collisions"], "Kolafa-Labik-Malijevsky"),
    (dict(collisions=True, second_kind=30, second_mass=0.04),
     ["--collisions", "--second-kind", 30, "--second-mass", 0.04], "hard spheres of two kinds"),
    (dict(piston_end=90), ["--piston-end", 90], "K_z measured/expected - 1"),
]


@pytest.mark.parametrize("keywords,args,words", OTHER_THEORIES,
                         ids=["spheres", "two kinds of spheres", "piston"])
def test_a_sweep_judged_by_another_theory_has_the_programs_text(keywords, args, words):
    swept, span = ("temperature", "temperature=0.5:1:2") if keywords.get("collisions") else (
        "piston-speed", "piston-speed=0.01:0.02:2")
    steps = 60 if keywords.get("collisions") else 250
    sweep = idealgas.sweep(swept, *map(float, span.split("=")[1].split(":")[:2]), 2, runs=2,
                           seed=6, blocks=2, steps=steps, **keywords)
    shown = program("--seed", 6, "--sweep", span, "--runs", 2, "--blocks", 2, "--steps", steps,
                    *args)
    assert sweep["text"] == shown.stderr
    assert words in sweep["text"]


# Hard-sphere sweeps, one judged at every point and one whose first point is
# too short to judge: their law is the equation of state's test, the
# program's, and they fit no line.
HARD_SPHERE_SWEEPS = [
    ("particles", (200, 500, 3), dict(box=(14, 14, 14), radius=0.5, steps=200),
     ["--box", 14, 14, 14, "--radius", 0.5, "--steps", 200]),
    ("temperature", (0.5, 1, 2), dict(steps=60), ["--steps", 60]),
]


@pytest.mark.parametrize("swept,span,keywords,args", HARD_SPHERE_SWEEPS,
                         ids=["judged", "a point not judged"])
def test_a_hard_sphere_sweep_is_judged_by_their_equation_of_state(swept, span, keywords, args):
    sweep = idealgas.sweep(swept, *span, runs=3, seed=3, blocks=2, collisions=True, **keywords)
    shown = program("--seed", 3, "--collisions", "--sweep", f"{swept}=" + ":".join(map(str, span)),
                    "--runs", 3, "--blocks", 2, *args)
    assert sweep["text"] == shown.stderr
    header = [line for line in shown.stdout.splitlines() if not line.startswith("#")][0]
    table = csv_rows(shown.stdout)
    for column, name in enumerate(header.split(",")):
        assert np.array_equal(sweep["points"]["value" if column == 0 else name], table[:, column],
                              equal_nan=True), name
    assert sweep["fit"] is None
    test_line = sweep["text"].splitlines()[-2]
    if "not applicable" in test_line:
        assert sweep["law"] is None
        return
    # The chi-square from the CSV's Z - EOS and its errors; the p-value as printed.
    deviates = sweep["points"]["z_minus_equation_of_state"] / sweep["points"]["z_error"]
    law = sweep["law"]
    assert law["theory"] == "Kolafa-Labik-Malijevsky"
    assert law["points"] == span[2]
    assert law["chi_square"] == pytest.approx(np.sum(deviates ** 2), rel=1e-12)
    assert f"{law['chi_square']:.3g}, p-value {law['p_value']:.3g}: consistent" in test_line


def test_kinetic_theory_holds_over_an_ensemble_and_a_sweep():
    ensemble = idealgas.ensemble(16, seed=11, **SHORT)
    stats = ensemble["statistics"]
    deviation = stats["measured_over_expected"]["mean"] - 1
    assert abs(deviation) < 3 * stats["predicted_error"]
    # The 6% above N k T / V is the free width L - 2R, not noise.
    assert stats["ratio"]["mean"] == pytest.approx(stats["expected_ratio"], rel=1e-4)
    assert stats["ratio"]["mean"] > 1.05
    sweep = idealgas.sweep("particles", 20, 200, 4, runs=3, seed=2, **SHORT)
    assert sweep["law"]["p_value"] > 1e-3
    assert sweep["fit"]["slope"] == pytest.approx(sweep["fit"]["expected_slope"], abs=4 *
                                                  sweep["fit"]["slope_error"])


def test_hard_spheres_follow_carnahan_starling_not_the_ideal_gas():
    # Packing about 0.07 in a cube (the README's sweep, its second point).
    run = idealgas.run(seed=1, collisions=True, box=(20, 20, 20), radius=0.5, speed=2,
                       particles=900, blocks=5, steps=100)
    hard = run.hard_spheres
    z, error = hard["z_central_patches"]["mean"], hard["z_central_patches"]["standard_error"]
    assert abs(z - hard["carnahan_starling_z"]) < 4 * error
    assert z - 1 > 10 * error
    assert run.summary_text.splitlines()[-1].startswith("  The run agrees with the hard-sphere")


def test_an_observer_watches_the_run_step_by_step():
    seen = []

    def watch(snapshot):
        arrays = snapshot.arrays
        assert not arrays["x"].flags.writeable
        assert len(arrays["z"]) == 100
        assert np.shares_memory(arrays["vx"], snapshot.arrays["vx"])  # the gas's own, viewed
        seen.append((snapshot.step, snapshot.wall_pressure, snapshot))

    run = idealgas.run(seed=1, observer=watch, every=100, blocks=2, steps=150)
    assert [step for step, _, _ in seen] == [99, 199, 299]
    assert [wall for _, wall, _ in seen] == [run.series["wall_pressure"][s] for s in (99, 199, 299)]
    with pytest.raises(ValueError, match="valid only during the observer's call"):
        seen[0][2].arrays

    class Enough(Exception):
        pass

    def stop(snapshot):
        raise Enough(snapshot.step)

    with pytest.raises(Enough):
        idealgas.run(seed=1, observer=stop, every=10)


def test_the_core_computes_without_the_interpreters_lock():
    done = threading.Event()
    worker = threading.Thread(target=lambda: (idealgas.run(seed=1), done.set()))
    ticks = 0
    worker.start()
    while not done.is_set():
        ticks += 1  # runs only while the run has let go of the lock
    worker.join()
    assert ticks > 1000


def test_ctrl_c_stops_a_long_run():
    interrupt = threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT))
    interrupt.start()
    with pytest.raises(KeyboardInterrupt):
        idealgas.run(seed=1, blocks=1000)  # a hundred standard runs
    interrupt.join()


def test_what_made_the_run():
    run = idealgas.run(seed=1, blocks=1, steps=1)
    assert run.version == idealgas.__version__
    assert program("--version").stdout.startswith("idealgas " + idealgas.__version__)
    assert run.kernel == idealgas.kernel()
    assert run.parameters == {"particles": 100, "blocks": 1, "steps_per_block": 1,
                              "box": [10.0, 10.0, 100.0], "radius": 0.39, "speed": 10.0,
                              "seed": 1}
