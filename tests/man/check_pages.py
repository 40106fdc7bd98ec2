#!/usr/bin/env python3
"""The man pages against the programs: every command, option, environment
variable and exit code that `tvbase --help` (and each command's --help) lists
is in tvbase.1; every option of `tvbase-server --help` is in tvbase-server.8,
and of `tvbase-web --help` in tvbase-web.1; every configuration key the
server's loader accepts is in tvbase-server.json.5; every option of
`tvbase-exporter --help` and every key its configuration loader accepts is in
tvbase-exporter.1. Each page names the others
under SEE ALSO, and its title line the version the programs print.

The keys come from the loader itself: tools/server/config.cpp refuses any key
that its checkKeys(...) lists do not name, so those lists are the whole set a
configuration can hold. A change that renames the function or empties the
lists fails here instead of silently checking nothing.

    check_pages.py --cli TVBASE --server TVBASE_SERVER --config-source CONFIG_CPP \
                   --exporter TVBASE_EXPORTER --exporter-config-source CONFIG_CPP \
                   --pages DIR [--web TVBASE_WEB --web-page PAGE] [--self-test SCRATCH_DIR]

With --self-test it then plants omissions in copies of the pages and expects
each one to be reported, naming the page and the item.
"""
import argparse
import re
import shutil
import subprocess
import sys
from pathlib import Path


def page_text(path):
    """The page without comments, font changes and the common escapes."""
    lines = []
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if line.startswith('.\\"'):
            continue
        line = re.sub(r"\\f[BIRP]", "", line)
        line = line.replace("\\-", "-").replace("\\e", "\\").replace("\\(dq", '"')
        lines.append(line.replace("\\ ", " "))
    return "\n".join(lines)


def sections(text, request):
    """{title: body} of the page's .SH (request "SH") or .SS ("SS") sections;
    a subsection ends at the next .SS or .SH."""
    out, title, body = {}, None, []
    for line in text.splitlines():
        m = re.match(r"^\.(SH|SS)\s+(.*)$", line)
        if m and (m.group(1) == request or request == "SS"):
            if title is not None:
                out[title] = "\n".join(body)
            title, body = None, []
            if m.group(1) == request:
                title = m.group(2).strip().strip('"')
            continue
        if title is not None:
            body.append(line)
    if title is not None:
        out[title] = "\n".join(body)
    return out


def mentions(text, word):
    return re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])", text) is not None


