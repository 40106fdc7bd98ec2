// The console's pages: one document, a page per section, everything through
// the JSON API under /api/. No framework and no build step.
"use strict";

(function () {
  const ROW_HEIGHT = 28;
  // The console's own words for the library's host states, until /api/config
  // names the site's.
  const DEFAULT_WORDS = { 0: "stopped", 1: "running", 2: "waiting" };
  const STATES = [0, 1, 2];
  // Seconds between polls: the first on success, then longer after each failure.
  const BACKOFF = [5, 10, 20, 40, 60];
  // How long a row stays marked after its state changed.
  const HIGHLIGHT_MS = 120000;
  const SORT_KEYS = ["name", "ipv4", "ipv6", "state", "text2", "text3"];

  const state = {
    csrf: "",
    signedOn: false,
    server: null,        // the chosen server's document
    servers: [],         // the session's connections, in id order
    multiServer: true,   // false against a console without /api/servers
    current: null,       // the chosen connection's id
    names: new Map(),    // id -> host definition names
    filtered: null,
    words: Object.assign({}, DEFAULT_WORDS),
    hosts: [],           // the last good answer of the Hosts page
    hostsGroup: "",
    hostsOf: null,
    rowsUntil: Infinity, // when the shown rows' first highlight ends
    asOf: null,
    since: new Map(),    // id -> Map(host key -> {state, at, before, from, changedAt})
    counts: new Map(),   // id -> {total, counts, error, asOf}
    view: { group: "", text: "", states: new Set(STATES), sort: null },
    page: "signon",
  };
  const $ = (id) => document.getElementById(id);

  // ---- Words ------------------------------------------------------------------

  function stateWord(code) {
    const word = state.words[code];
    return (word === undefined ? "state" : word) + " (" + code + ")";
  }

  function pad(n) {
    return String(n).padStart(2, "0");
  }
  function clock(date) {
    return pad(date.getHours()) + ":" + pad(date.getMinutes()) + ":" + pad(date.getSeconds());
  }

  function serverLabel(s) {
    return s ? s.host + ":" + s.port : "";
  }
  // A connection as a link names it: two users may be signed on to one server.
  function linkLabel(s) {
    return s ? s.user + "@" + serverLabel(s) : "";
  }

  // ---- Messages ---------------------------------------------------------------

  function showMessage(text, kind) {
    const box = $("message");
    box.textContent = text;
    box.className = "message" + (kind === "info" ? " info" : "");
    box.hidden = false;
  }
  function clearMessage() {
    $("message").hidden = true;
    $("message").textContent = "";
  }
  function showBanner(text) {
    $("banner").textContent = text;
    $("banner").hidden = false;
  }
  function clearBanner() {
    $("banner").hidden = true;
    $("banner").textContent = "";
  }

  // An error document in words: what failed, the result code, its name and meaning.
  function describeError(what, status, doc) {
    const e = doc && doc.error;
    if (!e) return what + " failed: the console answered with HTTP status " + status + ".";
    if (e.code === null || e.code === undefined) return what + " failed: " + e.meaning + ".";
    return what + " failed: result code " + e.code + (e.name ? " (" + e.name + ")" : "") +
      ": " + e.meaning + ".";
  }

  class ApiError extends Error {
    constructor(text, status, doc) {
      super(text);
      this.status = status;
      this.doc = doc;
    }
  }

  // The path with the chosen server's id, for the routes that reach a job server.
  function onServer(path, id) {
    const which = id === undefined ? state.current : id;
    if (!state.multiServer || which === null || which === undefined) return path;
    return path + (path.includes("?") ? "&" : "?") + "server=" + encodeURIComponent(which);
  }

  async function api(method, path, body, what) {
    const init = { method, credentials: "same-origin", headers: {} };
    if (method !== "GET") init.headers["X-Tvbase-Csrf"] = state.csrf || "1";
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, init);
    } catch (err) {
      throw new ApiError(what + " failed: the console cannot be reached.", 0, null);
    }
    let doc = null;
    try {
      doc = await response.json();
    } catch (err) {
      doc = null;
    }
    if (!response.ok) throw new ApiError(describeError(what, response.status, doc), response.status, doc);
    return doc;
  }

  function sessionLost(err) {
    return err.status === 401 || Boolean(err.doc && err.doc.sessionEnded);
  }

  function endSession() {
    stopPolls();
    clearBanner();
    state.csrf = "";
    state.signedOn = false;
    state.server = null;
    state.servers = [];
    state.current = null;
    state.names.clear();
    state.since.clear();
    state.counts.clear();
    $("nav").hidden = true;
  }

  // A failure on a page: a lost session sends the operator back to the sign-on;
  // a connection the server ended leaves the session with its other servers.
  function failed(err) {
    if (sessionLost(err)) {
      endSession();
      go("signon");
    } else if (err.doc && err.doc.serverEnded) {
      loadServers().then(() => show(state.page)).catch(() => {});
    }
    showMessage(err.message || String(err));
  }

  // ---- Polls ------------------------------------------------------------------

  // A task run now and then every few seconds while the tab is visible, none
  // while it is hidden (and once at once when it shows again), waiting longer
  // after each failure. A task answers true for a good answer.
  const polls = new Set();

  function poller(task) {
    let timer = null, failures = 0, active = false, running = false, again = false;
    const p = {
      delay() {
        return BACKOFF[Math.min(Math.max(failures - 1, 0), BACKOFF.length - 1)];
      },
      // The wait that follows a failure the task is reporting now.
      nextWait() {
        return BACKOFF[Math.min(failures, BACKOFF.length - 1)];
      },
      start() {
        active = true;
        polls.add(p);
        p.now();
      },
      stop() {
        active = false;
        polls.delete(p);
        clearTimeout(timer);
        timer = null;
      },
      now() {
        clearTimeout(timer);
        timer = null;
        if (running) {
          again = true;
          return;
        }
        run();
      },
      wake() {
        if (active && !document.hidden) p.now();
      },
      sleep() {
        clearTimeout(timer);
        timer = null;
      },
    };
    async function run() {
      if (!active || document.hidden) return;
      running = true;
      let ok = false;
      try {
        ok = await task(p);
      } catch (err) {
        ok = false;
      }
      running = false;
      failures = ok ? 0 : failures + 1;
      if (!active) return;
      if (again) {
        again = false;
        run();
        return;
      }
      if (!document.hidden) timer = setTimeout(run, p.delay() * 1000);
    }
    return p;
  }

  function stopPolls() {
    for (const p of Array.from(polls)) p.stop();
  }

  document.addEventListener("visibilitychange", () => {
    for (const p of polls) {
      if (document.hidden) p.sleep();
      else p.wake();
    }
  });

  // ---- Addresses --------------------------------------------------------------

  // "#page?server=user@host:port&group=...&q=...&state=0,2&sort=-name": what a
  // copied link needs to open the same view.
  function parseHash() {
    const raw = location.hash.slice(1);
    const at = raw.indexOf("?");
    const page = at < 0 ? raw : raw.slice(0, at);
    const params = new URLSearchParams(at < 0 ? "" : raw.slice(at + 1));
    return { page, params, hasParams: at >= 0 };
  }

  function viewParams(page) {
    const params = new URLSearchParams();
    const chosen = currentServer();
    if (state.multiServer && chosen) params.set("server", linkLabel(chosen));
    if (page === "hosts") {
      const v = state.view;
      if (v.group) params.set("group", v.group);
      if (v.text) params.set("q", v.text);
      if (v.states.size !== STATES.length) params.set("state", Array.from(v.states).sort().join(","));
      if (v.sort) params.set("sort", (v.sort.dir < 0 ? "-" : "") + v.sort.key);
    }
    return params;
  }

  function writeHash(page) {
    const params = viewParams(page).toString();
    const hash = "#" + page + (params ? "?" + params : "");
    if (location.hash !== hash) history.replaceState(null, "", hash);
  }

  // The view a link names; keys it leaves out take their defaults.
  function readView(params) {
    const v = { group: params.get("group") || "", text: params.get("q") || "",
                states: new Set(STATES), sort: null };
    if (params.has("state")) {
      v.states = new Set(params.get("state").split(",").filter((s) => /^[012]$/.test(s)).map(Number));
    }
    const sort = params.get("sort");
    if (sort) {
      const key = sort.replace(/^-/, "");
      if (SORT_KEYS.includes(key)) v.sort = { key, dir: sort.startsWith("-") ? -1 : 1 };
    }
    return v;
  }

  // ---- Pages ------------------------------------------------------------------

  const PAGES = ["signon", "overview", "definitions", "hosts", "multi-host"];

  function go(page) {
    if (page === "signon") {
      if (location.hash !== "#signon") history.replaceState(null, "", "#signon");
    } else {
      writeHash(page);
    }
    show(page);
  }

  function show(page) {
    if (!state.signedOn && page !== "signon") page = "signon";
    stopPolls();
    clearBanner();
    state.page = page;
    for (const p of PAGES) $("page-" + p).hidden = p !== page;
    for (const a of document.querySelectorAll("nav a")) {
      if (a.dataset.page === page) a.setAttribute("aria-current", "page");
      else a.removeAttribute("aria-current");
    }
    document.title = "tvbase console: " + $("page-" + page).querySelector("h1").textContent;
    if (page === "signon") focusFirstEmpty();
    if (page === "overview") loadOverview();
    if (page === "definitions") loadDefinitions();
    if (page === "hosts") loadHosts();
    if (page === "multi-host") loadMultiHost();
  }

  // The page and the server a link names, its view when it names one.
  function follow() {
    const { page, params, hasParams } = parseHash();
    const wanted = PAGES.includes(page) && page !== "signon" ? page : "overview";
    if (!state.signedOn) {
      show("signon");
      return;
    }
    if (params.has("server")) chooseServer(params.get("server"));
    if (wanted === "hosts" && hasParams) state.view = readView(params);
    go(wanted);
  }

  window.addEventListener("hashchange", () => {
    clearMessage();
    follow();
  });

  function focusFirstEmpty() {
    for (const id of ["host", "port", "user", "password"]) {
      if (!$(id).value) {
        $(id).focus();
        return;
      }
    }
    $("password").focus();
  }

  function focusHeading(page) {
    $("page-" + page).querySelector("h1").focus();
  }

  // ---- Servers ----------------------------------------------------------------

  function currentServer() {
    return state.servers.find((s) => s.id === state.current) || null;
  }

  // "user@host:port" from a link, or a connection's id.
  function chooseServer(text) {
    const match = state.servers.find((s) => linkLabel(s) === text) ||
      state.servers.find((s) => String(s.id) === text);
    if (match) {
      state.current = match.id;
      renderSwitch();
      return true;
    }
    showMessage("This session is not signed on to " + text + ": add it on the overview to see it. " +
      "Showing " + serverLabel(currentServer()) + ".");
    return false;
  }

  async function loadServers() {
    let list;
    try {
      list = (await api("GET", "/api/servers", undefined, "Reading the servers")).servers;
      state.multiServer = true;
    } catch (err) {
      if (err.status !== 404 || (err.doc && err.doc.error && err.doc.error.name !== "notFound")) throw err;
      // A console of one server per session: its one connection.
      const s = await api("GET", "/api/server", undefined, "Reading the server");
      state.multiServer = false;
      list = [Object.assign({ id: null, answering: true, error: null }, s)];
    }
    state.servers = list;
    if (!list.some((s) => s.id === state.current)) state.current = list.length ? list[0].id : null;
    renderSwitch();
  }

  function renderSwitch() {
    const select = $("server-switch");
    const options = state.servers.map((s) => {
      const o = document.createElement("option");
      o.value = String(s.id);
      o.textContent = serverLabel(s) + " (" + s.user + ")";
      o.selected = s.id === state.current;
      return o;
    });
    select.replaceChildren(...options);
    select.hidden = state.servers.length < 2;
    $("nav").querySelector(".switch-label").hidden = select.hidden;
  }

  function switchTo(id) {
    state.current = id;
    state.hosts = [];
    state.asOf = null;
    renderSwitch();
    clearMessage();
    go(state.page === "signon" ? "overview" : state.page);
  }

  // ---- Sign-on and log-out ----------------------------------------------------

  function signOnBody(prefix) {
    const port = Number($(prefix + "port").value);
    return { host: $(prefix + "host").value.trim(), port: Number.isInteger(port) ? port : 0,
             user: $(prefix + "user").value, password: $(prefix + "password").value };
  }

  async function signOn(event) {
    event.preventDefault();
    clearMessage();
    const body = signOnBody("");
    $("signon").disabled = true;
    try {
      const doc = await api("POST", "/api/session", body, "Sign-on");
      $("password").value = "";
      state.csrf = doc.csrfToken;
      state.signedOn = true;
      state.current = doc.id === undefined ? null : doc.id;
      state.server = doc;
      state.names.clear();
      await loadServers();
      $("nav").hidden = false;
      follow();
      focusHeading(state.page);
    } catch (err) {
      $("password").value = "";
      failed(err);
      $("password").focus();
    } finally {
      body.password = "";
      $("signon").disabled = false;
    }
  }

  async function addServer(event) {
    event.preventDefault();
    clearMessage();
    const body = signOnBody("add-");
    $("add-signon").disabled = true;
    try {
      const doc = await api("POST", "/api/servers", body, "Adding the server");
      $("add-password").value = "";
      await loadServers();
      showMessage("Signed on to " + serverLabel(doc) + " as " + doc.user + ".", "info");
      renderServers();
      pollCounts();
    } catch (err) {
      $("add-password").value = "";
      failed(err);
      $("add-password").focus();
    } finally {
      body.password = "";
      $("add-signon").disabled = false;
    }
  }

  async function removeServer(id) {
    clearMessage();
    const s = state.servers.find((x) => x.id === id);
    try {
      const doc = await api("DELETE", "/api/servers/" + encodeURIComponent(id), undefined,
        "Removing the server");
      state.names.delete(id);
      state.since.delete(id);
      state.counts.delete(id);
      if (doc.sessionEnded) {
        endSession();
        go("signon");
        showMessage("Logged out.", "info");
        return;
      }
      await loadServers();
      showMessage("Logged out of " + serverLabel(s) + ".", "info");
      go("overview");
    } catch (err) {
      failed(err);
    }
  }

  async function logOut() {
    clearMessage();
    try {
      await api("DELETE", "/api/session", undefined, "Log out");
      showMessage("Logged out.", "info");
    } catch (err) {
      showMessage(err.message);
    }
    endSession();
    go("signon");
  }

  // ---- Overview ---------------------------------------------------------------

  function fillValues(list, pairs) {
    list.replaceChildren();
    for (const [label, value] of pairs) {
      const dt = document.createElement("dt");
      dt.textContent = label;
      const dd = document.createElement("dd");
      dd.textContent = value;
      list.append(dt, dd);
    }
  }

  function renderCountHeads() {
    for (const code of STATES) $("count-head-" + code).textContent = stateWord(code);
  }

  function cell(tr, text, className, label) {
    const td = document.createElement("td");
    if (label) td.dataset.label = label;
    if (className) td.className = className;
    if (text instanceof Node) td.append(text);
    else td.textContent = text;
    tr.append(td);
    return td;
  }

  function errorCode(e) {
    if (!e) return "";
    return e.code === null || e.code === undefined ? e.name : String(e.code);
  }

  function renderServers() {
    renderCountHeads();
    $("add-server").hidden = !state.multiServer;
    const rows = state.servers.map((s) => {
      const tr = document.createElement("tr");
      tr.dataset.server = serverLabel(s);
      if (s.id === state.current) tr.className = "current";
      const c = state.counts.get(s.id);
      const error = (c && c.error) || (!s.answering && s.error) || null;
      // A server that does not answer has no counts now: the last ones would mislead.
      const known = c && c.counts && !error;
      cell(tr, serverLabel(s) + (s.hostName ? " (" + s.hostName + ")" : ""), "", "Server");
      cell(tr, s.user, "", "User");
      for (const code of STATES)
        cell(tr, known ? String(c.counts[code] || 0) : "", "number", stateWord(code));
      cell(tr, known ? String(c.total) : "", "number", "Total");
      if (error) {
        const td = cell(tr, "not answering (" + errorCode(error) + ")", "down", "Answering");
        td.title = error.meaning || "";
        const note = document.createElement("span");
        note.className = "change-note";
        note.textContent = error.meaning || "";
        td.append(note);
      } else {
        cell(tr, c && c.counts ? "yes" : c && c.unavailable ? "yes (no counts)" : "", "", "Answering");
      }
      const actions = cell(tr, "", "actions");
      if (s.id !== state.current && state.multiServer) {
        const b = document.createElement("button");
        b.type = "button";
        b.textContent = "Show";
        b.setAttribute("aria-label", "Show " + linkLabel(s));
        b.addEventListener("click", () => switchTo(s.id));
        actions.append(b);
      }
      if (state.multiServer) {
        const b = document.createElement("button");
        b.type = "button";
        b.textContent = "Remove";
        b.setAttribute("aria-label", "Remove " + linkLabel(s));
        b.addEventListener("click", () => removeServer(s.id));
        actions.append(b);
      }
      return tr;
    });
    $("server-rows").replaceChildren(...rows);
    const times = Array.from(state.counts.values()).map((c) => c.asOf).filter(Boolean);
    $("servers-as-of").textContent = times.length
      ? "as of " + clock(new Date(Math.max(...times.map((t) => t.getTime())))) : "";
  }

  // One poll per server: its counts per state, or why it does not answer.
  function countsTask(id) {
    return async () => {
      const entry = state.counts.get(id) || {};
      try {
        const doc = await api("GET", onServer("/api/host-counts", id), undefined,
          "Reading the host counts");
        state.counts.set(id, { total: doc.total, counts: doc.counts, error: null, asOf: new Date() });
        const s = state.servers.find((x) => x.id === id);
        if (s) {
          s.answering = true;
          s.error = null;
        }
        renderServers();
        return true;
      } catch (err) {
        if (sessionLost(err) || (err.doc && err.doc.serverEnded)) {
          failed(err);
          return false;
        }
        if (err.status === 404 && err.doc && err.doc.error && err.doc.error.name === "notFound") {
          // A console without the counts route: the servers still show.
          state.counts.set(id, { unavailable: true, error: null, asOf: null });
          renderServers();
          return true;
        }
        const error = (err.doc && err.doc.error) || { code: null, name: "", meaning: err.message };
        state.counts.set(id, Object.assign({}, entry, { error }));
        renderServers();
        return false;
      }
    };
  }

  function pollCounts() {
    for (const p of Array.from(polls)) p.stop();
    for (const s of state.servers) poller(countsTask(s.id)).start();
  }

  async function loadOverview() {
    try {
      await loadServers();
      renderServers();
      pollCounts();
      const s = await api("GET", onServer("/api/server"), undefined, "Reading the server");
      state.server = s;
      fillValues($("server-values"), [
        ["Host", s.host || s.hostName], ["Host name", s.hostName], ["Address", s.address],
        ["Port", s.port], ["Protocol level", s.protocolLevel], ["Signed on as", s.user],
        ["Second name", s.extraName], ["Attribute", s.attribute],
        ["Extended layout", s.extendedLayout ? "yes" : "no"]]);
      const e = await api("GET", onServer("/api/environment"), undefined, "Reading the environment");
      fillValues($("environment-values"), [
        ["First byte", e.firstByte], ["Number", e.number], ["Values", e.values.join(", ")],
        ["Flag bit 0", e.flagBit0], ["Flag bit 1", e.flagBit1], ["Last byte", e.lastByte],
        ["Last number", e.lastNumber]]);
      const w = await api("GET", onServer("/api/web-server"), undefined,
        "Reading the web server information");
      fillValues($("web-values"), [["Info byte", w.infoByte], ["Info number", w.infoNumber]]);
    } catch (err) {
      failed(err);
    }
  }

  // ---- Host definitions: a virtual list ---------------------------------------

  async function fetchNames() {
    const id = state.current;
    if (state.names.has(id)) return state.names.get(id);
    const doc = await api("GET", onServer("/api/host-definitions", id), undefined,
      "Reading the host definitions");
    state.names.set(id, doc.names);
    return doc.names;
  }

  async function loadDefinitions() {
    try {
      await fetchNames();
      applyFilter();
      // The benchmark reads this: the list is in the page and laid out.
      requestAnimationFrame(() => performance.mark("tvbase-definitions-rendered"));
    } catch (err) {
      failed(err);
    }
  }

  function currentNames() {
    return state.names.get(state.current) || [];
  }

  function applyFilter() {
    const names = currentNames();
    const needle = $("definition-filter").value.toLowerCase();
    const indices = [];
    for (let i = 0; i < names.length; i++) {
      if (!needle || names[i].toLowerCase().includes(needle)) indices.push(i);
    }
    state.filtered = indices;
    $("definition-count").textContent = needle
      ? indices.length + " of " + names.length + " names"
      : names.length + " names";
    $("definition-spacer").style.height = indices.length * ROW_HEIGHT + "px";
    $("definition-viewport").scrollTop = 0;
    renderRows();
  }

  function renderRows() {
    const viewport = $("definition-viewport");
    const indices = state.filtered || [];
    const names = currentNames();
    const first = Math.max(0, Math.floor(viewport.scrollTop / ROW_HEIGHT) - 5);
    const visible = Math.ceil(viewport.clientHeight / ROW_HEIGHT) + 10;
    const last = Math.min(indices.length, first + visible);
    const rows = $("definition-rows");
    const items = [];
    for (let k = first; k < last; k++) {
      const li = document.createElement("li");
      const number = document.createElement("span");
      number.className = "index";
      number.textContent = indices[k] + 1 + ".";
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = names[indices[k]];
      li.append(number, name);
      items.push(li);
    }
    rows.replaceChildren(...items);
    rows.style.transform = "translateY(" + first * ROW_HEIGHT + "px)";
  }

  // ---- Hosts ------------------------------------------------------------------

  function fillNameChoices(list) {
    const options = currentNames().slice(0, 500).map((n) => {
      const o = document.createElement("option");
      o.value = n;
      return o;
    });
    list.replaceChildren(...options);
  }

  function renderStateFilter() {
    const box = $("state-filter");
    const legend = box.querySelector("legend");
    const items = [legend];
    for (const code of STATES) {
      const label = document.createElement("label");
      const input = document.createElement("input");
      input.type = "checkbox";
      input.value = String(code);
      input.id = "state-" + code;
      input.checked = state.view.states.has(code);
      input.addEventListener("change", () => {
        if (input.checked) state.view.states.add(code);
        else state.view.states.delete(code);
        viewChanged();
      });
      label.append(input, " " + stateWord(code));
      items.push(label);
    }
    box.replaceChildren(...items);
  }

  function viewChanged() {
    writeHash("hosts");
    renderHosts();
  }

  let hostPoll = null;

  // Which server and group the shown hosts are of.
  function hostsKey() {
    return state.current + "\n" + state.view.group;
  }

  async function loadHosts() {
    $("group").value = state.view.group;
    $("host-filter").value = state.view.text;
    renderStateFilter();
    if (state.hostsOf !== hostsKey()) {
      state.hosts = [];
      state.asOf = null;
    }
    renderHosts();
    try {
      await fetchNames();
      fillNameChoices($("group-names"));
    } catch (err) {
      failed(err);
      if (sessionLost(err)) return;
    }
    hostPoll = poller(hostsTask);
    hostPoll.start();
  }

  // Keeps, per host, the time the page first saw it in its present state.
  function noteStates(id, hosts, now) {
    if (!state.since.has(id)) state.since.set(id, new Map());
    const seen = state.since.get(id);
    const occurrences = new Map();
    for (const h of hosts) {
      const base = h.name + "\n" + h.ipv4 + "\n" + h.ipv6;
      const n = occurrences.get(base) || 0;
      occurrences.set(base, n + 1);
      const key = base + "\n" + n;
      const before = seen.get(key);
      if (!before) {
        seen.set(key, { state: h.state, at: now, before: true, from: null, changedAt: null });
      } else if (before.state !== h.state) {
        seen.set(key, { state: h.state, at: now, before: false, from: before.state, changedAt: now });
      }
      h.key = key;
    }
  }

  async function hostsTask(p) {
    const id = state.current;
    const group = state.view.group;
    try {
      const doc = await api("GET", onServer("/api/hosts?group=" + encodeURIComponent(group), id),
        undefined, "Reading the host information");
      // An answer for a server or group the operator has since left is dropped.
      if (id !== state.current || group !== state.view.group || state.page !== "hosts") return true;
      const now = new Date();
      const same = state.hostsOf === hostsKey() && sameRows(state.hosts, doc.hosts);
      noteStates(id, doc.hosts, now);
      state.hosts = doc.hosts;
      state.hostsGroup = group;
      state.hostsOf = hostsKey();
      state.asOf = now;
      clearBanner();
      renderHosts(same);
      return true;
    } catch (err) {
      if (state.page !== "hosts") return false;
      if (sessionLost(err) || (err.doc && err.doc.serverEnded)) {
        failed(err);
        return false;
      }
      if (err.status === 400 || err.status === 404) {
        // Nothing to wait for: the question itself was refused.
        showBanner(err.message);
        return false;
      }
      const wait = p.nextWait();
      showBanner("The server " + serverLabel(currentServer()) + " is not answering. " + err.message +
        " Trying again in " + wait + " s; the view comes back by itself." +
        (state.asOf ? " Shown: the hosts as of " + clock(state.asOf) + "." : ""));
      return false;
    }
  }

  function matches(h) {
    const v = state.view;
    if (!v.states.has(h.state)) return false;
    if (!v.text) return true;
    const needle = v.text.toLowerCase();
    return [h.name, h.ipv4, h.ipv6, h.text2, h.text3].some((t) =>
      String(t || "").toLowerCase().includes(needle));
  }

  // The hosts as the table shows them: filtered, then sorted.
  function currentView() {
    const hosts = state.hosts.filter(matches);
    if (state.view.sort) {
      const { key, dir } = state.view.sort;
      hosts.sort((a, b) => {
        const x = a[key], y = b[key];
        const c = typeof x === "number" ? x - y : String(x).localeCompare(String(y));
        return dir * c;
      });
    }
    return hosts;
  }

  function sinceOf(h) {
    const seen = state.since.get(state.current);
    return seen ? seen.get(h.key) : null;
  }

  function sinceCell(h, now) {
    const s = sinceOf(h);
    const span = document.createElement("span");
    span.className = "cell";
    if (!s) return span;
    const time = document.createElement("time");
    time.dateTime = s.at.toISOString();
    time.textContent = clock(s.at);
    span.append(s.before ? "since before " : "since ", time);
    if (s.changedAt && now - s.changedAt < HIGHLIGHT_MS) {
      const note = document.createElement("span");
      note.className = "change-note";
      note.textContent = "changed from " + stateWord(s.from);
      span.append(note);
    }
    return span;
  }

  const LABELS = { name: "Name", ipv4: "IPv4", ipv6: "IPv6", state: "State", text2: "Description",
                   text3: "Path", since: "Since" };

  // Whether two answers show the same rows: a poll that brings nothing new
  // leaves a table of thousands of rows as it is.
  function sameRows(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      const x = a[i], y = b[i];
      if (x.name !== y.name || x.state !== y.state || x.ipv4 !== y.ipv4 || x.ipv6 !== y.ipv6 ||
          x.text2 !== y.text2 || x.text3 !== y.text3) return false;
    }
    return true;
  }

  function renderHosts(rowsStand) {
    const v = state.view;
    const all = state.hosts;
    const hosts = currentView();
    const now = Date.now();
    if (!rowsStand || now >= state.rowsUntil) renderHostRows(hosts, now);
    renderHostStatus(hosts, all);
    for (const th of document.querySelectorAll("#host-table th")) {
      const button = th.querySelector("button");
      if (!button) continue;
      const key = button.dataset.sort;
      if (v.sort && v.sort.key === key)
        th.setAttribute("aria-sort", v.sort.dir > 0 ? "ascending" : "descending");
      else th.removeAttribute("aria-sort");
    }
  }

  function renderHostRows(hosts, now) {
    // The rows stand until the first highlight among them is due to go.
    state.rowsUntil = Infinity;
    const rows = hosts.map((h) => {
      const tr = document.createElement("tr");
      const s = sinceOf(h);
      if (s && s.changedAt && now - s.changedAt < HIGHLIGHT_MS) {
        tr.className = "changed";
        state.rowsUntil = Math.min(state.rowsUntil, s.changedAt.getTime() + HIGHLIGHT_MS);
      }
      for (const key of ["name", "ipv4", "ipv6", "state", "text2", "text3", "since"]) {
        const td = document.createElement("td");
        td.dataset.label = LABELS[key];
        if (key === "name") td.className = "name";
        if (key === "state") {
          const badge = document.createElement("span");
          badge.className = "badge state-" + h.state;
          badge.textContent = stateWord(h.state);
          td.append(badge);
        } else if (key === "since") {
          td.append(sinceCell(h, now));
        } else {
          const span = document.createElement("span");
          span.className = "cell";
          span.textContent = h[key];
          if (key === "name") span.title = h[key];
          td.append(span);
        }
        tr.append(td);
      }
      return tr;
    });
    $("host-rows").replaceChildren(...rows);
  }

  function renderHostStatus(hosts, all) {
    const group = state.hostsGroup;
    const filtered = hosts.length !== all.length;
    $("host-count").textContent = state.asOf === null ? "" :
      (filtered ? hosts.length + " of " : "") + all.length + " hosts" + (group ? " in " + group : "");
    $("host-caption").textContent = "Host information" + (group ? " of " + group : "");
    $("as-of").textContent = state.asOf ? "as of " + clock(state.asOf) : "";
    const empty = $("host-empty");
    if (state.asOf !== null && all.length === 0) {
      const known = currentNames();
      empty.textContent = !group ? "No hosts."
        : "No hosts in group " + group +
          (known.length && !known.includes(group) ? " (not a host definition name)." : ".");
      empty.hidden = false;
    } else if (state.asOf !== null && hosts.length === 0) {
      empty.textContent = "No hosts match the filter.";
      empty.hidden = false;
    } else {
      empty.hidden = true;
    }
    $("host-table").hidden = state.asOf !== null && hosts.length === 0;
    $("download-csv").disabled = $("download-json").disabled = state.asOf === null;
  }

  function sortBy(key) {
    const v = state.view;
    const dir = v.sort && v.sort.key === key ? -v.sort.dir : 1;
    v.sort = { key, dir };
    viewChanged();
  }

  // ---- Downloads --------------------------------------------------------------

  // RFC 4180: CR LF between records, a field quoted only when it holds a comma,
  // a quote or a line break, its quotes doubled.
  function csvField(value) {
    const text = value === null || value === undefined ? "" : String(value);
    return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  function csvOf(hosts) {
    const header = ["name", "ipv4", "ipv6", "state", "stateWord", "text2", "text3", "value1", "value2"];
    for (let i = 0; i < 10; i++) header.push("values[" + i + "]");
    header.push("since", "sinceBefore");
    const lines = [header.map(csvField).join(",")];
    for (const h of hosts) {
      const s = sinceOf(h);
      const values = Array.isArray(h.values) ? h.values : [];
      const fields = [h.name, h.ipv4, h.ipv6, h.state, state.words[h.state], h.text2, h.text3,
                      h.value1, h.value2];
      for (let i = 0; i < 10; i++) fields.push(values[i]);
      fields.push(s ? s.at.toISOString() : "", s ? (s.before ? "yes" : "no") : "");
      lines.push(fields.map(csvField).join(","));
    }
    return lines.join("\r\n") + "\r\n";
  }

  function jsonOf(hosts) {
    const v = state.view;
    return JSON.stringify({
      server: serverLabel(currentServer()) || null,
      group: state.hostsGroup,
      filter: { text: v.text, states: Array.from(v.states).sort() },
      sort: v.sort ? { key: v.sort.key, direction: v.sort.dir > 0 ? "ascending" : "descending" } : null,
      asOf: state.asOf ? state.asOf.toISOString() : null,
      stateWords: state.words,
      count: hosts.length,
      hosts: hosts.map((h) => {
        const s = sinceOf(h);
        const record = { name: h.name, ipv4: h.ipv4, ipv6: h.ipv6, state: h.state,
                         stateWord: state.words[h.state], text2: h.text2, text3: h.text3,
                         value1: h.value1, value2: h.value2, values: h.values };
        record.since = s ? s.at.toISOString() : null;
        record.sinceBefore = s ? s.before : null;
        return record;
      }),
    }, null, 2) + "\n";
  }

  function fileName(extension) {
    const parts = ["hosts", serverLabel(currentServer()), state.hostsGroup].filter(Boolean);
    return parts.join("-").replace(/[^A-Za-z0-9._-]+/g, "_") + "." + extension;
  }

  function download(text, type, name) {
    const url = URL.createObjectURL(new Blob([text], { type }));
    const a = document.createElement("a");
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }

  // ---- Multi-host processing --------------------------------------------------

  async function loadMultiHost() {
    $("multi-confirm").hidden = true;
    try {
      const s = await api("GET", onServer("/api/server"), undefined, "Reading the server");
      state.server = s;
      const refused = s.mayStartMultiHost === false;
      $("multi-start").disabled = refused;
      $("multi-refusal").hidden = !refused;
      $("multi-refusal").textContent = refused
        ? "Not permitted: " + (s.multiHostRefusal || "this user may not start multi-host processing.")
        : "";
      if (refused) {
        $("multi-start").setAttribute("aria-describedby", "multi-refusal");
      } else {
        $("multi-start").removeAttribute("aria-describedby");
      }
      await fetchNames();
      fillNameChoices($("multi-names"));
    } catch (err) {
      failed(err);
    }
  }

  function askMultiHost(event) {
    event.preventDefault();
    if ($("multi-start").disabled) return;
    clearMessage();
    const name = $("multi-name").value;
    $("multi-question").textContent = name
      ? "Start multi-host processing for " + name + "?"
      : "Start multi-host processing for all hosts?";
    $("multi-outcome").textContent = "";
    $("multi-confirm").hidden = false;
    $("multi-yes").focus();
  }

  function cancelMultiHost() {
    $("multi-confirm").hidden = true;
    $("multi-outcome").textContent = "Not started.";
    $("multi-start").focus();
  }

  async function startMultiHost() {
    const name = $("multi-name").value;
    $("multi-confirm").hidden = true;
    focusHeading("multi-host");
    try {
      await api("POST", onServer("/api/multi-host"), { name }, "Starting multi-host processing");
      $("multi-outcome").textContent = "Multi-host processing started" +
        (name ? " for " + name : " for all hosts") + ".";
    } catch (err) {
      $("multi-outcome").textContent = "";
      failed(err);
    }
  }

  // ---- Theme and shortcuts ----------------------------------------------------

  const THEMES = ["system", "light", "dark"];

  function stored(key) {
    try {
      return localStorage.getItem(key);
    } catch (err) {
      return null;
    }
  }
  function store(key, value) {
    try {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    } catch (err) {
      // A browser that keeps nothing: the choice lasts for this page.
    }
  }

  function applyTheme(theme) {
    if (theme === "light" || theme === "dark") document.documentElement.dataset.theme = theme;
    else delete document.documentElement.dataset.theme;
    $("theme-now").textContent = "(" + (THEMES.includes(theme) ? theme : "system") + ")";
  }

  function nextTheme() {
    const now = stored("tvbase-theme") || "system";
    const next = THEMES[(THEMES.indexOf(now) + 1) % THEMES.length];
    store("tvbase-theme", next === "system" ? null : next);
    applyTheme(next);
  }

  function shortcutsOn() {
    return stored("tvbase-shortcuts") !== "off";
  }

  let pendingG = 0;
  const JUMPS = { o: "overview", d: "definitions", h: "hosts", m: "multi-host" };

  function typing(target) {
    return target && (target.isContentEditable ||
      ["INPUT", "SELECT", "TEXTAREA"].includes(target.tagName));
  }

  function onKey(event) {
    if (event.key === "Escape" && !$("multi-confirm").hidden) {
      event.preventDefault();
      cancelMultiHost();
      return;
    }
    if (!shortcutsOn() || event.ctrlKey || event.metaKey || event.altKey || typing(event.target) ||
        $("shortcuts").open) return;
    if (event.key === "?") {
      event.preventDefault();
      openShortcuts();
    } else if (event.key === "/") {
      const filter = state.page === "hosts" ? $("host-filter")
        : state.page === "definitions" ? $("definition-filter") : null;
      if (filter) {
        event.preventDefault();
        filter.focus();
      }
    } else if (event.key === "g") {
      pendingG = Date.now();
    } else if (pendingG && Date.now() - pendingG < 1500 && JUMPS[event.key] && state.signedOn) {
      pendingG = 0;
      event.preventDefault();
      clearMessage();
      go(JUMPS[event.key]);
      focusHeading(state.page);
    } else {
      pendingG = 0;
    }
  }

  function openShortcuts() {
    $("shortcuts-on").checked = shortcutsOn();
    $("shortcuts").showModal();
  }

  // ---- Start ------------------------------------------------------------------

  async function start() {
    applyTheme(stored("tvbase-theme"));
    $("theme").addEventListener("click", nextTheme);
    $("shortcuts-open").addEventListener("click", openShortcuts);
    $("shortcuts-close").addEventListener("click", () => $("shortcuts").close());
    $("shortcuts-on").addEventListener("change", () =>
      store("tvbase-shortcuts", $("shortcuts-on").checked ? null : "off"));
    document.addEventListener("keydown", onKey);
    $("signon-form").addEventListener("submit", signOn);
    $("add-form").addEventListener("submit", addServer);
    $("logout").addEventListener("click", logOut);
    $("server-switch").addEventListener("change", () => {
      const id = state.servers.find((s) => String(s.id) === $("server-switch").value);
      if (id) switchTo(id.id);
    });
    $("definition-filter").addEventListener("input", applyFilter);
    $("definition-viewport").addEventListener("scroll", renderRows, { passive: true });
    $("group-form").addEventListener("submit", (event) => {
      event.preventDefault();
      clearMessage();
      state.view.group = $("group").value;
      state.hosts = [];
      state.asOf = null;
      writeHash("hosts");
      renderHosts();
      if (hostPoll) hostPoll.now();
    });
    for (const kind of ["input", "change"]) {
      $("host-filter").addEventListener(kind, () => {
        if (state.view.text === $("host-filter").value) return;
        state.view.text = $("host-filter").value;
        viewChanged();
      });
    }
    for (const button of document.querySelectorAll("#host-table th button"))
      button.addEventListener("click", () => sortBy(button.dataset.sort));
    $("download-csv").addEventListener("click", () =>
      download(csvOf(currentView()), "text/csv;charset=utf-8", fileName("csv")));
    $("download-json").addEventListener("click", () =>
      download(jsonOf(currentView()), "application/json", fileName("json")));
    $("multi-form").addEventListener("submit", askMultiHost);
    $("multi-yes").addEventListener("click", startMultiHost);
    $("multi-no").addEventListener("click", cancelMultiHost);
    try {
      const config = await api("GET", "/api/config", undefined, "Reading the console's settings");
      for (const prefix of ["", "add-"]) {
        $(prefix + "host").value = config.host;
        $(prefix + "port").value = config.port;
        $(prefix + "user").value = config.user;
      }
      if (config.stateWords) {
        for (const code of STATES) {
          const word = config.stateWords[code];
          if (typeof word === "string" && word) state.words[code] = word;
        }
      }
    } catch (err) {
      showMessage(err.message);
    }
    renderCountHeads();
    // A reload keeps a live session.
    try {
      const s = await api("GET", "/api/server", undefined, "Reading the server");
      state.csrf = s.csrfToken;
      state.signedOn = true;
      state.server = s;
      await loadServers();
      $("nav").hidden = false;
    } catch (err) {
      state.signedOn = false;
    }
    follow();
    document.body.dataset.ready = "1";
  }

  start();
})();
