"""The console's pages in headless Chromium against a server with what the
sample lacks: host texts that look like markup are shown as text, a filtered
list keeps each name's number in the whole list, a group whose name needs
escaping in a URL lists its hosts, a host without IPv6 shows none, a site's
own word for a state shows with its code, and a server that dies mid-session
sends the page back to the sign-on."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import browser  # noqa: E402
import harness  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

checks = {"passed": 0}


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    checks["passed"] += 1


def main():
    config_path = harness.fixture("console-config.json")
    config = harness.expected_lists(config_path)
    server = harness.ReferenceServer(os.environ["TVBASE_SERVER"], config_path)
    console = harness.Console(os.environ["TVBASE_WEB"], server.port, "--user", "alice",
                              "--state-word", "0=angehalten", "--state-word", "1=läuft")
    profile = tempfile.TemporaryDirectory()
    driver = browser.start(profile.name)
    wait = WebDriverWait(driver, 15)
    by_id = lambda i: driver.find_element(By.ID, i)  # noqa: E731
    visible = lambda i: not by_id(i).get_attribute("hidden")  # noqa: E731

    def page(name):
        driver.find_element(By.CSS_SELECTOR, "nav a[data-page=%s]" % name).click()
        wait.until(lambda d: visible("page-" + name))

    try:
        driver.get(console.url)
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
        by_id("password").send_keys("demo-alice-1", Keys.ENTER)
        wait.until(lambda d: visible("page-overview"))

        # Filtered names keep their numbers in the whole list.
        names = config["hostDefinitions"]
        page("definitions")
        wait.until(lambda d: by_id("definition-count").text == "%d names" % len(names))

        def rows():
            return [tuple(r) for r in
                    browser.rows(driver, "#definition-rows li", ".index, .name")]
        whole = rows()
        check([n for n, _ in whole] == ["%d." % (k + 1) for k in range(len(names))],
              "the whole list numbered 1 to %d: %s" % (len(names), whole))
        check(sorted(name for _, name in whole) == sorted(names), "every name: %s" % whole)
        number = {name: n for n, name in whole}
        by_id("definition-filter").send_keys("batch")
        want = [n for n in names if "batch" in n]
        wait.until(lambda d: by_id("definition-count").text ==
                   "%d of %d names" % (len(want), len(names)))
        shown = rows()
        check(sorted(name for _, name in shown) == sorted(want), "filtered: %s" % shown)
        check(number[shown[0][1]] != "1.", "the fixture's first match is not first in the list")
        for n, name in shown:
            check(n == number[name], "%s is %s in the whole list, shown as %s" %
                  (name, number[name], n))

        # Hosts: texts stay text; no IPv6 address shows as none.
        page("hosts")
        hosts = config["hostInfo"]
        wait.until(lambda d: by_id("host-count").text == "%d hosts" % len(hosts))

        def table():
            return {cells[0]: cells for cells in browser.rows(driver, "#host-rows tr", "td")}
        shown = table()
        for host in hosts:
            cells = shown[host["text1"]]
            check(cells[2] == host.get("ipv6", ""), "%s: IPv6 cell %r" % (host["text1"], cells[2]))
            check(cells[4] == host["text2"] and cells[5] == host["text3"],
                  "%s: texts shown as %s" % (host["text1"], cells[4:]))
        words = {0: "angehalten (0)", 1: "läuft (1)", 2: "waiting (2)"}
        for host in hosts:
            want = words[harness.state_of(host.get("stateBits", 0))]
            check(shown[host["text1"]][3] == want, "%s: state %r" % (host["text1"], shown[host["text1"]][3]))
        check("markup-02" in shown and browser.count(driver, "#host-rows td b, #host-rows td img") == 0,
              "the texts made elements in the rows")

        # A group with &, + and # in its name, typed as it is.
        group = "R&D+ops#1"
        by_id("group").send_keys(group, Keys.ENTER)
        wait.until(lambda d: by_id("host-count").text.endswith(" in " + group),
                   "the group's hosts never show")
        members = [h["text1"] for h in hosts if h.get("group") == group]
        check(by_id("host-count").text == "%d hosts in %s" % (len(members), group),
              by_id("host-count").text)
        check(list(table()) == members, "the group's hosts: %s" % list(table()))

        # The server dies mid-session: the next page's call says so with its
        # code, and the session stays signed on (the console keeps the
        # connection, not answering, for a reconnect).
        server.stop()
        driver.find_element(By.CSS_SELECTOR, "nav a[data-page=overview]").click()
        wait.until(lambda d: visible("message") and ("1125" in by_id("message").text or
                                                     "1122" in by_id("message").text),
                   "the message never says the server went: %r" % by_id("message").text)
        check(by_id("nav").get_attribute("hidden") is None, "the pages' menu stays")
        check(not visible("page-signon"), "the page went back to the sign-on")
    finally:
        driver.quit()
        console.stop()
        server.stop()
        profile.cleanup()
    print("%d passed, 0 failed" % checks["passed"])


if __name__ == "__main__":
    main()
