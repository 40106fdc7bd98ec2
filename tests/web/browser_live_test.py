"""The console's live pages in headless Chromium: a host that changes state on
a reload of the reference server shows up highlighted with its new "since"
without a page load; a stopped server raises the banner and the view comes
back when it answers again; a copied address opens the same view; the CSV
download is the view; two servers in one session; the Start button of a user
who may not start; the theme switch, the shortcuts and the phone layout; axe in
both themes and screenshots of every page at 1280x800 and 390x844 in both
themes, to the folder in argv[1]."""

import csv
import io
import json
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import browser  # noqa: E402
import harness  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

SHOTS = sys.argv[1] if len(sys.argv) > 1 else "."
WORDS = {0: "stopped", 1: "running", 2: "waiting"}
PAGES = ["overview", "definitions", "hosts", "multi-host"]
checks = {"passed": 0}


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    checks["passed"] += 1


def word(code):
    return "%s (%d)" % (WORDS[code], code)


def write_config(path, config):
    fd = os.open(path + ".new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump(config, f)
    os.replace(path + ".new", path)


def main():
    work = tempfile.TemporaryDirectory()
    with open(os.environ["TVBASE_SAMPLE_CONFIG"]) as f:
        config = json.load(f)
    # What the sample lacks: a description a CSV must quote, text beyond
    # ASCII, and a longer hyphenated name for the phone layout.
    hosts = config["hostInfo"]
    hosts[1]["text2"] = 'Tokyo "db", 東京 2'
    hosts[2]["text1"] = "tyo-batch-frontend-03"
    config_path = os.path.join(work.name, "server.json")
    write_config(config_path, config)
    server = harness.ReferenceServer(os.environ["TVBASE_SERVER"], config_path, log=True)
    other_path = harness.fixture("console-config.json")
    other_config = harness.expected_lists(other_path)
    other = harness.ReferenceServer(os.environ["TVBASE_SERVER"], other_path)
    console = harness.Console(os.environ["TVBASE_WEB"], server.port, "--user", "alice",
                              "--allow-server", "127.0.0.1:%d" % other.port,
                              "--multi-host-user", "bob")
    downloads = os.path.join(work.name, "downloads")
    os.makedirs(downloads)
    os.makedirs(SHOTS, exist_ok=True)
    profile = tempfile.TemporaryDirectory()
    driver = browser.start(profile.name)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": downloads})
    axe = browser.axe_source()
    wait = WebDriverWait(driver, 15)
    slow = WebDriverWait(driver, 60, poll_frequency=0.25)
    by_id = lambda i: driver.find_element(By.ID, i)  # noqa: E731
    visible = lambda i: not by_id(i).get_attribute("hidden")  # noqa: E731
    js = driver.execute_script

    def ready():
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))

    def page(name):
        driver.find_element(By.CSS_SELECTOR, "nav a[data-page=%s]" % name).click()
        wait.until(lambda d: visible("page-" + name))

    def table():
        return browser.rows(driver, "#host-rows tr", "td")

    def hosts_shown():
        wait.until(lambda d: by_id("as-of").text.startswith("as of "))

    def accessible(what):
        driver.execute_script(axe)
        violations = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map("
            "v => ({id: v.id, impact: v.impact, nodes: v.nodes.map(n => n.target.join(' '))}))));")
        bad = [v for v in violations if v["impact"] in ("serious", "critical")]
        check(not bad, "%s: axe finds %s" % (what, bad))

    def viewport(width, height):
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})

    def theme(name):
        # The switch goes system -> light -> dark -> system.
        for _ in range(3):
            if by_id("theme-now").text == "(%s)" % name:
                return
            by_id("theme").click()
        raise AssertionError("the theme switch never reaches %s" % name)

    def every_page(label):
        """Screenshots of the signed-on pages at both sizes, axe on each."""
        for width, height in ((1280, 800), (390, 844)):
            viewport(width, height)
            for name in PAGES:
                page(name)
                if name == "hosts":
                    hosts_shown()
                elif name == "overview":
                    wait.until(lambda d: "Info number" in by_id("web-values").text)
                elif name == "definitions":
                    wait.until(lambda d: by_id("definition-count").text.endswith(" names"))
                driver.save_screenshot(os.path.join(
                    SHOTS, "web-live-%s-%s-%d.png" % (name, label, width)))
                accessible("%s, %s theme, %d px" % (name, label, width))

    def expected_rows(cfg, group="", text="", states=(0, 1, 2)):
        out = []
        for h in cfg["hostInfo"]:
            code = harness.state_of(h.get("stateBits", 0))
            fields = [h["text1"], h.get("ipv4", ""), h.get("ipv6", ""), h["text2"], h["text3"]]
            if group and h.get("group") != group:
                continue
            if code not in states or (text and not any(text.lower() in f.lower() for f in fields)):
                continue
            out.append((h["text1"], h.get("ipv4", ""), h.get("ipv6", ""), code, h["text2"], h["text3"]))
        return out

    try:
        # The sign-on page in both themes and both sizes, before anyone signs on.
        driver.get(console.url)
        ready()
        for label in ("light", "dark"):
            theme(label)
            for width, height in ((1280, 800), (390, 844)):
                viewport(width, height)
                driver.save_screenshot(os.path.join(SHOTS, "web-live-signon-%s-%d.png" % (label, width)))
                accessible("sign-on, %s theme, %d px" % (label, width))
        viewport(1280, 800)
        # The choice is remembered across a load of the page; "system" follows
        # the system's preference.
        driver.refresh()
        ready()
        check(by_id("theme-now").text == "(dark)", "the dark theme is remembered")
        check(js("return document.documentElement.dataset.theme") == "dark", "dark on the root")
        theme("system")
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        dark_bg = js("return getComputedStyle(document.body).backgroundColor")
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "light"}]})
        light_bg = js("return getComputedStyle(document.body).backgroundColor")
        check(dark_bg != light_bg, "the system theme follows the system: %s %s" % (dark_bg, light_bg))
        theme("light")

        # Sign on: the focus goes to the page's heading.
        by_id("password").send_keys("demo-alice-1", Keys.ENTER)
        wait.until(lambda d: visible("page-overview"))
        check(driver.switch_to.active_element.get_attribute("id") == "overview-title",
              "the focus is on the heading after sign-on")

        # Hosts: every row with the word and code, then a group with no hosts.
        page("hosts")
        hosts_shown()
        check([tuple(r[:4]) for r in table()] ==
              [(n, a, b, word(c)) for n, a, b, c, _, _ in expected_rows(config)], "the host rows")
        check(all(r[6].startswith("since before ") for r in table()),
              "a state the page found on loading is 'since before': %s" % [r[6] for r in table()])
        by_id("group").send_keys("acct-monthly", Keys.ENTER)
        wait.until(lambda d: visible("host-empty"))
        check(by_id("host-empty").text == "No hosts in group acct-monthly.", by_id("host-empty").text)
        by_id("group").clear()
        by_id("group").send_keys("no-such-group", Keys.ENTER)
        wait.until(lambda d: "no-such-group" in by_id("host-empty").text)
        check(by_id("host-empty").text ==
              "No hosts in group no-such-group (not a host definition name).", by_id("host-empty").text)
        by_id("group").clear()
        by_id("group").send_keys(Keys.ENTER)
        wait.until(lambda d: by_id("host-count").text == "%d hosts" % len(hosts))
        suggestions = js("return Array.from(document.querySelectorAll('#group-names option'), o => o.value)")
        check(sorted(suggestions) == sorted(config["hostDefinitions"]), "the group field suggests the definitions")
        groups = {h.get("group") for h in hosts} - {None}
        check(groups <= set(suggestions), "every group of the sample is a suggestion: %s" % groups)

        # A poll that brings nothing new leaves the rows as they are.
        js("document.querySelector('#host-rows tr').standing = true;")
        as_of = by_id("as-of").text
        WebDriverWait(driver, 20).until(lambda d: by_id("as-of").text != as_of, "no second poll")
        check(js("return document.querySelector('#host-rows tr').standing === true"),
              "an unchanged answer rebuilt the rows")

        # A reload moves tyo-app01 from stopped to running: the open page sees it.
        js("window.notReloaded = true;")
        hosts[0]["stateBits"] = 1
        write_config(config_path, config)
        server.proc.send_signal(signal.SIGHUP)
        check(server.wait_for_log(r"configuration reloaded"), "the server reloads")
        slow.until(lambda d: table()[0][3] == word(1), "the new state never shows")
        row = table()[0]
        check(row[0] == "tyo-app01", row)
        check(row[6].startswith("since ") and not row[6].startswith("since before"),
              "the new state's since: %r" % row[6])
        check("changed from " + word(0) in row[6], "the change in words: %r" % row[6])
        check(js("return document.querySelector('#host-rows tr').classList.contains('changed')"),
              "the changed row is highlighted")
        check(js("return window.notReloaded === true"), "the page was not loaded again")
        others = [r for r in table()[1:] if r[6].startswith("since before ")]
        check(len(others) == len(hosts) - 1, "the other rows keep their since")

        # A hidden tab asks nothing; shown again, it asks at once.
        polls = lambda: js("return performance.getEntriesByType('resource')"  # noqa: E731
                           ".filter(e => e.name.includes('/api/hosts')).length")
        js("Object.defineProperty(document, 'hidden', {configurable: true, get: () => true});"
           "document.dispatchEvent(new Event('visibilitychange'));")
        time.sleep(2)  # an answer on its way when the tab hid still lands
        js("performance.clearResourceTimings();")
        time.sleep(7)
        check(polls() == 0, "a hidden tab polls %d times" % polls())
        js("Object.defineProperty(document, 'hidden', {configurable: true, get: () => false});"
           "document.dispatchEvent(new Event('visibilitychange'));")
        WebDriverWait(driver, 4).until(lambda d: polls() >= 1, "no poll when the tab shows again")

        # Filters by state and text together, a sort, in the address.
        by_id("host-filter").send_keys("tyo")
        by_id("state-0").click()
        driver.find_element(By.CSS_SELECTOR, "button[data-sort=name]").click()
        driver.find_element(By.CSS_SELECTOR, "button[data-sort=name]").click()
        want = sorted(expected_rows(config, text="tyo", states=(1, 2)), key=lambda r: r[0].lower(),
                      reverse=True)
        shown = [(r[0], r[3]) for r in table()]
        check(shown == [(r[0], word(r[3])) for r in want], "filtered and sorted: %s" % shown)
        check(by_id("host-count").text == "%d of %d hosts" % (len(want), len(hosts)),
              by_id("host-count").text)
        arrow = js("return getComputedStyle(document.querySelector('button[data-sort=name]'),"
                   " '::after').content")
        check("\u25bc" in arrow, "the arrow points down when descending: %r" % arrow)
        link = driver.current_url
        for part in ("q=tyo", "state=1%2C2", "sort=-name", "server=alice%40127.0.0.1%3A" + str(server.port)):
            check(part in link, "%s in the address %s" % (part, link))

        # The CSV of exactly this view, through the browser's download.
        def downloaded(button, extension):
            by_id(button).click()
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                files = [f for f in os.listdir(downloads) if f.endswith(extension)]
                if files:
                    with open(os.path.join(downloads, files[0]), "rb") as f:
                        return f.read()
                time.sleep(0.1)
            raise AssertionError("no %s download" % extension)
        raw = downloaded("download-csv", ".csv")
        check(b"\r\n" in raw and b"\n" not in raw.replace(b"\r\n", b""), "records end in CR LF")
        records = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
        header, body = records[0], records[1:]
        check(header[:7] == ["name", "ipv4", "ipv6", "state", "stateWord", "text2", "text3"], header)
        col = {name: i for i, name in enumerate(header)}
        check([(r[col["name"]], r[col["ipv4"]], r[col["ipv6"]], int(r[col["state"]]),
                r[col["text2"]], r[col["text3"]]) for r in body] == want,
              "the CSV's rows are the view: %s" % body)
        check(all(r[col["stateWord"]] == WORDS[int(r[col["state"]])] for r in body), "state words")
        check('Tokyo "db", 東京 2' in [r[col["text2"]] for r in body], "quotes, comma, UTF-8 kept")
        check(b'"Tokyo ""db"", \xe6\x9d\xb1\xe4\xba\xac 2"' in raw, "the field quoted as RFC 4180 says")
        doc = json.loads(downloaded("download-json", ".json").decode("utf-8"))
        check([(h["name"], h["state"]) for h in doc["hosts"]] == [(r[0], r[3]) for r in want] and
              doc["count"] == len(want) and doc["filter"] == {"text": "tyo", "states": [1, 2]},
              "the JSON is the view: %s" % doc)

        # The copied address in a fresh load opens the same view.
        driver.get("about:blank")
        driver.get(link)
        ready()
        wait.until(lambda d: visible("page-hosts"))
        hosts_shown()
        check(by_id("host-filter").get_attribute("value") == "tyo", "the filter text comes back")
        check([by_id("state-%d" % c).is_selected() for c in (0, 1, 2)] == [False, True, True],
              "the state boxes come back")
        check([r[0] for r in table()] == [r[0] for r in want], "the same rows in the same order")

        # Keyboard: / focuses the filter, g h opens Hosts, ? lists the keys,
        # and switched off they do nothing.
        page("overview")
        keys = lambda *k: ActionChains(driver).send_keys(*k).perform()  # noqa: E731
        by_id("overview-title").click()
        keys("g", "h")
        wait.until(lambda d: visible("page-hosts"))
        keys("/")
        check(driver.switch_to.active_element.get_attribute("id") == "host-filter", "/ focuses the filter")
        by_id("hosts-title").click()
        keys("?")
        wait.until(lambda d: by_id("shortcuts").get_attribute("open") is not None)
        accessible("the list of shortcuts")
        keys(Keys.ESCAPE)
        wait.until(lambda d: by_id("shortcuts").get_attribute("open") is None)
        by_id("shortcuts-open").click()
        by_id("shortcuts-on").click()
        by_id("shortcuts-close").click()
        by_id("hosts-title").click()
        keys("g", "o")
        time.sleep(0.5)
        check(visible("page-hosts"), "shortcuts switched off do nothing")
        by_id("shortcuts-open").click()
        by_id("shortcuts-on").click()
        by_id("shortcuts-close").click()

        # A second server in the same session: the overview lists both with
        # their counts per state; the switcher chooses one.
        page("overview")
        driver.find_element(By.CSS_SELECTOR, "#add-server summary").click()
        by_id("add-port").clear()
        by_id("add-port").send_keys(str(other.port))
        by_id("add-password").send_keys("demo-alice-1", Keys.ENTER)
        wait.until(lambda d: browser.count(d, "#server-rows tr") == 2)

        def counts(cfg):
            codes = [harness.state_of(h.get("stateBits", 0)) for h in cfg["hostInfo"]]
            return [str(codes.count(c)) for c in (0, 1, 2)] + [str(len(codes))]

        def server_rows():
            return {r[0].split(" ")[0]: r for r in browser.rows(driver, "#server-rows tr", "td")}
        first, second = "127.0.0.1:%d" % server.port, "127.0.0.1:%d" % other.port
        slow.until(lambda d: server_rows().get(second, [""] * 7)[6] == "yes")
        rows = server_rows()
        check(rows[first][2:6] == counts(config) and rows[first][6] == "yes", rows[first])
        check(rows[second][2:6] == counts(other_config), rows[second])
        heads = browser.texts(driver, "#server-table th")[2:5]
        check(heads == [word(0), word(1), word(2)], heads)

        # bob on the first server too: he may start, alice may not.
        by_id("add-user").clear()
        by_id("add-user").send_keys("bob")
        by_id("add-port").clear()
        by_id("add-port").send_keys(str(server.port))
        by_id("add-password").send_keys("demo-bob-2", Keys.ENTER)
        wait.until(lambda d: browser.count(d, "#server-rows tr") == 3)
        every_page("light")
        viewport(1280, 800)

        page("multi-host")
        wait.until(lambda d: by_id("multi-start").get_attribute("disabled") is not None)
        reason = by_id("multi-refusal").text
        check(visible("multi-refusal") and reason, "the reason is shown")
        check(by_id("multi-start").get_attribute("aria-describedby") == "multi-refusal",
              "the reason describes the button")
        options = {o.text: o.get_attribute("value") for o in
                   driver.find_elements(By.CSS_SELECTOR, "#server-switch option")}
        bob = options["%s (bob)" % first]
        Select(by_id("server-switch")).select_by_value(bob)
        wait.until(lambda d: by_id("multi-start").get_attribute("disabled") is None)
        check("server=bob%40" in driver.current_url, driver.current_url)
        by_id("multi-name").send_keys("logistics-jp")
        by_id("multi-start").click()
        wait.until(lambda d: by_id("multi-confirm").is_displayed())
        keys(Keys.ESCAPE)
        wait.until(lambda d: not by_id("multi-confirm").is_displayed())
        check(by_id("multi-outcome").text == "Not started.", "Escape closes the confirmation")
        by_id("multi-start").click()
        wait.until(lambda d: by_id("multi-confirm").is_displayed())
        by_id("multi-yes").click()
        wait.until(lambda d: by_id("multi-outcome").text.startswith("Multi-host processing started"))
        check(driver.switch_to.active_element.get_attribute("id") == "multi-title",
              "the focus is on the heading after Start now")

        # The second server's hosts through the switcher.
        alice2 = options["%s (alice)" % second]
        Select(by_id("server-switch")).select_by_value(alice2)
        page("hosts")
        by_id("host-filter").send_keys(Keys.CONTROL, "a", Keys.CONTROL, Keys.DELETE)
        for c in (0, 1, 2):
            if not by_id("state-%d" % c).is_selected():
                by_id("state-%d" % c).click()
        wait.until(lambda d: sorted(r[0] for r in table()) ==
                   sorted(h["text1"] for h in other_config["hostInfo"]))
        check("server=alice%40127.0.0.1%3A" + str(other.port) in driver.current_url, driver.current_url)

        # The phone: no sideways scroll, the State column whole, names on one line.
        viewport(390, 844)
        alice1 = options["%s (alice)" % first]
        Select(by_id("server-switch")).select_by_value(alice1)
        wait.until(lambda d: len(table()) == len(hosts))
        layout = js("""
            const root = document.documentElement, table = document.getElementById('host-table');
            const cells = Array.from(document.querySelectorAll('#host-rows td:nth-child(4)'));
            const names = Array.from(document.querySelectorAll('#host-rows td.name .cell'));
            const lines = (e) => { const r = document.createRange(); r.selectNodeContents(e);
                                   return new Set(Array.from(r.getClientRects(), x => x.top)).size; };
            return {page: root.scrollWidth - root.clientWidth,
                    table: table.scrollWidth - table.clientWidth,
                    tableRight: table.getBoundingClientRect().right - root.clientWidth,
                    stateCut: cells.filter(c => { const b = c.querySelector('.badge');
                        const r = b.getBoundingClientRect(), cr = c.getBoundingClientRect();
                        return b.scrollWidth > b.clientWidth || r.right > cr.right + 0.5 ||
                               r.right > root.clientWidth || lines(b) > 1; }).length,
                    brokenNames: names.filter(n => lines(n) > 1 ||
                        n.scrollWidth > n.clientWidth).map(n => n.textContent)};""")
        check(layout["page"] <= 0 and layout["table"] <= 0 and layout["tableRight"] <= 0,
              "nothing scrolls sideways at 390 px: %s" % layout)
        check(layout["stateCut"] == 0, "the State column is whole: %s" % layout)
        check(layout["brokenNames"] == [], "names stay on one line: %s" % layout)
        viewport(1280, 800)

        # Dark theme: every page again.
        theme("dark")
        every_page("dark")
        viewport(1280, 800)

        # The first server stops: a banner with the code in words, the other
        # server's row stays live; it starts again and the view comes back.
        page("hosts")
        hosts_shown()
        port = server.port
        server.stop()
        slow.until(lambda d: visible("banner"), "no banner when the server stops")
        banner = by_id("banner").text
        check("not answering" in banner and ("result code" in banner or "1106" in banner or
                                             "notAnswering" in banner), banner)
        check(visible("page-hosts") and not visible("page-signon"), "the page stays")
        driver.save_screenshot(os.path.join(SHOTS, "web-live-hosts-banner-dark-1280.png"))
        accessible("the banner, dark theme")
        page("overview")
        slow.until(lambda d: server_rows()[first][6].startswith("not answering ("),
                   "the stopped server's row")
        check(server_rows()[second][6] == "yes", "the other server stays live")
        check(server_rows()[first][2:6] == [""] * 4, "no stale counts: %s" % server_rows()[first])
        driver.save_screenshot(os.path.join(SHOTS, "web-live-overview-down-dark-1280.png"))
        # It comes back with bob's password changed: alice's connection signs
        # on again, bob's is refused and ends, the session keeps the others.
        for user in config["users"]:
            if user["name"] == "bob":
                user["password"] = "changed-bob-9"
        write_config(config_path, config)
        server = harness.ReferenceServer(os.environ["TVBASE_SERVER"], config_path, port=port)
        page("hosts")
        slow.until(lambda d: not visible("banner") and len(table()) == len(hosts),
                   "the view never comes back")
        back = {r[0]: r for r in table()}
        check(back["tyo-app01"][3] == word(1), "the hosts are back: %s" % back["tyo-app01"])

        page("overview")
        slow.until(lambda d: browser.count(d, "#server-rows tr") == 2, "bob's connection stays")
        slow.until(lambda d: server_rows()[first][6] == "yes", "the first server's row comes back")
        check(browser.texts(driver, "#server-rows td:nth-child(2)") == ["alice", "alice"],
              "bob's connection ended, alice's stay")

        # Removing the second server leaves the first.
        driver.find_element(By.CSS_SELECTOR, "button[aria-label='Remove alice@%s']" % second).click()
        wait.until(lambda d: browser.count(d, "#server-rows tr") == 1)
        check(second not in server_rows() and visible("nav"), "the session keeps the first")
    except Exception:
        # What the page said, to read beside the traceback.
        print("page: %s\nmessage: %r\nbanner: %r" % (driver.current_url, by_id("message").text,
                                                    by_id("banner").text))
        driver.save_screenshot(os.path.join(SHOTS, "web-live-failure.png"))
        raise
    finally:
        driver.quit()
        console.stop()
        server.stop()
        other.stop()
        profile.cleanup()
        work.cleanup()
    print("%d passed, 0 failed" % checks["passed"])


if __name__ == "__main__":
    main()
