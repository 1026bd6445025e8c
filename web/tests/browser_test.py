"""The page in a real headless Chromium, driven by Selenium (Debian's chromium,
chromium-driver and python3-selenium, run by /usr/bin/python3).

    browser_test.py CHECK --site build-web/site --single build-web/idealgas.html
                    --idealgas build/idealgas --golden tests/data/report_seed_1.txt
                    [--artefacts DIR]

CHECK is one of: loads, golden, golden-single-file, bad-value, unknown-sweep, live-edit, drawing, large-n,
phone, downloads, speeds, heating, sweep,
screenshot, all.
Exits 77 (CTest's skip) with a message when the browser stack is missing, or 1
if IDEALGAS_REQUIRE_BROWSER=1 (as in CI)."""

import argparse
import functools
import json
import http.server
import os
import re
import shlex
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

try:
    from selenium.webdriver.common.keys import Keys
except ImportError:  # said in main()
    Keys = None

SKIP = 77


def browser_stack_missing():
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed"
    for program in ("chromium", "chromedriver"):
        if shutil.which(program) is None:
            return f"{program} is not installed (Debian packages chromium, chromium-driver)"
    return None


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def log_message(self, *args):
        pass


class Site:
    """The built page served on a free port of 127.0.0.1 for the test's life."""

    def __init__(self, directory):
        handler = functools.partial(QuietHandler, directory=str(directory))
        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def start_browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--window-size=1500,1500",
                 # WebGL on the CPU: a machine without a GPU still draws the box.
                 "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                 "--allow-file-access-from-files"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root otherwise
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def wait_for(driver, script, timeout=60, what="the page"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = driver.execute_script(script)
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}: {script}")


def js_number(value):
    """A number as JavaScript's String() writes the ones in the table; a choice's name as it is."""
    if isinstance(value, str):
        return value
    return str(int(value)) if float(value).is_integer() else repr(float(value))


def golden_report(path):
    lines = Path(path).read_text().splitlines(keepends=True)
    return "".join(line for line in lines if not line.startswith("#"))


