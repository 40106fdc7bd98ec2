"""The console in headless Chromium with 32767 host definition names: the time
from pressing "Sign on" to the rendered host definitions page, and from a filter
keystroke to the laid-out list. Prints both beside the time the same browser
takes to fetch the names alone (the API call, no page work), as a baseline.

    python3 bench/web_bench.py BUILD_DIR        (Debian's python3, after setup)
"""

import json
import os
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import browser  # noqa: E402
import harness  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

NAMES = 32767
RUNS = 5


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "native")
    with open(os.path.join(ROOT, "tools", "server", "sample-config.json")) as f:
        config = json.load(f)
    places = ["tokyo", "osaka", "newyork", "frankfurt", "singapore", "london"]
    config["hostDefinitions"] = ["DEFAULT"] + [
        "def-%05d-%s" % (i, places[i % len(places)]) for i in range(1, NAMES)]
    work = tempfile.TemporaryDirectory()
    config_path = os.path.join(work.name, "config.json")
    with open(config_path, "w") as f:
        json.dump(config, f)
    server = harness.ReferenceServer(os.path.join(build, "tools", "server", "tvbase-server"),
                                     config_path)
    console = harness.Console(os.path.join(build, "tools", "web", "tvbase-web"), server.port,
                              "--user", "alice")
    driver = browser.start(os.path.join(work.name, "profile"))
    wait = WebDriverWait(driver, 60)
    sign_on, fetch_only, keystroke = [], [], []
    try:
        for _ in range(RUNS):
            driver.delete_all_cookies()
            driver.get(console.url + "#definitions")
            wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
            driver.find_element(By.ID, "password").send_keys("demo-alice-1")
            driver.execute_script("performance.clearMarks(); window.benchStart = performance.now();"
                                  "document.getElementById('signon').click();")
            wait.until(lambda d: d.execute_script(
                "return performance.getEntriesByName('tvbase-definitions-rendered').length"))
            sign_on.append(driver.execute_script(
                "return performance.getEntriesByName('tvbase-definitions-rendered')[0].startTime"
                " - window.benchStart;"))
            count = driver.find_element(By.ID, "definition-count").text
            assert count == "%d names" % NAMES, count
            fetch_only.append(driver.execute_async_script(
                "const done = arguments[arguments.length - 1]; const t = performance.now();"
                "fetch('/api/host-definitions').then(r => r.json()).then("
                "d => done(performance.now() - t));"))
            # One keystroke at a time, each narrowing the list further, then back.
            for text in ("4", "41", "412", "41", "4", ""):
                keystroke.append(driver.execute_script(
                    "const f = document.getElementById('definition-filter');"
                    "const t = performance.now(); f.value = arguments[0];"
                    "f.dispatchEvent(new Event('input'));"
                    "document.getElementById('definition-rows').getBoundingClientRect();"
                    "return performance.now() - t;", text))
            driver.execute_script("document.getElementById('logout').click();")
            wait.until(lambda d: not d.find_element(By.ID, "page-signon").get_attribute("hidden"))
    finally:
        driver.quit()
        console.stop()
        server.stop()
        work.cleanup()
    s, b, k = statistics.median(sign_on), statistics.median(fetch_only), statistics.median(keystroke)
    print("web: sign-on to rendered host definitions (%d names): %.0f ms "
          "(fetching the names alone %.0f ms, ratio %.2f); median of %d" % (NAMES, s, b, s / b, RUNS))
    print("web: filter keystroke on %d names: %.1f ms (median of %d, max %.1f ms)" %
          (NAMES, k, len(keystroke), max(keystroke)))


if __name__ == "__main__":
    main()
