"""Headless Chromium from Debian, driven through chromedriver, for the browser
test and the benchmark."""

import os

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = os.environ.get("TVBASE_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("TVBASE_CHROMEDRIVER", "/usr/bin/chromedriver")


def axe_source():
    d = os.environ.get("TVBASE_AXE_DIR") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "tvbase", "axe")
    path = os.path.join(d, "node_modules", "axe-core", "axe.min.js")
    if not os.path.isfile(path):
        raise SystemExit("axe-core is not installed at %s: run scripts/setup.sh" % path)
    with open(path) as f:
        return f.read()


def start(profile_dir):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", "--window-size=1280,900",
                 "--user-data-dir=" + profile_dir):
        options.add_argument(flag)
    # Chromium's sandbox cannot start as root; anyone else keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


# The page re-renders its lists as data arrives and as they scroll, so element
# handles read one by one can go stale between two reads. These read the texts
# in one script, at one moment of the page.
def texts(driver, selector):
    """The rendered text of every element that matches the selector."""
    return driver.execute_script(
        "return Array.from(document.querySelectorAll(arguments[0]), e => e.innerText);",
        selector)


def rows(driver, row_selector, cell_selector):
    """For each row that matches, the rendered texts of its cells."""
    return driver.execute_script(
        "return Array.from(document.querySelectorAll(arguments[0]), r =>"
        " Array.from(r.querySelectorAll(arguments[1]), c => c.innerText));",
        row_selector, cell_selector)


def count(driver, selector):
    """How many elements match the selector."""
    return driver.execute_script(
        "return document.querySelectorAll(arguments[0]).length;", selector)