def console_errors(driver):
    return [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def open_page(driver, url):
    driver.get(url)
    wait_for(driver, "return document.body.dataset.ready === 'yes'", what="the worker's module")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


# Distinct colours in a canvas (WebGL or 2D), through a 2D copy of it.
DISTINCT_COLOURS = """
const source = document.querySelector(arguments[0]);
const copy = document.createElement('canvas');
copy.width = source.width; copy.height = source.height;
const ctx = copy.getContext('2d');
ctx.drawImage(source, 0, 0);
const data = ctx.getImageData(0, 0, copy.width, copy.height).data;
const seen = new Set();
for (let i = 0; i < data.length; i += 4 * 7) seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
return seen.size;
"""


def test_loads(driver, args):
    open_page(driver, args.site_url + "index.html?seed=1")
    wait_for(driver, "return document.getElementById('run-standard').disabled === false",
             what="the fields to validate")
    time.sleep(1)
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")
    fields = driver.execute_script(
        "return [...document.querySelectorAll('#fields input, #fields select')]"
        ".map(i => i.name + '=' + i.value)")
    # The controls and their defaults are the rows of --parameters-json.
    table = json.loads(subprocess.run([args.idealgas, "--parameters-json"], capture_output=True,
                                      text=True, check=True).stdout)
    expected = [f"{row['name']}=" + ("1" if row["default"] is None else row["default"]
                                     if isinstance(row["default"], str) else js_number(row["default"]))
                for row in table["parameters"]]
    check(fields == expected, f"fields and defaults: {fields}, --parameters-json: {expected}")


def standard_report(driver, url):
    open_page(driver, url)
    wait_for(driver, "return document.getElementById('report').dataset.seconds",
             what="the standard experiment")
    report = driver.execute_script("return document.getElementById('report').textContent")
    seconds = float(driver.execute_script("return document.getElementById('report').dataset.seconds"))
    return report, seconds


def test_golden(driver, args):
    report, seconds = standard_report(driver, args.site_url + "index.html?seed=1&run=standard")
    check(report == golden_report(args.golden), f"report differs from the golden one:\n{report}")
    summary = driver.execute_script("return document.getElementById('summary').textContent")
    expected = subprocess.run([args.idealgas, "--seed", "1", "--summary"], capture_output=True,
                              text=True, check=True).stdout
    check(report + summary == expected, f"summary differs from --summary:\n{summary}")
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")
    print(f"standard experiment in the worker: {seconds:.3f} s")


def test_golden_single_file(driver, args):
    report, seconds = standard_report(driver, Path(args.single).resolve().as_uri() +
                                      "?seed=1&run=standard")
    check(report == golden_report(args.golden), f"single file: report differs:\n{report}")
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")
    print(f"single file from file://: standard experiment {seconds:.3f} s")


def test_bad_value(driver, args):
    open_page(driver, args.site_url + "index.html?seed=1&radius=6")
    message = wait_for(driver, "return document.getElementById('error-radius').textContent",
                       what="the radius's message")
    cli = subprocess.run([args.idealgas, "--radius", "6"], capture_output=True, text=True)
    check(cli.returncode == 2, f"idealgas --radius 6 exited {cli.returncode}")
    check("idealgas: " + message + "\n" == cli.stderr,
          f"page: {message!r}; command line: {cli.stderr!r}")
    for button in ("run-standard", "play", "run-sweep", "copy-command"):
        check(driver.execute_script(f"return document.getElementById('{button}').disabled"),
              f"{button} is enabled beside a bad value")
    others = driver.execute_script(
        "return [...document.querySelectorAll('.error')].filter(e => e.id !== 'error-radius')"
        ".map(e => e.textContent).join('')")
    check(others == "", f"other fields flagged: {others!r}")
    # Mending the value clears the message and enables Run again.
    field = driver.find_element("id", "field-radius")
    field.clear()
    field.send_keys("0.39")
    wait_for(driver, "return !document.getElementById('run-standard').disabled",
             what="Run to be enabled again")
    check(driver.execute_script("return document.getElementById('error-radius').textContent") == "",
          "the message stayed")
    # The sweep panel refuses what --sweep refuses, in its words: a bad COUNT, and
    # a point that is no experiment (a radius of 6 in a box of 10).
    for sweep, values in (("count", ("speed", "2", "10", "0")), ("point", ("radius", "0", "6", "3"))):
        driver.execute_script(
            "const [p, f, t, c] = arguments[0];"
            "document.getElementById('sweep-parameter').value = p;"
            "document.getElementById('sweep-from').value = f;"
            "document.getElementById('sweep-to').value = t;"
            "document.getElementById('sweep-count').value = c;"
            "document.getElementById('sweep-error').textContent = '';", list(values))
        driver.find_element("id", "run-sweep").click()
        message = wait_for(driver, "return document.getElementById('sweep-error').textContent",
                           what=f"the sweep's message ({sweep})")
        parameter, low, high, count = values
        cli = subprocess.run([args.idealgas, "--seed", "1", "--sweep",
                              f"{parameter}={low}:{high}:{count}", "--runs", "4"],
                             capture_output=True, text=True)
        check(cli.returncode == 2 and "idealgas: " + message + "\n" == cli.stderr,
              f"sweep {sweep}: page {message!r}; command line {cli.stderr!r}")


def test_live_edit(driver, args):
    """A field the running experiment cannot take (the seed, the box) says so
    beside it, naming what the run keeps, and offers to restart with the new
    values, which then hold; collisions the spheres cannot fit are refused in
    the command line's words, and a sweep with them is sent to the command line."""
    open_page(driver, args.site_url + "index.html?seed=1")
    wait_for(driver, "return !document.getElementById('play').disabled", what="Play")
    driver.find_element("id", "play").click()
    for name, value in (("seed", "9"), ("box-z", "50")):
        field = driver.find_element("id", f"field-{name}")
        field.clear()
        field.send_keys(value)
    note = wait_for(driver, "const n = document.getElementById('note-box-z'); return n && n.textContent",
                    what="the note beside box-z")
    check("cannot take this: it keeps 100" in note and "restart with these" in note, f"note: {note!r}")
    seed_note = driver.execute_script("return document.getElementById('note-seed').textContent")
    check("it keeps 1" in seed_note, f"seed's note: {seed_note!r}")
    check(driver.execute_script("return document.getElementById('note-particles') === null"),
          "a note beside a field that did not change")
    driver.find_element("css selector", "#note-seed button").click()
    wait_for(driver, "return !document.querySelector('.note')", what="the notes to go")
    driver.find_element("id", "play").click()
    wait_for(driver, "return /^[1-9][0-9]* of/.test(document.getElementById('live-step').textContent)",
             what="the restarted run")
    wait_for(driver, "return document.getElementById('command').textContent"
             ".startsWith('idealgas --box 10 10 50 --seed 9')", what="the new command")

    open_page(driver, args.site_url + "index.html?seed=1&particles=30000&pair-interaction=hard-spheres")
    message = wait_for(driver, "return document.getElementById('error-pair-interaction').textContent",
                       what="the refusal beside the pair interaction")
    cli = subprocess.run([args.idealgas, "--seed", "1", "--particles", "30000",
                          "--pair-interaction", "hard-spheres"],
                         capture_output=True, text=True)
    check(cli.returncode == 2 and cli.stderr == f"idealgas: {message}\n",
          f"page {message!r}; command line {cli.stderr!r}")
    check(driver.execute_script("return document.getElementById('run-standard').disabled"),
          "Run is enabled beside spheres that do not fit")
    open_page(driver, args.site_url + "index.html?seed=1&collisions=1&sweep=speed&from=2&to=4&count=2"
              "&runs=1&run=sweep")
    message = wait_for(driver, "return document.getElementById('sweep-error').textContent",
                       what="the sweep's refusal")
    check("runs on the command line: idealgas --seed 1 --pair-interaction hard-spheres --sweep "
          "speed=2:4:2" in message,
          f"sweep with collisions: {message!r}")
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")


def test_unknown_sweep(driver, args):
    """A sweep parameter in the address that is none stays in its field, as
    typed, with --sweep's own message beside it; nothing runs and no command
    is offered."""
    for name in ("bogus", "seed", ""):
        open_page(driver, args.site_url + f"index.html?seed=1&sweep={name}&from=1&to=2&count=3&run=sweep")
        wait_for(driver, "return !document.getElementById('run-standard').disabled",
                 what="the fields to validate")
        time.sleep(0.5)
        shown = driver.execute_script("const s = document.getElementById('sweep-parameter');"
                                      "return [s.value, s.classList.contains('bad')]")
        check(shown == [name, True], f"sweep={name!r}: the select shows {shown}")
        message = driver.execute_script("return document.getElementById('sweep-error').textContent")
        cli = subprocess.run([args.idealgas, "--seed", "1", "--sweep", f"{name}=1:2:3", "--runs", "4"],
                             capture_output=True, text=True)
        check(cli.returncode == 2 and cli.stderr == f"idealgas: {message}\n",
              f"sweep={name!r}: page {message!r}; command line {cli.stderr!r}")
        ran = driver.execute_script("return [document.getElementById('sweep-rows').children.length,"
                                    " document.getElementById('sweep-command').textContent]")
        check(ran == [0, ""], f"sweep={name!r}: rows and command {ran}")
    # Choosing a parameter mends it.
    driver.execute_script("const s = document.getElementById('sweep-parameter'); s.value = 'speed';"
                          "s.dispatchEvent(new Event('input'))")
    state = driver.execute_script("return [document.getElementById('sweep-error').textContent,"
                                  " document.getElementById('sweep-parameter').options.length]")
    table = json.loads(subprocess.run([args.idealgas, "--parameters-json"], capture_output=True,
                                      text=True, check=True).stdout)
    sweepable = sum(1 for row in table["parameters"] if row["sweepable"])
    check(state[0] == "" and state[1] == sweepable, f"after choosing speed: {state}")


def test_drawing(driver, args):
    open_page(driver, args.site_url + "index.html?seed=1")
    wait_for(driver, "return !document.getElementById('play').disabled", what="Play")
    driver.execute_script("document.getElementById('steps-per-frame').value = '200'")
    driver.find_element("id", "play").click()
    time.sleep(3)
    fps = driver.execute_script("return document.getElementById('fps').textContent")
    step = driver.execute_script("return document.getElementById('live-step').textContent")
    view_colours = driver.execute_script(DISTINCT_COLOURS, "#view")
    plot_colours = driver.execute_script(DISTINCT_COLOURS, "#plot canvas")
    check(view_colours > 20, f"the 3D view looks blank ({view_colours} colours)")
    # The thermometer's k T is P2's: N k T / V, and the gas keeps it (its
    # theory, the start's), in kelvin through k = 1.38e-23.
    kT, T, gas_law = driver.execute_script(
        "const v = (id) => document.getElementById(id).lastChild.textContent;"
        "return [v('instrument-kT'), v('instrument-T'), document.getElementById('live-gas-law').textContent]")
    kT_value, kT_theory = float(kT.split()[0]), float(kT.split("theory ")[1].rstrip(")"))
    check(abs(kT_value * 100 / 1e4 - float(gas_law)) <= 1e-5 * float(gas_law),
          f"thermometer {kT} against P2 {gas_law}")
    check(abs(kT_value - kT_theory) <= 1e-5 * kT_theory and
          abs(float(T.split()[0]) - kT_value / 1.38e-23) <= 1e-5 * kT_value / 1.38e-23,
          f"thermometer {kT}, {T}")
    check(plot_colours > 3, f"the plot looks blank ({plot_colours} colours)")
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")
    print(f"while playing at 200 steps a frame: {fps}; {step}")
    if args.artefacts:
        driver.execute_script("document.getElementById('run-standard').click()")
        wait_for(driver, "return document.getElementById('report').dataset.seconds",
                 what="the standard experiment")
        path = Path(args.artefacts) / "page.png"
        driver.save_screenshot(str(path))
        print(f"screenshot: {path}")


def test_large_n(driver, args):
    """At the largest N the page keeps drawing (a sample of the particles) and
    answers at once while the worker is deep in a step: Reset with another N
    takes effect in seconds, not after the step."""
    open_page(driver, args.site_url + "index.html?seed=1&particles=100000")
    wait_for(driver, "return !document.getElementById('play').disabled", what="Play")
    driver.find_element("id", "play").click()
    driver.execute_script("window.ticks = 0; (function t() { window.ticks++; requestAnimationFrame(t); })()")
    time.sleep(2)
    ticks = driver.execute_script("return window.ticks")
    check(ticks >= 10, f"the page drew {ticks} frames in 2 s at N = 100000")
    drawn = driver.execute_script("return document.getElementById('drawn').textContent")
    check("of the 100000 particles" in drawn, f"no word of the sample drawn: {drawn!r}")
    field = driver.find_element("id", "field-particles")
    field.clear()
    field.send_keys("100")
    wait_for(driver, "return !document.getElementById('reset').disabled", what="the field to validate")
    driver.find_element("id", "reset").click()
    driver.find_element("id", "play").click()
    wait_for(driver, "return /^[1-9][0-9]* of 10000/.test(document.getElementById('live-step').textContent)"
             " && document.getElementById('drawn').textContent === ''", timeout=15,
             what="the run of 100 after Reset")
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")


def emulate_screen(driver, width, height):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": True})
    driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})


def camera(driver):
    text = driver.execute_script("return document.getElementById('view').dataset.camera || ''")
    distance, angle = (float(v) for v in text.split(","))
    return distance, angle


