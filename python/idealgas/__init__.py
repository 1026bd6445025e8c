"""idealgas: a molecular-dynamics check of the ideal-gas law, from Python.

The same core as the command-line program ``idealgas``: a run here with a given
seed gives the very numbers (and report) that ``idealgas --seed S`` gives.

Every parameter of the experiment is a keyword argument named as in the
program's parameter table (``idealgas --parameters-json``; ``box-x`` is
``box_x``, and ``box=(X, Y, Z)`` sets all three), with the same ranges: a bad
value raises ``ValueError`` with the command line's own message::

    >>> import idealgas
    >>> run = idealgas.run(seed=1)
    >>> run.final                       # (P1, P2), the report's last line
    >>> run.series["wall_pressure"]     # numpy, one value a step
    >>> run.summary["verdict"]          # 'agrees'
    >>> idealgas.run(particles=0)
    ValueError: --particles: '0' is not a whole number from 1 to 1000000

Besides the table's keywords, ``collisions=True`` makes the particles hard
spheres, and ``threads=T`` shares one run's pair forces among T threads (or,
for ensembles and sweeps, runs T runs side by side; every core by default).
``kernel="portable"`` (a run's only) chooses the pair sweep's kernel, as
``--kernel`` does; it changes the speed, never the numbers. A number given as
text (``particles="10"``) raises ``TypeError``.
The interpreter's lock is released while the core computes.
"""

from . import _idealgas

__all__ = ["Run", "run", "ensemble", "sweep", "parameters", "sweep_seed", "sweep_values",
           "__version__", "kernel"]

__version__ = _idealgas.version()
Snapshot = _idealgas.Snapshot


def kernel():
    """The pair sweep's kernel this CPU runs ('avx2_split', 'portable', ...)."""
    return _idealgas.kernel()


class Run:
    """One run of the experiment.

    series   dict of numpy arrays, one value a step: step (whole numbers), wall_pressure (P1),
             gas_law_pressure (P2, N k T / V), kinetic_energy
    blocks   numpy array (blocks x 2): each block's mean P1 and P2
    final    (P1, P2): the run's means, as the report's last line
    summary  dict: the run's calibrated error, kinetic theory's expectation and
             the verdict (as in ``idealgas --json``'s "summary")
    hard_spheres  dict with ``collisions=True`` (Z, Carnahan-Starling, Enskog,
             the speeds' histograms), else None
    physics  dict with the physics rows (heat baths, gravity, the piston, two
             kinds, the hole, a temperature): their checks and verdicts, as in
             ``idealgas --json``'s "physics", else None
    report   the 11-line report, exactly as the program writes it
    summary_text  the block ``--summary`` writes after it
    parameters, version, kernel   what made the run
    positions, velocities   numpy arrays (particles x 3), the state at the end
    json     the whole of ``idealgas --json``'s object
    """

    def __init__(self, raw):
        self.series = raw["series"]
        self.blocks = raw["blocks"]
        self.final = raw["final"]
        self.json = raw["json"]
        self.summary = self.json["summary"]
        self.hard_spheres = self.json.get("hard_spheres")
        self.physics = self.json.get("physics")
        self.parameters = self.json["parameters"]
        self.version = self.json["version"]
        self.kernel = self.json["kernel"]
        self.report = raw["report"]
        self.summary_text = raw["summary_text"]
        self.positions = raw["positions"]
        self.velocities = raw["velocities"]

    def __repr__(self):
        p1, p2 = self.final
        return (f"<idealgas.Run seed={self.parameters['seed']} P1={p1:.6g} P2={p2:.6g} "
                f"verdict={self.summary['verdict']!r}>")


def run(*, observer=None, every=1, **parameters):
    """One run; returns a Run.

    observer, if given, is called every ``every`` steps (and after the last)
    with a Snapshot: ``step``, ``wall_pressure``, ``gas_law_pressure``,
    ``kinetic_energy`` of that step, and ``arrays`` (x, y, z, vx, vy, vz as
    read-only numpy views of the gas, valid only during the call). An
    exception it raises stops the run and reaches the caller.
    """
    return Run(_idealgas.run(observer=observer, every=every, **parameters))


def ensemble(runs, **parameters):
    """``runs`` independent runs with seeds S, S+1, ... (``idealgas --runs``).

    Returns a dict: "runs" (numpy arrays of each run's seed, P1, P2, expected
    P1/P2, expected P1 and P1's calibrated relative error), "statistics" (the
    ensemble's means, the paired comparison with kinetic theory and its
    verdict), "text" (what the program prints) and "provenance". Where kinetic
    theory does not describe the runs (heat baths, gravity, the piston, two
    kinds, a hole) its statistics are None and its columns NaN; the text
    has the physics checks.
    """
    return _idealgas.ensemble(runs, **parameters)


def sweep(parameter, start, stop, count, runs=4, **parameters):
    """``idealgas --sweep PARAMETER=START:STOP:COUNT --runs RUNS``.

    Run r of point p has seed S + p x runs + r (``sweep_seed``). Returns a
    dict: "points" (numpy arrays per point: value, gas_law_pressure,
    wall_pressure, its error, expected_wall_pressure, measured_over_expected
    and its paired error; with collisions packing_fraction, z, z_error,
    carnahan_starling), "runs", "law" (the chi-square of measured/expected = 1
    and its p-value; with collisions, of Z against the hard spheres' equation
    of state, as the text's; "theory" names which), "fit" (P1 against N k T / V
    through the origin, or None for a radius sweep and for hard spheres, whose
    Z moves with the density), "text" (what the program prints: for hard
    spheres or the piston, their theory's test) and "provenance". Where kinetic
    theory does not judge the points, its columns are NaN and "law" and "fit"
    are None; so is "law" where the text calls its test "not applicable".
    """
    return _idealgas.sweep(parameter, start, stop, count, runs, **parameters)


def parameters():
    """The parameter table: one dict a row (name, keyword, unit, range, default, help)."""
    return _idealgas.parameters()


sweep_seed = _idealgas.sweep_seed
sweep_values = _idealgas.sweep_values
