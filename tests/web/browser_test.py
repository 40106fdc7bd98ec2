"""The console in headless Chromium against the reference server: every page,
both lists against the sample configuration, the filters, multi-host start,
failures in words, log-out, accessibility (axe-core) and a sign-on from the
keyboard alone. A screenshot of each page goes to the folder in argv[1]."""

import http.client
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import browser  # noqa: E402
import harness  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

SHOTS = sys.argv[1] if len(sys.argv) > 1 else "."
checks = {"passed": 0}


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    checks["passed"] += 1


def main():
    config = harness.expected_lists(os.environ["TVBASE_SAMPLE_CONFIG"])
    server = harness.ReferenceServer(os.environ["TVBASE_SERVER"], os.environ["TVBASE_SAMPLE_CONFIG"])
    console = harness.Console(os.environ["TVBASE_WEB"], server.port, "--user", "alice")
    profile = tempfile.TemporaryDirectory()
    driver = browser.start(profile.name)
    axe = browser.axe_source()
    os.makedirs(SHOTS, exist_ok=True)
    wait = WebDriverWait(driver, 15)
    by_id = lambda i: driver.find_element(By.ID, i)  # noqa: E731

    def accessible(page):
        driver.execute_script(axe)
        violations = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map("
            "v => ({id: v.id, impact: v.impact, nodes: v.nodes.length}))));")
        bad = [v for v in violations if v["impact"] in ("serious", "critical")]
        check(not bad, "%s: axe finds %s" % (page, bad))

    def shot(name):
        driver.save_screenshot(os.path.join(SHOTS, "web-%s.png" % name))

    def message():
        wait.until(lambda d: not by_id("message").get_attribute("hidden"))
        return by_id("message").text

    def keys(*sequence):
        ActionChains(driver).send_keys(*sequence).perform()

    try:
        driver.get(console.url)
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
        labels = [l.text for l in driver.find_elements(By.CSS_SELECTOR, "#signon-form label")]
        check(labels == ["Host", "Port", "User", "Password"], "labels %s" % labels)
        check(by_id("signon").text == "Sign on", "the button says Sign on")
        check(by_id("host").get_attribute("value") == "127.0.0.1", "host from --server")
        check(by_id("port").get_attribute("value") == str(server.port), "port from --server")
        check(by_id("user").get_attribute("value") == "alice", "user from --user")
        shot("signon")
        accessible("sign-on")

        # From the keyboard alone: the focus starts in the first empty field, the
        # password; Shift+Tab walks back to Host, Tab forward again, Enter signs on.
        active = lambda: driver.switch_to.active_element.get_attribute("id")  # noqa: E731
        check(active() == "password", "focus starts on the password, not %s" % active())
        ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.TAB, Keys.TAB, Keys.TAB) \
            .key_up(Keys.SHIFT).perform()
        check(active() == "host", "Shift+Tab reaches Host, not %s" % active())
        keys(Keys.TAB, Keys.TAB, Keys.TAB)
        check(active() == "password", "Tab comes back to Password")
        keys("wrong-password", Keys.ENTER)
        text = message()
        check("Sign-on failed: result code 30" in text, "wrong password in words: %s" % text)
        shot("signon-refused")
        check(active() == "password", "the focus is back on the password")
        keys("demo-alice-1", Keys.ENTER)
        wait.until(lambda d: not by_id("page-overview").get_attribute("hidden"))

        # Overview.
        wait.until(lambda d: "Info number" in by_id("web-values").text)
        server_text = by_id("server-values").text
        for value in ("127.0.0.1", str(config["signOnLevel"]), "alice", "Operations"):
            check(value in server_text, "overview shows %s" % value)
        env_text = by_id("environment-values").text
        check(", ".join(str(v) for v in config["environment"]["values"]) in env_text,
              "environment values")
        check(str(config["webServerInfo"]["infoNumber"]) in by_id("web-values").text,
              "web server information")
        shot("overview")
        accessible("overview")
        cookie = driver.get_cookie("tvbase_session")
        check(cookie and cookie["httpOnly"] and cookie.get("sameSite") == "Strict",
              "the cookie is HttpOnly and SameSite=Strict")

        # Host definitions: all, then filtered.
        names = config["hostDefinitions"]
        driver.find_element(By.CSS_SELECTOR, "nav a[data-page=definitions]").click()
        wait.until(lambda d: by_id("definition-count").text == "%d names" % len(names))
        rows = lambda: browser.texts(driver, "#definition-rows li .name")  # noqa: E731
        shown = rows()
        check(shown[0] == "DEFAULT", "DEFAULT first")
        # Scrolled to the end, the last rows come into the page.
        driver.execute_script("const v = document.getElementById('definition-viewport');"
                              "v.scrollTop = v.scrollHeight;")
        time.sleep(0.2)
        seen = set(shown) | set(rows())
        check(seen == set(names), "every name shows: %s" % (set(names) - seen))
        shot("definitions")
        accessible("host definitions")
        by_id("definition-filter").send_keys("batch")
        want = [n for n in names if "batch" in n.lower()]
        wait.until(lambda d: by_id("definition-count").text ==
                   "%d of %d names" % (len(want), len(names)))
        check(sorted(rows()) == sorted(want), "filtered %s" % rows())

        # Hosts: the table, then one group, sorted.
        driver.find_element(By.CSS_SELECTOR, "nav a[data-page=hosts]").click()
        hosts = config["hostInfo"]
        wait.until(lambda d: by_id("host-count").text == "%d hosts" % len(hosts))
        cells = lambda col: browser.texts(  # noqa: E731
            driver, "#host-rows tr td:nth-child(%d)" % col)
        check(cells(1) == [h["text1"] for h in hosts], "host names")
        words = {0: "stopped (0)", 1: "running (1)", 2: "waiting (2)"}
        check(cells(4) == [words[harness.state_of(h.get("stateBits", 0))] for h in hosts],
              "state words with their codes")
        shot("hosts")
        accessible("hosts")
        by_id("group").send_keys("logistics-jp", Keys.ENTER)
        group = [h["text1"] for h in hosts if h.get("group") == "logistics-jp"]
        wait.until(lambda d: by_id("host-count").text == "%d hosts in logistics-jp" % len(group))
        check(cells(1) == group, "group filter")
        driver.find_element(By.CSS_SELECTOR, "button[data-sort=name]").click()
        ascending = cells(1)
        check(ascending == sorted(group, key=lambda s: s.lower()) or
              ascending == sorted(group), "sorted by name: %s" % ascending)
        driver.find_element(By.CSS_SELECTOR, "button[data-sort=name]").click()
        # Every row in the opposite order, each with its own cells.
        check(cells(1) == ascending[::-1], "sorted back: %s" % cells(1))
        by_name = {h["text1"]: h for h in hosts}
        check(cells(5) == [by_name[n]["text2"] for n in ascending[::-1]],
              "descriptions follow their rows: %s" % cells(5))

        # Multi-host processing, behind its confirmation.
        driver.find_element(By.CSS_SELECTOR, "nav a[data-page=multi-host]").click()
        wait.until(lambda d: not by_id("page-multi-host").get_attribute("hidden"))
        by_id("multi-name").send_keys("logistics-jp")
        by_id("multi-start").click()
        wait.until(lambda d: by_id("multi-confirm").is_displayed())
        check("logistics-jp" in by_id("multi-question").text, "the question names the group")
        shot("multi-host-confirm")
        accessible("multi-host")
        by_id("multi-yes").click()
        wait.until(lambda d: by_id("multi-outcome").text)
        check(by_id("multi-outcome").text == "Multi-host processing started for logistics-jp.",
              by_id("multi-outcome").text)
        shot("multi-host")

        # Log out; the API refuses the old cookie.
        by_id("logout").click()
        wait.until(lambda d: not by_id("page-signon").get_attribute("hidden"))
        check(message() == "Logged out.", "logged out")
        conn = http.client.HTTPConnection("127.0.0.1", console.port, timeout=10)
        conn.request("GET", "/api/server",
                     headers={"Cookie": "tvbase_session=" + cookie["value"]})
        check(conn.getresponse().status == 401, "the old cookie is refused")
        conn.close()

        # A stopped server.
        server.stop()
        by_id("password").send_keys("demo-alice-1", Keys.ENTER)
        wait.until(lambda d: "1106" in by_id("message").text)
        check("connection refused" in message(), "stopped server in words")
        shot("server-stopped")
        accessible("sign-on with an error")
    finally:
        driver.quit()
        console.stop()
        server.stop()
        profile.cleanup()
    print("%d passed, 0 failed" % checks["passed"])


if __name__ == "__main__":
    main()