def touch(driver, kind, points):
    driver.execute_cdp_cmd("Input.dispatchTouchEvent", {
        "type": kind, "touchPoints": [{"x": x, "y": y, "id": i} for i, (x, y) in enumerate(points)]})


def test_phone(driver, args):
    """A phone, upright and turned: nothing wider than the screen once a sweep
    and the standard experiment are shown; one finger on the box turns it, two
    pinched apart bring it nearer; and the keys do both on the focused box."""
    for width, height in ((390, 844), (844, 390)):
        emulate_screen(driver, width, height)
        open_page(driver, args.site_url + "index.html?seed=7&steps=100&sweep=speed&from=2&to=10"
                  "&count=3&runs=2&run=sweep")
        wait_for(driver, "return document.getElementById('sweep-status').dataset.done", timeout=60,
                 what="the sweep")
        driver.execute_script("document.getElementById('run-standard').click()")
        wait_for(driver, "return document.getElementById('report').dataset.seconds",
                 what="the standard experiment")
        widths = driver.execute_script(
            "const d = document.documentElement; return [d.scrollWidth, d.clientWidth]")
        check(widths[0] <= widths[1] == width, f"{width} x {height}: page {widths[0]} px wide")
        wide = driver.execute_script(
            "return [...document.querySelectorAll('body *')].filter(e => {"
            " const r = e.getBoundingClientRect(); const s = e.closest('.table-scroll');"
            " return !s && r.width > 0 && (r.right > innerWidth + 0.5 || r.left < -0.5); })"
            ".map(e => e.id || e.tagName).slice(0, 5)")
        check(not wide, f"{width} x {height}: beyond the screen: {wide}")
    emulate_screen(driver, 390, 844)
    driver.execute_script("document.getElementById('view').scrollIntoView()")
    box = driver.execute_script("const r = document.getElementById('view').getBoundingClientRect();"
                                "return [r.left + r.width / 2, r.top + r.height / 2]")
    x, y = box
    before = camera(driver)
    touch(driver, "touchStart", [(x, y)])
    for k in range(1, 11):
        touch(driver, "touchMove", [(x + 8 * k, y)])
        time.sleep(0.02)
    touch(driver, "touchEnd", [])
    time.sleep(0.5)
    turned = camera(driver)
    check(abs(turned[1] - before[1]) > 0.1, f"one finger did not turn the box: {before} -> {turned}")
    touch(driver, "touchStart", [(x - 20, y), (x + 20, y)])
    for k in range(1, 11):
        touch(driver, "touchMove", [(x - 20 - 8 * k, y), (x + 20 + 8 * k, y)])
        time.sleep(0.02)
    touch(driver, "touchEnd", [])
    time.sleep(0.5)
    pinched = camera(driver)
    check(pinched[0] < 0.9 * turned[0], f"a pinch did not bring the box nearer: {turned} -> {pinched}")
    view = driver.find_element("id", "view")
    view.send_keys(Keys.ARROW_LEFT, Keys.ARROW_LEFT)
    time.sleep(0.3)
    keyed = camera(driver)
    view.send_keys("-", "-")
    time.sleep(0.3)
    farther = camera(driver)
    check(abs(keyed[1] - pinched[1]) > 0.1 and farther[0] > 1.2 * keyed[0],
          f"keys: {pinched} -> arrows {keyed} -> minus {farther}")
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")
    if args.artefacts:
        path = Path(args.artefacts) / "phone.png"
        driver.save_screenshot(str(path))
        print(f"screenshot: {path}")


def allow_downloads(driver, directory):
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": str(directory)})


def downloaded(driver, button, directory, name, timeout=30):
    """Clicks `button` and returns the bytes of the file it downloads."""
    target = Path(directory) / name
    target.unlink(missing_ok=True)
    driver.find_element("id", button).click()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if target.exists() and not list(Path(directory).glob("*.crdownload")):
            return target.read_bytes()
        time.sleep(0.05)
    raise AssertionError(f"{button}: no {name} downloaded in {timeout} s")


PAGE_KERNEL = "wasm_simd128"


def as_made_by(data, kernel, page_version=None, version=None):
    """A file of the page's with the command line's pair kernel in place of the
    browser's, where it says what made it (the JSON's "kernel", the CSVs'
    first line): the one difference the two may have by right. The version's
    `git describe` part too, if given: each build writes the checkout's as it
    was when it was built (the program's may be older than the page's)."""
    data = (data.replace(f'"kernel": "{PAGE_KERNEL}"'.encode(), f'"kernel": "{kernel}"'.encode())
            .replace(f", kernel {PAGE_KERNEL}, ".encode(), f", kernel {kernel}, ".encode()))
    if page_version and version:
        check(page_version.split()[0] == version.split()[0],
              f"the page is version {page_version}, the program {version}")
        data = (data.replace(f'"version": "{page_version}"'.encode(), f'"version": "{version}"'.encode())
                .replace(f"# idealgas {page_version}, ".encode(), f"# idealgas {version}, ".encode()))
    return data


def check_speeds(page, cli, what):
    """The speed histograms byte for byte but for Maxwell-Boltzmann's column:
    its erf and exp are the C library's, which in the browser rounds the last
    bit or two differently."""
    page_lines, cli_lines = page.decode().splitlines(), cli.decode().splitlines()
    check(len(page_lines) == len(cli_lines) and page_lines[:2] == cli_lines[:2],
          f"{what}: speeds: {page_lines[:2]} against {cli_lines[:2]}")  # what made it, the header
    for mine, theirs in zip(page_lines[2:], cli_lines[2:]):
        mine, theirs = mine.split(","), theirs.split(",")
        check(mine[:-1] == theirs[:-1] and
              abs(float(mine[-1]) - float(theirs[-1])) <= 1e-13 * abs(float(theirs[-1])),
              f"{what}: speeds row {mine} against {theirs}")


# Numbers the page computes through the C library's erf, exp, pow, hypot or
# cbrt, which in the browser round the last bit or two differently, and the
# relative difference allowed them: the speeds drawn from Maxwell-Boltzmann
# (with collisions), and the piston's adiabat (a difference of powers).
LOOSE_JSON = {
    ("hard_spheres", "speeds"): 1e-13,
    ("physics", "piston", "kinetic_z_expected"): 1e-13,
    ("physics", "piston", "relative_error"): 1e-9,
    ("physics", "checks", "free_adiabat"): 1e-9,
}


def loose_tolerance(path):
    for prefix, tolerance in LOOSE_JSON.items():
        if tuple(path[:len(prefix)]) == prefix:
            return tolerance
    return None


def check_json(page, cli, what):
    """The JSON value for value, but for how the pair sweep was chosen (the
    browser's kernel, for its own reason) and the numbers of LOOSE_JSON, to
    their tolerance. Without those, byte for byte (the page's JSON is written
    by the same dump)."""
    mine, theirs = (json.loads(text, parse_float=str) for text in (page, cli))
    # How the pair sweep was chosen: the browser's kernel, for its own reason.
    sweep_mine, sweep_theirs = mine.pop("pair_sweep"), theirs.pop("pair_sweep")
    check(sweep_mine.keys() == sweep_theirs.keys() and sweep_mine["threads"] == 1,
          f"{what}: pair_sweep {sweep_mine} against {sweep_theirs}")
    if "hard_spheres" not in mine and "piston" not in mine.get("physics", {}):
        same = page.replace(json.dumps(sweep_mine["why"]).encode(), json.dumps(sweep_theirs["why"]).encode())
        check(same == cli, f"{what}: the JSON differs from --json")

    def close(a, b, path):
        where = "/".join(map(str, path))
        if isinstance(a, dict):
            check(isinstance(b, dict) and a.keys() == b.keys(), f"{what}: {where} keys differ")
            for key in a:
                close(a[key], b[key], [*path, key])
        elif isinstance(a, list):
            check(isinstance(b, list) and len(a) == len(b), f"{what}: {where} lengths differ")
            for i, (x, y) in enumerate(zip(a, b)):
                # A check is named by its "check" key, not its place.
                close(x, y, [*path, x.get("check", i) if isinstance(x, dict) else i])
        elif a != b:
            tolerance = loose_tolerance(path)
            check(tolerance is not None and isinstance(a, str) and isinstance(b, str) and
                  abs(float(a) - float(b)) <= tolerance * max(abs(float(b)), 1e-300),
                  f"{what}: {where}: {a!r} against {b!r}")

    close(mine, theirs, [])


