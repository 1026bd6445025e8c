"""Frame rates of the page in headless Chromium (WebGL on the CPU through
SwiftShader, so a real GPU only does better): for each N the page plays a run
and this counts the page's animation frames and the worker's physics frames
over a few seconds. A measurement, printed as a table; nothing is asserted.

    web_frames.py --site build-web/site [--particles 100,1000,10000,100000]
                  [--seconds 5] [--steps-per-frame 1] [--size 1500x1000]
"""
import argparse
import sys
import tempfile
import shutil
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "web" / "tests"))
import browser_test  # noqa: E402  (its served site and headless browser)

# Counts the page's animation frames (every requestAnimationFrame callback of
# the page runs in the same frame as this one) and the worker's frames.
COUNTERS = """
window.benchFrames = 0;
(function tick() { window.benchFrames += 1; requestAnimationFrame(tick); })();
"""
READ = ("return [window.benchFrames, Number(document.getElementById('live-step').dataset.frames"
        " || 0), performance.now()]")


def measure(driver, url, particles, steps_per_frame, seconds):
    browser_test.open_page(driver, f"{url}index.html?seed=1&particles={particles}")
    browser_test.wait_for(driver, "return !document.getElementById('play').disabled", what="Play")
    driver.execute_script(
        f"document.getElementById('steps-per-frame').value = '{steps_per_frame}'")
    driver.execute_script(COUNTERS)
    driver.find_element("id", "play").click()
    time.sleep(1.5)  # past the first frames and the shaders' compilation
    frames0, physics0, t0 = driver.execute_script(READ)
    time.sleep(seconds)
    frames1, physics1, t1 = driver.execute_script(READ)
    elapsed = (t1 - t0) / 1000
    drawn = driver.execute_script("const e = document.getElementById('drawn'); return e ? e.textContent : ''")
    return (frames1 - frames0) / elapsed, (physics1 - physics0) / elapsed, drawn


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--particles", default="100,1000,10000,100000")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--steps-per-frame", default="1")
    parser.add_argument("--size", default="1500x1000")
    args = parser.parse_args()
    missing = browser_test.browser_stack_missing()
    if missing:
        sys.exit(f"web_frames.py: {missing}")
    site = browser_test.Site(args.site)
    profile = tempfile.mkdtemp(prefix="idealgas-frames-")
    driver = browser_test.start_browser(profile)
    try:
        width, height = (int(v) for v in args.size.split("x"))
        driver.set_window_size(width, height)
        print(f"window {args.size}, {args.steps_per_frame} steps per frame asked, "
              f"{args.seconds:g} s each")
        print(f"{'N':>8} {'page frames/s':>14} {'physics frames/s':>17}  drawn")
        for n in (int(v) for v in args.particles.split(",")):
            page, physics, drawn = measure(driver, site.url, n, args.steps_per_frame, args.seconds)
            print(f"{n:>8} {page:>14.1f} {physics:>17.1f}  {drawn}", flush=True)
    finally:
        driver.quit()
        site.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
