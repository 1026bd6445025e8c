"""The page in a real headless Chromium, driven by Selenium (Debian's chromium,
chromium-driver and python3-selenium, run by /usr/bin/python3).

    browser_test.py CHECK --site build-web/site --single build-web/idealgas.html
                    --idealgas build/idealgas --golden tests/data/report_seed_1.txt
                    [--artefacts DIR]

CHECK is one of: loads, golden, golden-single-file, bad-value, drawing, sweep,
screenshot, all.
Exits 77 (CTest's skip) with a message when the browser stack is missing, or 1
if IDEALGAS_REQUIRE_BROWSER=1 (as in CI)."""

import argparse
import functools
import json
import http.server
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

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
    """A number as JavaScript's String() writes the ones in the table."""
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
        "return [...document.querySelectorAll('#fields input')].map(i => i.name + '=' + i.value)")
    # The controls and their defaults are the rows of --parameters-json.
    table = json.loads(subprocess.run([args.idealgas, "--parameters-json"], capture_output=True,
                                      text=True, check=True).stdout)
    expected = [f"{row['name']}=" + ("1" if row["default"] is None else js_number(row["default"]))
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
          "bad-value": test_bad_value, "drawing": test_drawing, "sweep": test_sweep, "screenshot": test_screenshot}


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
    finally:
        driver.quit()
        site.close()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