# Physics runs whose motion the page computes as the command line does, bit
# for bit (it needs no log or cosine, whose last bits differ between the two C
# libraries, as heat-bath walls and a Maxwell-Boltzmann start do): gravity,
# the piston, two kinds, the hole.
PHYSICS_RUNS = (
    {"seed": "4", "particles": "200", "blocks": "2", "steps": "150", "gravity": "0.01"},
    {"seed": "4", "particles": "200", "blocks": "2", "steps": "150", "piston-speed": "0.02",
     "piston-end": "95"},
    {"seed": "4", "particles": "200", "blocks": "2", "steps": "150", "second-kind": "50",
     "second-mass": "0.04"},
    {"seed": "4", "particles": "200", "blocks": "2", "steps": "150", "hole-area": "4"},
)


def test_downloads(driver, args):
    """The standard experiment's CSV, JSON and speed histogram, downloaded, are
    byte for byte what the command line writes for the same setup, with and
    without collisions and for physics runs; the report and summary (with its
    Physics block) are its too; the plot downloads as a PNG."""
    work = Path(tempfile.mkdtemp(prefix="idealgas-downloads-"))
    allow_downloads(driver, work)
    try:
        for setup in ({"seed": "3", "blocks": "3", "steps": "200"},
                      {"seed": "5", "particles": "300", "blocks": "2", "steps": "150",
                       "pair-interaction": "hard-spheres"},
                      *PHYSICS_RUNS):
            query = "&".join(f"{k}={v}" for k, v in setup.items())
            report, _ = standard_report(driver, args.site_url + f"index.html?{query}&run=standard")
            summary = driver.execute_script("return document.getElementById('summary').textContent")
            check(("\nPhysics:\n" in summary) == (setup in PHYSICS_RUNS), f"{query}: summary {summary!r}")
            wait_for(driver, "return !document.getElementById('download-csv').disabled",
                     what="the download buttons")
            stem = f"idealgas-seed{setup['seed']}"
            page = {kind: downloaded(driver, button, work, name) for kind, button, name in (
                ("csv", "download-csv", f"{stem}.csv"), ("json", "download-json", f"{stem}.json"),
                ("speeds", "download-speeds", f"{stem}-speeds.csv"))}
            # The command the page shows beside the downloads, run as shown.
            shown = driver.execute_script("return document.getElementById('files-command').textContent")
            command = shlex.split(shown)
            check(command[0] == "idealgas" and f"--seed {setup['seed']}" in shown and
                  ("--pair-interaction" in command) == ("pair-interaction" in setup),
                  f"command shown: {shown!r}")
            cli_dir = work / "cli"
            cli_dir.mkdir(exist_ok=True)
            cli = subprocess.run([str(Path(args.idealgas).resolve()), *command[1:], "--summary"], cwd=cli_dir,
                                 capture_output=True, text=True, check=True)
            check(report + summary == cli.stdout,
                  f"{query}: report and summary differ from the command line's:\n{report}{summary}")
            cli_json = (cli_dir / f"{stem}.json").read_bytes()
            made_by = json.loads(cli_json)
            page_version = json.loads(page["json"])["version"]
            page = {kind: as_made_by(data, made_by["kernel"], page_version, made_by["version"])
                    for kind, data in page.items()}
            csv = (cli_dir / f"{stem}.csv").read_bytes()
            check(page["csv"] == csv, f"{query}: the downloaded CSV differs from --csv "
                  f"({len(page['csv'])} bytes against {len(csv)})")
            check_json(page["json"], cli_json, query)
            check_speeds(page["speeds"], (cli_dir / f"{stem}-speeds.csv").read_bytes(), query)
        picture = downloaded(driver, "download-plot", work, "idealgas-running-P1.png")
        check(picture.startswith(b"\x89PNG\r\n\x1a\n") and len(picture) > 2000,
              f"the plot's PNG: {len(picture)} bytes")
        errors = console_errors(driver)
        check(not errors, f"console errors: {errors}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def test_speeds(driver, args):
    """The live speed histogram against Maxwell-Boltzmann: the start's uniform
    components are far from it; without collisions the speeds keep their
    distribution (the KS distance stays), with collisions they relax to it."""
    distances = {}
    for collisions in ("0", "1"):
        open_page(driver, args.site_url + f"index.html?seed=2&particles=400&collisions={collisions}")
        wait_for(driver, "return !document.getElementById('play').disabled", what="Play")
        start = float(wait_for(driver, "return document.getElementById('speed-ks').dataset.ks",
                               what="the speed histogram"))
        driver.execute_script("document.getElementById('steps-per-frame').value = '20'")
        driver.find_element("id", "play").click()
        wait_for(driver, "return /^([3-9][0-9]{2}|[0-9]{4,}) of/.test("
                 "document.getElementById('live-step').textContent)", timeout=60,
                 what="300 steps")
        time.sleep(0.6)  # a histogram after them
        end = float(driver.execute_script("return document.getElementById('speed-ks').dataset.ks"))
        # The flashes: the walls' hits in the frame's last step, spheres or not.
        hits = int(driver.execute_script("return document.getElementById('live-step').dataset.hits"))
        check(hits > 0, f"collisions={collisions}: no wall hit in the last frame's step")
        distances[collisions] = (start, end)
        check(driver.execute_script(DISTINCT_COLOURS, "#speed-plot canvas") > 3, "speed plot blank")
    (plain_start, plain_end), (hard_start, hard_end) = distances["0"], distances["1"]
    check(plain_start > 0.08 and hard_start > 0.08, f"starts too near Maxwell-Boltzmann: {distances}")
    check(abs(plain_end - plain_start) < 0.02, f"without collisions the speeds moved: {distances}")
    check(hard_end < 0.5 * hard_start, f"with collisions the speeds did not relax: {distances}")
    print(f"KS distance, start -> after 300+ steps: without collisions {plain_start:.3f} -> "
          f"{plain_end:.3f}, with {hard_start:.3f} -> {hard_end:.3f}")


def test_heating(driver, args):
    """Heat-bath walls, all at k T 0.5, take a gas drawn at k T 0.33 to 0.5:
    the thermometer ends within four of its own fluctuations, sqrt(2 / 3N)
    k T for N particles, of the walls' k T, which the page gives as its theory."""
    walls = "&".join(f"wall-temperature-{w}=0.5" for w in
                     ("x-low", "x-high", "y-low", "y-high", "z-low", "z-high"))
    open_page(driver, args.site_url + f"index.html?seed=1&particles=400&{walls}")
    wait_for(driver, "return !document.getElementById('play').disabled", what="Play")
    read = ("const t = document.getElementById('instrument-kT'); "
            "return t ? t.lastChild.textContent : ''")
    driver.find_element("id", "step").click()
    start = wait_for(driver, "const t = document.getElementById('instrument-kT'); "
                     "return t && /^[0-9]/.test(t.lastChild.textContent) && t.lastChild.textContent",
                     what="the thermometer's first reading")
    driver.execute_script("document.getElementById('steps-per-frame').value = '200'")
    driver.find_element("id", "play").click()
    wait_for(driver, "return /^([3-9][0-9]{3}|[0-9]{5,}) of/.test("
             "document.getElementById('live-step').textContent)", timeout=90, what="3000 steps")
    end = driver.execute_script(read)
    kT_start, kT_end = float(start.split()[0]), float(end.split()[0])
    theory = float(driver.execute_script(
        "return document.getElementById('instrument-kT').dataset.theory"))
    spread = theory * (2 / (3 * 400)) ** 0.5
    check(theory == 0.5, f"the thermometer's theory: {end}")
    check(abs(kT_start - theory) > 5 * spread, f"the start is already at the walls' k T: {start}")
    check(abs(kT_end - theory) < 4 * spread, f"k T {kT_end} after 3000 steps, walls 0.5 +- {spread:.3f}")
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")
    print(f"heat baths at k T 0.5: the thermometer {kT_start:g} -> {kT_end:g}")


def thermometer(driver):
    """The thermometer's reading, theory and a reading's spread, as the page has them."""
    data = driver.execute_script(
        "const t = document.getElementById('instrument-kT'); return t ? {...t.dataset} : null")
    return {key: float(data[key]) for key in ("value", "theory", "spread")}


def steps_done(driver):
    return int(driver.execute_script(
        "return document.getElementById('live-step').textContent.split(' ')[0]"))


def set_field(driver, name, value):
    field = driver.find_element("id", f"field-{name}")
    field.clear()
    field.send_keys(value)


def test_live_heating(driver, args):
    """Heat a running gas: the six walls, specular at the start, are set to
    k T 0.5 while the run plays; the fields say nothing of a restart, the
    thermometer's theory becomes the walls' at once, and 3000 steps later its
    reading is within four of a reading's spread, sqrt(2 / 3N) k T, of it.
    Cooling then moves the theory at once, paused; a box edit still waits."""
    walls = ("x-low", "x-high", "y-low", "y-high", "z-low", "z-high")
    # A run that outlasts the test, however late the heating lands.
    open_page(driver, args.site_url + "index.html?seed=1&particles=400&blocks=100")
    wait_for(driver, "return !document.getElementById('play').disabled", what="Play")
    driver.execute_script("document.getElementById('steps-per-frame').value = '100'")
    driver.find_element("id", "play").click()
    wait_for(driver, "return /^([3-9][0-9]{2}|[0-9]{4,}) of/.test("
             "document.getElementById('live-step').textContent)", timeout=60, what="300 steps")
    before = thermometer(driver)
    check(abs(before["value"] - 0.5) > 0.1, f"the gas starts at the walls' k T already: {before}")
    for wall in walls:
        set_field(driver, f"wall-temperature-{wall}", "0.5")
    heated_at = wait_for(driver, "const t = document.getElementById('instrument-kT'); "
                         "return t && t.dataset.theory === '0.5' && "
                         "document.getElementById('live-step').textContent.split(' ')[0]",
                         what="the thermometer's theory to follow the walls")
    check(driver.execute_script("return document.querySelector('.note') === null"),
          "a wall's temperature waits for a restart")
    heated_at = int(heated_at)
    wait_for(driver, f"return Number(document.getElementById('live-step').textContent.split(' ')[0])"
             f" >= {heated_at + 3000}", timeout=120, what="3000 steps after the heating")
    after = thermometer(driver)
    spread = 0.5 * (2 / (3 * 400)) ** 0.5
    check(abs(after["spread"] - spread) < 1e-12, f"the thermometer's spread: {after}")
    check(abs(after["value"] - 0.5) < 4 * spread,
          f"k T {after['value']} 3000 steps after heating the walls to 0.5 +- {spread:.4f}")
    verdict = driver.execute_script("return document.getElementById('live-verdict').textContent")
    check("heat-bath walls" in verdict, f"the live verdict after heating: {verdict!r}")

    driver.find_element("id", "pause").click()
    for wall in walls:
        set_field(driver, f"wall-temperature-{wall}", "0.2")
    wait_for(driver, "return document.getElementById('instrument-kT').dataset.theory === '0.2'",
             what="the thermometer's theory to follow the cooling")
    set_field(driver, "box-z", "50")
    wait_for(driver, "const n = document.getElementById('note-box-z'); return n && n.textContent",
             what="the note beside box-z")
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")
    print(f"walls heated to k T 0.5 at step {heated_at}: the thermometer {before['value']:.4g} -> "
          f"{after['value']:.4g} 3000 steps later (a reading's spread {spread:.4f})")


def instruments(driver):
    """The instrument rows by id: reading, theory, standard error (NaN
    without one), name and text."""
    return driver.execute_script(
        "const rows = {}; for (const t of document.querySelectorAll('#instruments tr')) "
        "rows[t.id.replace('instrument-', '')] = {value: Number(t.dataset.value), "
        "theory: Number(t.dataset.theory), error: Number(t.dataset.error), "
        "name: t.firstChild.textContent, text: t.lastChild.textContent}; return rows")


def play_to(driver, steps, per_frame=100):
    driver.execute_script(f"document.getElementById('steps-per-frame').value = '{per_frame}'")
    driver.find_element("id", "play").click()
    wait_for(driver, f"return Number(document.getElementById('live-step').textContent.split(' ')[0])"
             f" >= {steps}", timeout=120, what=f"{steps} steps")
    driver.find_element("id", "pause").click()
    time.sleep(0.3)  # the last frame's numbers


def test_gauges(driver, args):
    """A pressure gauge per wall where the walls differ, each beside its
    theory with its standard error. Under gravity with a heat-bath floor the
    gas is barometric: the floor bears more than the ceiling by N m g / A, each
    as the barometric formula says; between a hot and a cold wall every wall
    reads N k sqrt(T_h T_c) / (A W). A plain gas has no gauges. The gauges
    read after the relaxation, in blocks; each is judged by its own error
    (within 4 of them), which is small enough to tell a theory 2% off. (An
    ideal gas, charge 0, where the theories are exact; the errors are
    calibrated over seeds in the native LabGauges test.)"""
    open_page(driver, args.site_url + "index.html?seed=1&particles=400")
    wait_for(driver, "return document.getElementById('instrument-kT')", what="the thermometer")
    check(not any(k.startswith("gauge") for k in instruments(driver)), "gauges on a plain gas")
    summary = []
    for name, query, walls in (
            ("gravity", "gravity=0.01&wall-temperature-z-low=0.5",
             ("x-low", "y-high", "z-low", "z-high", "weight")),
            ("hot and cold", "wall-temperature-x-low=1&wall-temperature-x-high=0.25",
             ("x-low", "x-high", "y-low", "z-high"))):
        open_page(driver, args.site_url + f"index.html?seed=1&particles=400&charge=0&blocks=20&{query}")
        play_to(driver, 20000, per_frame=1000)
        gauges = instruments(driver)
        note = driver.execute_script("return document.getElementById('gauge-note').textContent")
        check(re.search(r"read from step [1-9]\d*, [1-9]\d* blocks", note), f"{name}: no relaxation: {note}")
        for wall in walls:
            g = gauges[f"gauge-{wall}"]
            z = (g["value"] - g["theory"]) / g["error"]
            # The weight is a small difference of the floor's and the ceiling's.
            bound = 0.02 if wall == "weight" else 0.005
            check(g["error"] < bound * g["theory"], f"{name}, {wall}: an error too large to judge by: {g}")
            check(abs(z) < 4, f"{name}, {wall}: {z:.2f} standard errors from theory: {g}")
            check(" ± " in g["text"] and "standard errors apart" in g["text"], f"{name}, {wall}: {g['text']}")

            summary.append(f"{name} {wall} {z:+.2f}")
        if name == "gravity":
            floor, ceiling, weight = gauges["gauge-z-low"], gauges["gauge-z-high"], gauges["gauge-weight"]
            check(abs(weight["theory"] - 400 * 0.01 * 0.01 / 100) < 1e-15, f"the weight's theory: {weight}")
            check(floor["theory"] - ceiling["theory"] > 0.99 * weight["theory"], f"floor {floor}, ceiling {ceiling}")
            check(floor["value"] > ceiling["value"], f"the floor reads less than the ceiling: {gauges}")
        else:
            check(abs(gauges["kT"]["theory"] - 0.5) < 1e-15, f"the thermometer's theory: {gauges['kT']}")
            check("gauge-weight" not in gauges, "a weight gauge without gravity")
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")
    print("gauges, standard errors from theory: " + ", ".join(summary))


def live_report_at_end(driver, args, query):
    """Plays `query`'s run to its end; its live report, and the command line's
    output for the command the page shows."""
    open_page(driver, args.site_url + f"index.html?{query}")
    wait_for(driver, "return !document.getElementById('play').disabled", what="Play")
    driver.execute_script("document.getElementById('steps-per-frame').value = '200'")
    driver.find_element("id", "play").click()
    report = wait_for(driver, "return document.getElementById('live-report').textContent", timeout=120,
                      what="the live run's end")
    command = shlex.split(driver.execute_script("return document.getElementById('command').textContent"))
    cli = subprocess.run([args.idealgas, *command[1:]], capture_output=True, text=True, check=True)
    return report, cli.stdout


def test_physics_live(driver, args):
    """The piston, two kinds and the hole, watched: the piston's wall moves
    (the drawn box with it) doing work on the gas, its z energy beside the free
    adiabat's; two kinds get a hue and a speed histogram each; the hole counts
    its exits against n <v> a / 4 (between heat baths) within four of the
    count's spread. Each run's live report at its end, with its Physics block
    and verdicts, is the command line's --summary output for the command the
    page shows (but between heat baths: see there)."""
    piston = "seed=2&particles=300&charge=0&blocks=3&steps=1000&piston-speed=0.01&piston-end=80"
    report, cli = live_report_at_end(driver, args, piston)
    check(report == cli, f"the piston's live report differs from the command line's:\n{report}\n{cli}")
    check("free adiabat" in report, f"no adiabat's verdict: {report}")
    rows = instruments(driver)
    check(rows["piston-extent"]["value"] == 80, f"the piston's wall: {rows['piston-extent']}")
    check(rows["piston-work"]["value"] > 0, f"a piston moving in did no work: {rows['piston-work']}")
    kz = rows["piston-kinetic-z"]
    check(abs(kz["value"] / kz["theory"] - 1) < 0.02, f"K_z against the free adiabat: {kz}")
    edges = driver.execute_script("return document.getElementById('view').dataset.height")
    check(edges == "80", f"the drawn box's height: {edges}")

    kinds = "seed=2&particles=300&blocks=2&steps=1000&second-kind=100&second-mass=0.04&temperature=0.4"
    report, cli = live_report_at_end(driver, args, kinds)
    check(report == cli, f"two kinds' live report differs from the command line's:\n{report}\n{cli}")
    ks = driver.execute_script("return document.getElementById('speed-ks').dataset.kindsKs").split()
    check(len(ks) == 2, f"a histogram per kind: {ks}")
    legend = driver.execute_script("return document.getElementById('legend-colour').textContent")
    check("second orange" in legend, f"the colours' legend: {legend!r}")
    rows = instruments(driver)
    check("kT-first-kind" in rows and "kT-second-kind" in rows, f"a thermometer per kind: {list(rows)}")

    hole = "seed=2&particles=400&charge=0&blocks=3&steps=1000&hole-area=0.5"
    report, cli = live_report_at_end(driver, args, hole)
    check(report == cli, f"the hole's live report differs from the command line's:\n{report}\n{cli}")
    # Heat-bath walls draw through the C library's log and cosine, whose last
    # bits differ in the browser: this run is the page's own, against theory.
    walls = "&".join(f"wall-temperature-{w}=0.4" for w in
                     ("x-low", "x-high", "y-low", "y-high", "z-low", "z-high"))
    live_report_at_end(driver, args, f"{hole}&{walls}")
    exits = driver.execute_script("const t = document.getElementById('instrument-hole-exits'); "
                                  "return {...t.dataset}")
    value, theory, spread = (float(exits[key]) for key in ("value", "theory", "spread"))
    check(value > 20 and abs(value - theory) < 4 * spread, f"the hole's exits: {exits}")
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")
    print(f"piston K_z {kz['value']:.5g} against the free adiabat's {kz['theory']:.5g}; "
          f"hole exits {value:g} against {theory:.4g} +- {spread:.3g}")


def step_now(driver):
    return int(driver.execute_script(
        "return document.getElementById('live-step').textContent.split(' ')[0]") or 0)


def play_for(driver, steps):
    start = step_now(driver)
    driver.find_element("id", "play").click()
    wait_for(driver, f"return Number(document.getElementById('live-step').textContent.split(' ')[0])"
             f" >= {start + steps}", timeout=120, what=f"{steps} more steps")
    driver.find_element("id", "pause").click()
    time.sleep(0.3)


def test_tools(driver, args):
    """The stopwatch counts each wall's hits against free flight's, a step's
    sum |v_a| / (2 W_a) summed over its steps; dragging the piston's handle moves the wall there,
    doing work, its z energy beside the free adiabat's; holding the pressure
    moves the piston to where the gas gives the target; holding the
    temperature makes every wall a bath at it. None of these is a restart."""
    open_page(driver, args.site_url + "index.html?seed=3&particles=300&charge=0&blocks=100")
    wait_for(driver, "return !document.getElementById('play').disabled", what="Play")
    driver.execute_script("document.getElementById('steps-per-frame').value = '50'")
    play_for(driver, 100)
    driver.find_element("id", "stopwatch").click()
    play_for(driver, 500)
    driver.find_element("id", "stopwatch").click()
    counters = driver.execute_script("return {...document.querySelector('#counters tbody').dataset}")
    elapsed = int(counters["elapsed"])
    hits = [int(h) for h in counters["hits"].split()]
    expected = [float(r) for r in counters["expected"].split()]
    check(elapsed >= 500, f"the stopwatch: {counters}")
    # The step turns a particle at most once an axis: a few of the fastest
    # (|v_x| above the free width a step) meet fewer walls than free flight.
    for wall, (h, e) in enumerate(zip(hits, expected)):
        check(abs(h / e - 1) < 0.03, f"wall {wall}: {h} hits in {elapsed} steps, free flight {e}")
    play_for(driver, 100)
    frozen = driver.execute_script("return document.querySelector('#counters tbody').dataset.elapsed")
    check(int(frozen) == elapsed, f"the stopped stopwatch ran on: {frozen} after {elapsed}")

    rows = drag_piston_and_play(driver, 80, 600)
    check(rows["piston-work"]["value"] > 0, f"the piston's work: {rows['piston-work']}")
    kz = rows["piston-kinetic-z"]
    check(abs(kz["value"] / kz["theory"] - 1) < 0.02, f"K_z against the free adiabat: {kz}")
    check(driver.execute_script("return document.querySelector('.note') === null"),
          "the piston's fields wait for a restart")

    target = 1.3 * rows["piston-kinetic-z"]["value"] * 2 / (100 * 79.22)  # some 30% above now
    driver.execute_script(f"document.getElementById('hold-value').value = '{target}'; "
                          "const h = document.getElementById('hold'); h.value = 'pressure'; "
                          "h.dispatchEvent(new Event('change'))")
    play_for(driver, 3000)
    rows = instruments(driver)
    extent = rows["hold-extent"]
    check(abs(extent["value"] / extent["theory"] - 1) < 0.05 and extent["value"] < 79,
          f"holding the pressure at {target}: {extent}")

    driver.execute_script("document.getElementById('hold-value').value = '0.5'; "
                          "const h = document.getElementById('hold'); h.value = 'temperature'; "
                          "h.dispatchEvent(new Event('change'))")
    wait_for(driver, "const t = document.getElementById('instrument-kT'); "
             "return t && t.dataset.theory === '0.5'", what="the thermometer's theory to follow")
    walls = driver.execute_script("return [...document.querySelectorAll('[id^=field-wall-temperature]')]"
                                  ".map((f) => f.value)")
    check(walls == ["0.5"] * 6, f"the walls' fields: {walls}")
    check(driver.execute_script("return document.querySelector('.note') === null"),
          "holding the temperature waits for a restart")
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")
    print(f"stopwatch: {elapsed} steps, hits / free flight's "
          + " ".join(f"{h / e:.4f}" for h, e in zip(hits, expected))
          + f"; held pressure: the piston at {extent['value']:.4g}, the gas's {extent['theory']:.4g}")


def open_ready(driver, args, query):
    """Opens the page at `query` and waits until its run can play."""
    open_page(driver, args.site_url + f"index.html?{query}")
    wait_for(driver, "return !document.getElementById('play').disabled", what="Play")


def open_after_one_step(driver, args, query):
    """The page opened at `query` and stepped once, so that what a test adds
    next meets the same gas in every run."""
    open_ready(driver, args, query)
    driver.find_element("id", "step").click()
    wait_for(driver, "return document.getElementById('live-step').textContent.startsWith('1 of')",
             what="one step")



def drag_piston_and_play(driver, extent, milliseconds):
    """Drags the piston to `extent`, plays on, and returns the instruments once
    the piston stands where it was dragged."""
    driver.execute_script(f"const d = document.getElementById('piston-drag'); d.value = '{extent}'; "
                          "d.dispatchEvent(new Event('input'))")
    wait_for(driver, "return document.getElementById('instrument-piston-extent')", what="the piston")
    play_for(driver, milliseconds)
    rows = instruments(driver)
    check(rows["piston-extent"]["value"] == extent, f"the dragged piston: {rows['piston-extent']}")
    return rows


def pump_in(driver, count, kind, kT):
    driver.execute_script(f"document.getElementById('pump-count').value = '{count}'; "
                          f"document.getElementById('pump-kind').value = '{kind}'; "
                          f"document.getElementById('pump-kT').value = '{kT}'")
    driver.find_element("id", "pump").click()


def test_pump(driver, args):
    """The pump adds particles to a running gas (after its first step): N rises by the count at once,
    the thermometer's theory becomes the mixture's by energy conservation,
    (N kT_before + n kT_pumped) / (N + n), and P1 over the steps since follows
    kinetic theory for the gas then (N k T / V on the free widths) within its
    calibrated error, with its verdict (an ideal gas, charge 0; the errors are
    validated over seeds in the native LabLive test). The second kind can be
    pumped too. Hard spheres take the pump where they find room, P1 since
    against their equation of state at the new density, and refuse it, saying
    why, where they do not."""
    # Pumped after one step, so that what it adds and the mixture it makes
    # are the same in every run of the test.
    open_after_one_step(driver, args, "seed=1&particles=100&charge=0&blocks=100")
    before = thermometer(driver)
    pump_in(driver, 100, 0, 0.15)
    wait_for(driver, "return document.getElementById('instrument-pump-inside')", what="the pump's rows")
    rows = instruments(driver)
    check(rows["pump-inside"]["value"] == 200 and rows["pump-inside"]["theory"] == 200,
          f"particles after the pump: {rows['pump-inside']}")
    mixture = (100 * before["value"] + 100 * 0.15) / 200
    check(abs(rows["kT"]["theory"] / mixture - 1) < 1e-3, f"the mixture's k T: {rows['kT']}, {mixture}")
    law = rows["pump-law"]  # P = N k T / V at once, at the mixture's k T
    check(abs(law["theory"] / (200 * mixture / (10 * 10 * 100)) - 1) < 1e-3, f"N k T / V: {law}")
    check(driver.execute_script("return document.querySelector('.note') === null"),
          "the pump asks for a restart")
    play_for(driver, 5000)
    rows = instruments(driver)
    kT = rows["pump-kT"]
    spread = 0.15 * (2 * 100 / 3) ** 0.5 / 200
    check(abs(kT["value"] - kT["theory"]) < 4 * spread and "agrees" in kT["text"],
          f"the mixture's k T against energy conservation: {kT}")
    p = rows["pump-pressure"]
    z = (p["value"] - p["theory"]) / p["error"]
    check(p["error"] < 1e-3 * p["theory"], f"an error too large to judge by: {p}")
    check(abs(z) < 4 and p["text"].endswith(": agrees"), f"P1 since the pump, {z:.2f} errors off: {p}")
    # N doubled and k T fell to the mixture's: the pressure follows N k T / V.
    nkT_over_V = 200 * kT["value"] / (10 * 10 * 100)
    check(abs(rows["pump-gas-law"]["value"] / nkT_over_V - 1) < 1e-3, f"P2 since: {rows['pump-gas-law']}")
    # P1 is N k T / V times the walls' geometry: centres meet a wall of
    # extent L across the free width L - 2R (isotropic to within the sample).
    geometry = sum(L / (L - 2 * 0.39) for L in (10, 10, 100)) / 3
    check(abs(p["value"] / nkT_over_V / geometry - 1) < 0.02,
          f"P1 {p['value']} against N k T / V {nkT_over_V} on the free widths ({geometry:.4f})")
    verdict = driver.execute_script("return document.getElementById('live-verdict').textContent")
    check("changed during the run" in verdict, f"the run's own verdict after a pump: {verdict!r}")

    pump_in(driver, 20, 1, "")  # the second kind, at the gas's own k T
    wait_for(driver, "return document.getElementById('instrument-kT-second-kind')", what="a second kind")
    check(instruments(driver)["pump-inside"]["value"] == 220, "the second kind's pump")

    # Hard spheres: the new ones find room among the others; P1 since follows
    # the hard spheres' equation of state at the new density (no verdict).
    open_after_one_step(driver, args, "seed=1&pair-interaction=hard-spheres&charge=0&blocks=100")
    spheres_before = thermometer(driver)
    pump_in(driver, 100, 0, 0.5)
    wait_for(driver, "return document.getElementById('instrument-pump-inside')", what="the spheres' pump")
    check(instruments(driver)["pump-inside"]["value"] == 200, "hard spheres after the pump")
    play_for(driver, 3000)
    rows = instruments(driver)
    spheres_mixture = (100 * spheres_before["value"] + 100 * 0.5) / 200
    sphere_kT = rows["pump-kT"]
    check(abs(sphere_kT["theory"] / spheres_mixture - 1) < 1e-3 and "agrees" in sphere_kT["text"],
          f"the spheres' mixture: {sphere_kT}, {spheres_mixture}")
    sphere_p = rows["pump-pressure"]
    check(abs(sphere_p["value"] / sphere_p["theory"] - 1) < 0.03 and "agree" not in sphere_p["text"],
          f"the spheres' P1 since the pump against their equation of state: {sphere_p}")
    driver.find_element("id", "step").click()
    pump_in(driver, 10**6 - 200, 0, 0.5)
    refusal = wait_for(driver, "return document.getElementById('pump-error').textContent", what="the refusal")
    check("too dense" in refusal, f"hard spheres with no room: {refusal!r}")
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")
    print(f"pump: 100 particles at k T 0.15 into 100 at {before['value']:.4g}: the mixture at "
          f"{kT['value']:.5g} (theory {kT['theory']:.5g} +- {spread:.2g}); P1 over {5000}+ steps since "
          f"{p['value']:.6g} against {p['theory']:.6g} +- {p['error']:.2g} ({z:+.2f}); hard spheres' P1 "
          f"{sphere_p['value']:.6g} against their equation of state's {sphere_p['theory']:.6g}")


def test_spheres_live(driver, args):
    """Hard spheres take heating and the piston while they run: walls set to
    k T 0.8 take the thermometer there within four of a reading's spread; the
    dragged piston moves the wall, the work it books is the gain of the
    spheres' kinetic energy, and that energy follows the hard spheres' adiabat."""
    query = "seed=1&pair-interaction=hard-spheres&charge=0&blocks=100"
    open_ready(driver, args, query)
    play_to(driver, 300, per_frame=100)
    before = thermometer(driver)
    for wall in ("x-low", "x-high", "y-low", "y-high", "z-low", "z-high"):
        set_field(driver, f"wall-temperature-{wall}", "0.8")
    wait_for(driver, "return document.getElementById('instrument-kT').dataset.theory === '0.8'",
             what="the thermometer's theory to follow the walls")
    check(driver.execute_script("return document.querySelector('.note') === null"),
          "heating hard spheres waits for a restart")
    play_for(driver, 3000)
    after = thermometer(driver)
    spread = 0.8 * (2 / (3 * 100)) ** 0.5
    check(abs(after["value"] - 0.8) < 4 * spread, f"hard spheres heated to 0.8: {after}")

    open_ready(driver, args, query)
    play_to(driver, 100, per_frame=50)
    rows = drag_piston_and_play(driver, 80, 600)
    gained = rows["piston-kinetic"]["value"] - rows["piston-kinetic-start"]["value"]
    work = rows["piston-work"]["value"]
    check(work > 0 and abs(work - gained) < 1e-9 * rows["piston-kinetic"]["value"],
          f"the piston's work {work} against the energy gained {gained}")
    k = rows["piston-kinetic"]
    check(abs(k["value"] / k["theory"] - 1) < 0.02, f"K against the hard spheres' adiabat: {k}")
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")
    print(f"hard spheres: heated to 0.8, the thermometer {before['value']:.4g} -> {after['value']:.4g} "
          f"(spread {spread:.3g}); the piston to 80 did work {work:.6g} = the energy gained "
          f"{gained:.6g}; K {k['value']:.6g} against the adiabat's {k['theory']:.6g}")


def sweep_first_csv_row(args, fields):
    command = [args.idealgas, "--seed", fields["seed"], "--blocks", fields["blocks"], "--steps",
               fields["steps"], "--sweep", f"{fields['sweep']}={fields['from']}:{fields['to']}:"
               f"{fields['count']}", "--runs", fields["runs"]]
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    rows = [line for line in out.splitlines() if not line.startswith("#")]  # what made it
    return [float(x) for x in rows[1].split(",")]


def test_sweep(driver, args):
    fields = {"seed": "3", "blocks": "2", "steps": "200", "sweep": "speed", "from": "4",
              "to": "10", "count": "3", "runs": "3"}
    query = "&".join(f"{k}={v}" for k, v in fields.items())
    open_page(driver, args.site_url + f"index.html?{query}&run=sweep")
    wait_for(driver, "return document.getElementById('sweep-status').dataset.done", timeout=120,
             what="the sweep")
    rows = driver.execute_script(
        "return [...document.querySelectorAll('#sweep-rows tr')].map(r => r.dataset.values)")
    check(len(rows) == 3, f"{len(rows)} sweep rows")
    page = [float(x) for x in rows[0].split(",")]
    cli = sweep_first_csv_row(args, fields)
    check(page == cli, f"first point: page {page}, --sweep {cli}")  # every column, bit for bit
    check(driver.execute_script(DISTINCT_COLOURS, "#sweep-plot canvas") > 3, "sweep plot blank")
    # The table downloaded is --sweep's CSV, byte for byte.
    work = Path(tempfile.mkdtemp(prefix="idealgas-sweep-"))
    try:
        allow_downloads(driver, work)
        table = downloaded(driver, "download-sweep", work, "idealgas-sweep.csv")
        command = [args.idealgas, "--seed", fields["seed"], "--blocks", fields["blocks"], "--steps",
                   fields["steps"], "--sweep", f"{fields['sweep']}={fields['from']}:{fields['to']}:"
                   f"{fields['count']}", "--runs", fields["runs"]]
        cli = subprocess.run(command, capture_output=True, check=True).stdout
        kernel = cli.split(b", kernel ")[1].split(b",")[0].decode()
        version = cli.split(b"# idealgas ")[1].split(b", kernel ")[0].decode()
        page_version = table.split(b"# idealgas ")[1].split(b", kernel ")[0].decode()
        table = as_made_by(table, kernel, page_version, version)
        check(table == cli, f"the sweep's table differs from --sweep's CSV:\n{table!r}\n{cli!r}")
        picture = downloaded(driver, "download-sweep-plot", work, "idealgas-sweep.png")
        check(picture.startswith(b"\x89PNG"), "the sweep's plot is no PNG")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")


def test_screenshot(driver, args):
    """The whole page at work, saved as a test artefact (and for the README):
    the standard experiment's report, a sweep, and the live run mid-way."""
    query = "seed=7&sweep=speed&from=2&to=10&count=5&runs=4"
    driver.set_window_size(1500, 1720)
    open_page(driver, args.site_url + f"index.html?{query}&run=standard")
    wait_for(driver, "return document.getElementById('report').dataset.seconds",
             what="the standard experiment")
    driver.find_element("id", "run-sweep").click()
    wait_for(driver, "return document.getElementById('sweep-status').dataset.done", timeout=120,
             what="the sweep")
    driver.execute_script("document.getElementById('steps-per-frame').value = '20'")
    driver.find_element("id", "play").click()
    wait_for(driver, "return /^[3-9][0-9]{3} of/.test(document.getElementById('live-step')"
             ".textContent)", timeout=60, what="the live run to pass step 3000")
    path = Path(args.artefacts or tempfile.gettempdir()) / "screenshot.png"
    driver.save_screenshot(str(path))
    errors = console_errors(driver)
    check(not errors, f"console errors: {errors}")
    print(f"screenshot: {path}")


CHECKS = {"loads": test_loads, "golden": test_golden, "golden-single-file": test_golden_single_file,
          "bad-value": test_bad_value, "unknown-sweep": test_unknown_sweep, "live-edit": test_live_edit, "drawing": test_drawing, "large-n": test_large_n, "phone": test_phone,
          "downloads": test_downloads, "speeds": test_speeds, "heating": test_heating,
          "live-heating": test_live_heating, "gauges": test_gauges,
          "physics-live": test_physics_live, "tools": test_tools, "pump": test_pump,
          "spheres-live": test_spheres_live, "sweep": test_sweep, "screenshot": test_screenshot}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=[*CHECKS, "all"])
    parser.add_argument("--site", required=True)
    parser.add_argument("--single", required=True)
    parser.add_argument("--idealgas", required=True)
    parser.add_argument("--golden", required=True)
    parser.add_argument("--artefacts")
    args = parser.parse_args()
    missing = browser_stack_missing()
    if missing:
        print(f"skipped: {missing}; install the browser stack to run the page's tests")
        return 1 if os.environ.get("IDEALGAS_REQUIRE_BROWSER") == "1" else SKIP
    if not (Path(args.site) / "index.html").exists():
        print(f"no page at {args.site}: run scripts/web.sh build", file=sys.stderr)
        return 1
    if args.artefacts:
        Path(args.artefacts).mkdir(parents=True, exist_ok=True)
    site = Site(args.site)
    args.site_url = site.url
    profile = tempfile.mkdtemp(prefix="idealgas-chromium-")
    driver = start_browser(profile)
    try:
        for name, test in CHECKS.items():
            if args.check in (name, "all"):
                test(driver, args)
                print(f"{name}: ok")
    except AssertionError as e:
        print(f"{args.check}: {e}", file=sys.stderr)
        return 1
    except Exception as e:  # the browser gave up on the page (a frozen tab, say)
        print(f"{args.check}: {type(e).__name__}: {str(e).splitlines()[0] if str(e) else ''}",
              file=sys.stderr)
        return 1
    finally:
        driver.quit()
        site.close()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