def run_help(program, args):
    done = subprocess.run([program, *args, "--help"], capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise SystemExit(f"{program} {' '.join(args)} --help exited with {done.returncode}")
    return done.stdout


def help_block(text, heading):
    """The indented lines under a heading of the help ("Options:")."""
    m = re.search(r"^" + heading + r":\n((?:[ \t].*\n|\n)*)", text, re.M)
    return m.group(1) if m else ""


def help_options(text):
    found = []
    for line in help_block(text, "Options").splitlines():
        m = re.match(r"^  (-\S+)", line)
        if m:
            found.extend(m.group(1).split(","))
    return found


def help_subcommands(text):
    return re.findall(r"^  ([a-z][\w-]*)\s", help_block(text, "Subcommands"), re.M)


def cli_facts(program):
    """[(command path, [options])], top-level options, environment, exit codes."""
    top = run_help(program, [])
    commands, queue = [], [[c] for c in help_subcommands(top)]
    if not queue:
        raise SystemExit(f"{program} --help lists no commands: has its format changed?")
    while queue:
        path = queue.pop(0)
        text = run_help(program, path)
        children = help_subcommands(text)
        if children:
            queue.extend(path + [c] for c in children)
        else:
            commands.append((" ".join(path), help_options(text)))
    env = re.findall(r"^  (TVBASE_\w+)", help_block(top, "Environment"), re.M)
    m = re.search(r"^Exit codes:(.*?)(?:\n\S|\Z)", top, re.M | re.S)
    codes = re.findall(r"(?<![\w.-])(\d+) ", m.group(1)) if m else []
    if not env or not codes:
        raise SystemExit(f"{program} --help names no environment variables or exit codes")
    return commands, help_options(top), env, codes


def check_cli(program, page):
    problems = []
    text = page_text(page)
    top_sections = sections(text, "SH")
    subsections = sections(text, "SS")
    options_section = top_sections.get("OPTIONS", "")
    commands, top_options, env, codes = cli_facts(program)
    for command, options in commands:
        own = subsections.get(command)
        if own is None:
            problems.append(f"{page}: command '{command}' has no section (.SS {command})")
            own = ""
        for option in options:
            if not (mentions(own, option) or mentions(options_section, option)):
                problems.append(f"{page}: option {option} of 'tvbase {command}' is in neither "
                                f"'.SS {command}' nor OPTIONS")
    for option in top_options:
        if not mentions(options_section, option):
            problems.append(f"{page}: option {option} of 'tvbase' is not in OPTIONS")
    for name in env:
        if not mentions(top_sections.get("ENVIRONMENT", ""), name):
            problems.append(f"{page}: environment variable {name} is not in ENVIRONMENT")
    for code in codes:
        if not re.search(r"^\.B " + code + r"$", top_sections.get("EXIT STATUS", ""), re.M):
            problems.append(f"{page}: exit code {code} is not in EXIT STATUS")
    for needed in ("FILES", "EXAMPLES"):
        if needed not in top_sections:
            problems.append(f"{page}: no {needed} section")
    return problems


def options_missing(program, name, top_sections, page):
    """Every option `program --help` lists, not named in the page's OPTIONS."""
    options = help_options(run_help(program, []))
    if not options:
        raise SystemExit(f"{program} --help lists no options: has its format changed?")
    return [f"{page}: option {option} of '{name}' is not in OPTIONS"
            for option in options if not mentions(top_sections.get("OPTIONS", ""), option)]


def check_server(program, page):
    problems = []
    top_sections = sections(page_text(page), "SH")
    problems += options_missing(program, "tvbase-server", top_sections, page)
    for needed in ("SIGNALS", "EXIT STATUS", "LOGGING", "FILES"):
        if needed not in top_sections:
            problems.append(f"{page}: no {needed} section")
    return problems


def check_exporter(program, source, page):
    problems = []
    top_sections = sections(page_text(page), "SH")
    problems += options_missing(program, "tvbase-exporter", top_sections, page)
    code = Path(source).read_text(encoding="utf-8")
    keys = set()
    for call in re.finditer(r'checkKeys\s*\([^{;]*\{((?:\s*"[^"]*"\s*,?)+)\}', code):
        keys.update(re.findall(r'"([^"]+)"', call.group(1)))
    if "targets" not in keys:
        raise SystemExit(f"{source}: no checkKeys(...) list names \"targets\"")
    for key in sorted(keys):
        if not mentions(top_sections.get("CONFIGURATION", ""), key):
            problems.append(f"{page}: configuration key \"{key}\" is not in CONFIGURATION")
    for needed in ("METRICS", "SIGNALS", "EXIT STATUS", "LOGGING", "FILES", "EXAMPLES"):
        if needed not in top_sections:
            problems.append(f"{page}: no {needed} section")
    return problems


def check_web(program, page):
    problems = []
    top_sections = sections(page_text(page), "SH")
    problems += options_missing(program, "tvbase-web", top_sections, page)
    for needed in ("EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"):
        if needed not in top_sections:
            problems.append(f"{page}: no {needed} section")
    if "/etc/tvbase/web.env" not in top_sections.get("FILES", ""):
        problems.append(f"{page}: /etc/tvbase/web.env is not in FILES")
    return problems


# The pages by name and section; tvbase-web.1 only when the console is built.
PAGES = [("tvbase", "1"), ("tvbase-server", "8"), ("tvbase-server.json", "5"),
         ("tvbase-exporter", "1"), ("tvbase-web", "1")]


def version_of(program):
    done = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=30)
    words = done.stdout.split()
    if done.returncode != 0 or len(words) != 2:
        raise SystemExit(f"{program} --version printed {done.stdout!r}")
    return words[1]


def check_family(paths, version):
    """paths: {(name, section): page}. Each page's SEE ALSO names every other
    page, and its .TH line carries "tvbase VERSION"."""
    problems = []
    for (name, section), page in paths.items():
        text = page_text(page)
        see_also = sections(text, "SH").get("SEE ALSO", "")
        for other, other_section in PAGES:
            if other == name:
                continue
            if not re.search(r"(?<![\w.-])" + re.escape(other) + r"\s*\(" + other_section + r"\)",
                             see_also):
                problems.append(f"{page}: SEE ALSO does not name {other}({other_section})")
        th = re.search(r"^\.TH .*$", text, re.M)
        if not th or f'"tvbase {version}"' not in th.group(0):
            problems.append(f"{page}: the .TH line does not name \"tvbase {version}\"")
    return problems


def config_keys(source):
    code = Path(source).read_text(encoding="utf-8")
    keys = []
    for call in re.finditer(r'checkKeys\s*\([^{;]*\{((?:\s*"[^"]*"\s*,?)+)\}', code):
        keys.extend(re.findall(r'"([^"]+)"', call.group(1)))
    if len(keys) < 10 or "protocolLevel" not in keys:
        raise SystemExit(f"{source}: found {len(keys)} configuration keys in checkKeys(...) "
                         "lists; has the loader changed how it names its keys?")
    return sorted(set(keys))


def check_config(source, page):
    # A key is described where it is a term: ".TP", then a line naming it.
    lines = page_text(page).splitlines()
    terms = set()
    for i, line in enumerate(lines[:-1]):
        if line.strip() == ".TP":
            m = re.match(r'^\.B[IR]?\s+"?([\w]+)', lines[i + 1])
            if m:
                terms.add(m.group(1))
    return [f"{page}: configuration key \"{key}\" (known to {Path(source).name}) is not "
            f"described (no .TP entry naming it)"
            for key in config_keys(source) if key not in terms]


