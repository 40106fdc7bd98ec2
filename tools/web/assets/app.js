// The console's pages: one document, a page per section, everything through
// the JSON API under /api/. No framework and no build step.
"use strict";

(function () {
  const ROW_HEIGHT = 28;
  // The words of the library's host states (0, 1, 2) as the console shows them.
  const STATE_WORDS = { 0: "stopped", 1: "running", 2: "waiting" };

  const state = { csrf: "", server: null, names: null, filtered: null, hosts: [], sort: null };
  const $ = (id) => document.getElementById(id);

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

  // A failure on a page: a lost session sends the operator back to the sign-on.
  function failed(err) {
    const lost = err.status === 401 || (err.doc && err.doc.sessionEnded);
    if (lost) {
      state.csrf = "";
      state.server = null;
      $("nav").hidden = true;
      go("signon");
    }
    showMessage(err.message || String(err));
  }

  // ---- Pages ------------------------------------------------------------------

  const PAGES = ["signon", "overview", "definitions", "hosts", "multi-host"];

  function go(page) {
    if (location.hash !== "#" + page) {
      history.replaceState(null, "", "#" + page);
    }
    show(page);
  }

  function show(page) {
    if (!state.server && page !== "signon") page = "signon";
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

  window.addEventListener("hashchange", () => {
    clearMessage();
    show(location.hash.slice(1) || "overview");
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

  // ---- Sign-on and log-out ----------------------------------------------------

  async function signOn(event) {
    event.preventDefault();
    clearMessage();
    const port = Number($("port").value);
    const body = { host: $("host").value.trim(), port: Number.isInteger(port) ? port : 0,
                   user: $("user").value, password: $("password").value };
    $("signon").disabled = true;
    try {
      const doc = await api("POST", "/api/session", body, "Sign-on");
      $("password").value = "";
      state.server = doc;
      state.csrf = doc.csrfToken;
      state.names = null;
      $("nav").hidden = false;
      go(location.hash && location.hash !== "#signon" ? location.hash.slice(1) : "overview");
    } catch (err) {
      $("password").value = "";
      failed(err);
      $("password").focus();
    } finally {
      body.password = "";
      $("signon").disabled = false;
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
    state.csrf = "";
    state.server = null;
    state.names = null;
    $("nav").hidden = true;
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

  async function loadOverview() {
    try {
      const s = await api("GET", "/api/server", undefined, "Reading the server");
      state.server = s;
      fillValues($("server-values"), [
        ["Host", s.host || s.hostName], ["Host name", s.hostName], ["Address", s.address],
        ["Port", s.port], ["Protocol level", s.protocolLevel], ["Signed on as", s.user],
        ["Second name", s.extraName], ["Attribute", s.attribute],
        ["Extended layout", s.extendedLayout ? "yes" : "no"]]);
      const e = await api("GET", "/api/environment", undefined, "Reading the environment");
      fillValues($("environment-values"), [
        ["First byte", e.firstByte], ["Number", e.number], ["Values", e.values.join(", ")],
        ["Flag bit 0", e.flagBit0], ["Flag bit 1", e.flagBit1], ["Last byte", e.lastByte],
        ["Last number", e.lastNumber]]);
      const w = await api("GET", "/api/web-server", undefined, "Reading the web server information");
      fillValues($("web-values"), [["Info byte", w.infoByte], ["Info number", w.infoNumber]]);
    } catch (err) {
      failed(err);
    }
  }

  // ---- Host definitions: a virtual list ---------------------------------------

  async function fetchNames() {
    const doc = await api("GET", "/api/host-definitions", undefined, "Reading the host definitions");
    state.names = doc.names;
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

  function applyFilter() {
    const names = state.names || [];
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
      name.textContent = state.names[indices[k]];
      li.append(number, name);
      items.push(li);
    }
    rows.replaceChildren(...items);
    rows.style.transform = "translateY(" + first * ROW_HEIGHT + "px)";
  }

  // ---- Hosts ------------------------------------------------------------------

  function fillNameChoices(list) {
    const names = state.names || [];
    const options = names.slice(0, 500).map((n) => {
      const o = document.createElement("option");
      o.value = n;
      return o;
    });
    list.replaceChildren(...options);
  }

  async function loadHosts() {
    try {
      if (!state.names) await fetchNames();
      fillNameChoices($("group-names"));
      await showHosts();
    } catch (err) {
      failed(err);
    }
  }

  async function showHosts() {
    const group = $("group").value;
    const doc = await api("GET", "/api/hosts?group=" + encodeURIComponent(group), undefined,
      "Reading the host information");
    state.hosts = doc.hosts;
    $("host-count").textContent = doc.count + " hosts" + (group ? " in " + group : "");
    $("host-caption").textContent = "Host information" + (group ? " of " + group : "");
    renderHosts();
  }

  function renderHosts() {
    const hosts = state.hosts.slice();
    if (state.sort) {
      const { key, dir } = state.sort;
      hosts.sort((a, b) => {
        const x = a[key], y = b[key];
        const c = typeof x === "number" ? x - y : String(x).localeCompare(String(y));
        return dir * c;
      });
    }
    const rows = hosts.map((h) => {
      const tr = document.createElement("tr");
      for (const key of ["name", "ipv4", "ipv6", "state", "text2", "text3"]) {
        const td = document.createElement("td");
        if (key === "state") {
          const badge = document.createElement("span");
          badge.className = "badge state-" + h.state;
          badge.textContent = STATE_WORDS[h.state] || "state " + h.state;
          td.append(badge);
        } else {
          td.textContent = h[key];
        }
        tr.append(td);
      }
      return tr;
    });
    $("host-rows").replaceChildren(...rows);
    for (const th of document.querySelectorAll("#host-table th")) {
      const key = th.querySelector("button").dataset.sort;
      if (state.sort && state.sort.key === key)
        th.setAttribute("aria-sort", state.sort.dir > 0 ? "ascending" : "descending");
      else th.removeAttribute("aria-sort");
    }
  }

  function sortBy(key) {
    const dir = state.sort && state.sort.key === key ? -state.sort.dir : 1;
    state.sort = { key, dir };
    renderHosts();
  }

  // ---- Multi-host processing --------------------------------------------------

  async function loadMultiHost() {
    $("multi-confirm").hidden = true;
    try {
      if (!state.names) await fetchNames();
      fillNameChoices($("multi-names"));
    } catch (err) {
      failed(err);
    }
  }

  function askMultiHost(event) {
    event.preventDefault();
    clearMessage();
    const name = $("multi-name").value;
    $("multi-question").textContent = name
      ? "Start multi-host processing for " + name + "?"
      : "Start multi-host processing for all hosts?";
    $("multi-outcome").textContent = "";
    $("multi-confirm").hidden = false;
    $("multi-yes").focus();
  }

  async function startMultiHost() {
    const name = $("multi-name").value;
    $("multi-confirm").hidden = true;
    try {
      await api("POST", "/api/multi-host", { name }, "Starting multi-host processing");
      $("multi-outcome").textContent = "Multi-host processing started" +
        (name ? " for " + name : " for all hosts") + ".";
    } catch (err) {
      $("multi-outcome").textContent = "";
      failed(err);
    }
  }

  // ---- Start ------------------------------------------------------------------

  async function start() {
    $("signon-form").addEventListener("submit", signOn);
    $("logout").addEventListener("click", logOut);
    $("definition-filter").addEventListener("input", applyFilter);
    $("definition-viewport").addEventListener("scroll", renderRows, { passive: true });
    $("group-form").addEventListener("submit", (event) => {
      event.preventDefault();
      clearMessage();
      showHosts().catch(failed);
    });
    for (const button of document.querySelectorAll("#host-table th button"))
      button.addEventListener("click", () => sortBy(button.dataset.sort));
    $("multi-form").addEventListener("submit", askMultiHost);
    $("multi-yes").addEventListener("click", startMultiHost);
    $("multi-no").addEventListener("click", () => {
      $("multi-confirm").hidden = true;
      $("multi-outcome").textContent = "Not started.";
    });
    try {
      const config = await api("GET", "/api/config", undefined, "Reading the console's settings");
      $("host").value = config.host;
      $("port").value = config.port;
      $("user").value = config.user;
    } catch (err) {
      showMessage(err.message);
    }
    // A reload keeps a live session.
    try {
      const s = await api("GET", "/api/server", undefined, "Reading the server");
      state.server = s;
      state.csrf = s.csrfToken;
      $("nav").hidden = false;
    } catch (err) {
      state.server = null;
    }
    const wanted = location.hash.slice(1);
    show(state.server ? (PAGES.includes(wanted) && wanted !== "signon" ? wanted : "overview") : "signon");
    document.body.dataset.ready = "1";
  }

  start();
})();