def check_all(args, pages, web_page):
    problems = (check_cli(args.cli, pages / "tvbase.1") +
                check_server(args.server, pages / "tvbase-server.8") +
                check_config(args.config_source, pages / "tvbase-server.json.5") +
                check_exporter(args.exporter, args.exporter_config_source,
                               pages / "tvbase-exporter.1"))
    family = {(name, section): pages / f"{name}.{section}" for name, section in PAGES[:4]}
    if web_page is not None:
        problems += check_web(args.web, web_page)
        family[("tvbase-web", "1")] = web_page
    return problems + check_family(family, version_of(args.cli))


# Omissions the check must report: (page, line to drop, what the report names).
PLANTED = [
    ("tvbase.1", r"^\.BI \\-\\-timeout .*$", "option --timeout of 'tvbase' is not in OPTIONS"),
    ("tvbase.1", r"^\.BI \\-\\-group .*$", "option --group of 'tvbase hostinfo'"),
    ("tvbase.1", r"^\.B TVBASE_SERVICES_FILE$", "environment variable TVBASE_SERVICES_FILE"),
    ("tvbase.1", r"^\.SS demo$", "command 'demo' has no section"),
    ("tvbase.1", r"^\.B 4$", "exit code 4"),
    ("tvbase-server.8", r"^\.B \\-\\-hash\\-password$", "option --hash-password"),
    ("tvbase-server.json.5", r"^\.B maxSignOnFailures$", 'key "maxSignOnFailures"'),
    ("tvbase-server.json.5", r"^\.B block2$", 'key "block2"'),
    ("tvbase-server.8", r"^\.BR tvbase\\-web \(1\),$", "SEE ALSO does not name tvbase-web(1)"),
    ("tvbase.1", r"^\.TH .*$", '.TH line does not name "tvbase'),
    ("tvbase.1", r'^\.BI \\-c ", " \\-\\-critical .*$', "option --critical of 'tvbase check'"),
    ("tvbase-exporter.1", r"^\.BI \\-\\-workers .*$", "option --workers of 'tvbase-exporter'"),
    ("tvbase-exporter.1", r"^\.B timeoutSeconds$", 'key "timeoutSeconds"'),
    ("tvbase-web.1", r"^\.BI \\-\\-threads .*$", "option --threads of 'tvbase-web'"),
    ("tvbase-web.1", r"^\.SH EXIT STATUS$", "no EXIT STATUS section"),
    ("tvbase-web.1", r"^\.I /etc/tvbase/web\.env$", "/etc/tvbase/web.env is not in FILES"),
    ("tvbase-web.1", r"^\.BR tvbase\\-server\.json \(5\),$",
     "SEE ALSO does not name tvbase-server.json(5)"),
]


def self_test(args, pages, web_page, scratch):
    failures = 0
    for page, pattern, expected in PLANTED:
        if page == "tvbase-web.1" and web_page is None:
            continue
        work = scratch / "pages"
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(pages, work)
        work_web = None
        if web_page is not None:
            work_web = work / "tvbase-web.1"
            shutil.copy(web_page, work_web)
        text = (work / page).read_text(encoding="utf-8")
        planted, n = re.subn(pattern, '.\\" (removed)', text, flags=re.M)
        if n == 0:
            print(f"self-test: no line {pattern} in {page} to remove")
            failures += 1
            continue
        (work / page).write_text(planted, encoding="utf-8")
        reported = check_all(args, work, work_web)
        if not any(expected in p and page in p for p in reported):
            print(f"self-test: removing {pattern} from {page} was not reported as "
                  f"'{expected}': {reported}")
            failures += 1
    shutil.rmtree(scratch / "pages", ignore_errors=True)
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--config-source", required=True)
    parser.add_argument("--exporter", required=True)
    parser.add_argument("--exporter-config-source", required=True)
    parser.add_argument("--pages", required=True)
    parser.add_argument("--web", help="tvbase-web, when the console is built")
    parser.add_argument("--web-page", help="its page, tvbase-web.1")
    parser.add_argument("--self-test", metavar="SCRATCH_DIR")
    args = parser.parse_args()
    pages = Path(args.pages)
    if bool(args.web) != bool(args.web_page):
        raise SystemExit("--web and --web-page go together")
    web_page = Path(args.web_page) if args.web_page else None
    problems = check_all(args, pages, web_page)
    for problem in problems:
        print("FAIL:", problem)
    failures = len(problems)
    if args.self_test:
        failures += self_test(args, pages, web_page, Path(args.self_test))
    if failures == 0:
        print("the man pages name every command, option, environment variable, exit code "
              "and configuration key")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
