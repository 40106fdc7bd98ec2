#!/usr/bin/env bash
# Builds the three Debian packages from a copy of the source tree with
# dpkg-buildpackage (debian/), and checks them:
#   - lintian reports no error and no warning on any of them;
#   - each holds what it should, and depends only on what its files need;
#   - unpacked into a scratch root, with the source and build trees hidden,
#     `tvbase demo` runs from there, `tvbase demo --web` serves the console's
#     pages from there until stopped, and an outside project builds and runs
#     against the -dev package's files (find_package and pkg-config);
#   - every systemd unit verifies clean, runs as an account the package's
#     sysusers.d file makes, reads its environment file only if it is there,
#     and rates no worse in `systemd-analyze security --offline=yes` than the
#     level and the unmet checks recorded below;
#   - no postinst starts a unit (nothing is started).
#   check_debian.sh VERSION [JOBS]
#   check_debian.sh --built DIR VERSION   checks the packages already in DIR
set -euo pipefail
built=
if [[ ${1:-} == --built ]]; then built=$(cd "${2:?usage: check_debian.sh --built DIR VERSION}" && pwd); shift 2; fi
version=${1:?usage: check_debian.sh VERSION [JOBS]}; jobs=${2:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# The tree the packages were built in (a copy of the source tree, beside them).
build_tree=$built
if [[ -z $built ]]; then
  # dpkg-buildpackage writes beside the tree it builds: a copy keeps the
  # packages and the build directory out of the checkout. The copy holds the
  # files git knows of (committed or not), not build trees.
  mkdir "$scratch/src"
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
     xargs -0 tar -cf - --no-recursion) | tar -xf - -C "$scratch/src"
  started=$SECONDS
  (cd "$scratch/src" &&
     DEB_BUILD_OPTIONS="noautodbgsym parallel=$jobs" dpkg-buildpackage -b -us -uc \
       >"$scratch/build.log" 2>&1) || { tail -n 60 "$scratch/build.log"; fail "dpkg-buildpackage"; }
  echo "packages built in $((SECONDS - started)) s"
  built=$scratch
  build_tree=$scratch/src
fi

declare -A deb
for package in libtvbase0 libtvbase-dev tvbase-tools; do
  deb[$package]=$built/${package}_${version}_${arch}.deb
  [[ -f ${deb[$package]} ]] || fail "no ${package}_${version}_${arch}.deb: $(ls "$built")"
done
extra=$(cd "$built" && ls ./*.deb | grep -v -E "^\./(libtvbase0|libtvbase-dev|tvbase-tools)_" || true)
[[ -z $extra ]] || fail "packages nobody asked for: $extra"

echo "--- lintian"
for package in libtvbase0 libtvbase-dev tvbase-tools; do
  lintian --allow-root --fail-on error,warning --display-level '>=warning' "${deb[$package]}" ||
    fail "lintian on $package"
done

echo "--- contents and dependencies"
contents() { dpkg-deb -c "${deb[$1]}" | awk '{print $6}' | sed 's|^\./|/|'; }
has() { contents "$1" | grep -qx -- "$2" || fail "$1 has no $2"; }
lacks() { ! contents "$1" | grep -q -- "$2" || fail "$1 holds $2: $(contents "$1" | grep -- "$2")"; }
for package in libtvbase0 libtvbase-dev tvbase-tools; do
  has "$package" "/usr/share/doc/$package/copyright"
  dpkg-deb --fsys-tarfile "${deb[$package]}" |
    tar -xOf - "./usr/share/doc/$package/copyright" | grep -q '^License: Expat' ||
    fail "$package: the copyright file names no MIT (Expat) licence"
done
has libtvbase0 "/usr/lib/$multiarch/libtvbase.so.$version"
has libtvbase0 "/usr/lib/$multiarch/libtvbase.so.0"
lacks libtvbase0 "/usr/lib/$multiarch/libtvbase.so$"
lacks libtvbase0 /usr/bin/
has libtvbase-dev /usr/include/tvbase.h
has libtvbase-dev "/usr/lib/$multiarch/libtvbase.so"
has libtvbase-dev "/usr/lib/$multiarch/pkgconfig/tvbase.pc"
has libtvbase-dev "/usr/lib/$multiarch/cmake/tvbase/tvbaseConfig.cmake"
has libtvbase-dev /usr/share/doc/libtvbase-dev/api.md
lacks libtvbase-dev "libtvbase.so.0"
for file in /usr/bin/tvbase /usr/bin/tvbase-server /usr/share/tvbase/sample-config.json \
            /usr/share/man/man1/tvbase.1.gz /usr/share/man/man8/tvbase-server.8.gz \
            /usr/share/man/man5/tvbase-server.json.5.gz /lib/systemd/system/tvbase-server.service /lib/systemd/system/tvbase-web.service \
            /usr/lib/sysusers.d/tvbase-tools.conf /usr/bin/tvbase-web \
            /usr/share/man/man1/tvbase-web.1.gz /usr/share/tvbase/web/index.html \
            /usr/bin/tvbase-exporter /usr/share/man/man1/tvbase-exporter.1.gz \
            /lib/systemd/system/tvbase-exporter.service \
            /usr/share/tvbase/exporter/exporter-example.json \
            /usr/share/tvbase/exporter/tvbase-alerts.yml \
            /usr/share/doc/tvbase-tools/web.md /usr/share/doc/tvbase-tools/openapi.json \
            /usr/share/doc/tvbase-tools/server-configuration.md; do
  has tvbase-tools "$file"
done
lacks tvbase-tools "libtvbase.so"
depends() { dpkg-deb -f "${deb[$1]}" Depends; }
# The library needs the C and C++ runtimes and nothing else: no libssl3, no
# libcrypt1 (those are the server's).
lib_depends=$(depends libtvbase0)
for dependency in $(echo "$lib_depends" | tr ',' '\n' | sed 's/(.*//; s/ //g'); do
  case $dependency in libc6 | libstdc++6 | libgcc-s1) ;; *) fail "libtvbase0 depends on $dependency ($lib_depends)" ;; esac
done
[[ $(depends libtvbase-dev) == "libtvbase0 (= $version)" ]] ||
  fail "libtvbase-dev depends on '$(depends libtvbase-dev)'"
[[ $(depends tvbase-tools) == *libssl3* && $(depends tvbase-tools) == *libcrypt1* ]] ||
  fail "tvbase-tools depends on '$(depends tvbase-tools)'"

echo "--- the scratch root"
root=$scratch/root
for package in libtvbase0 libtvbase-dev tvbase-tools; do dpkg -x "${deb[$package]}" "$root"; done
# The source tree (and with it every build tree beneath it) and the tree the
# packages were built in are hidden under empty directories: the demo can
# only use what the packages hold.
mkdir "$scratch/empty"
# A mount namespace of its own: as root directly; otherwise (or where root may
# not make one, as in some containers) inside a user namespace.
unshare_cmd=(unshare --mount)
if [[ $(id -u) -ne 0 ]] || ! unshare --mount true 2>/dev/null; then
  unshare_cmd=(unshare --user --map-root-user --mount)
fi
"${unshare_cmd[@]}" bash -c '
  set -e
  mount --bind "$1" "$2"; mount --bind "$1" "$3"
  [[ -z $(ls -A "$2") ]] || { echo "the source tree is still visible" >&2; exit 1; }
  env -u TVBASE_WRAPPING_KEY_PHRASE "$4/usr/bin/tvbase" demo
  # With --web: the console of the package in front of the server, until
  # stopped (by SIGTERM: a background job of a script ignores SIGINT).
  env -u TVBASE_WRAPPING_KEY_PHRASE "$4/usr/bin/tvbase" demo --web >"$5" 2>&1 &
  demo=$!
  url=
  for _ in $(seq 300); do
    url=$(sed -n "s|^tvbase demo: web console at http://127\.0\.0\.1:\([0-9]*\)/$|\1|p" "$5")
    [[ -n $url ]] && break
    sleep 0.1
  done
  [[ -n $url ]] || { kill "$demo"; echo "tvbase demo --web printed no URL" >&2; exit 1; }
  exec 3<>"/dev/tcp/127.0.0.1/$url"
  printf "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" >&3
  read -r -t 10 status <&3 || true
  exec 3<&-
  kill -TERM "$demo"
  wait "$demo" || { echo "tvbase demo --web ended with $?" >&2; exit 1; }
  [[ $status == "HTTP/1.1 200"* ]] || { echo "the console answered: $status" >&2; exit 1; }
' _ "$scratch/empty" "$source_dir" "$build_tree" "$root" "$scratch/web-demo.out" \
  >"$scratch/demo.out" 2>&1 ||
  { cat "$scratch/demo.out" "$scratch/web-demo.out" 2>/dev/null; fail "tvbase demo from the scratch root"; }
grep -qx 'demo finished' "$scratch/demo.out" || { cat "$scratch/demo.out"; fail "the demo did not finish"; }
echo "tvbase demo and tvbase demo --web ran from the scratch root"
# The web console finds its pages inside the unpacked package: it gets as far as
# listening, on an address this machine does not have.
out=$("$root/usr/bin/tvbase-web" --listen 192.0.2.1 --port 1 2>&1 || true)
[[ $out == *"cannot listen"* ]] || fail "tvbase-web does not find its pages: $out"

echo "--- the systemd units"
# Every unit the package ships: it starts a program of the package by its
# packaged path, as an account the package makes, verifies clean and is
# hardened as far as recorded here: the exposure level each unit rates, and the
# checks it leaves unmet (most of them what serving TCP needs: the host's
# network, Internet sockets, any client address). A directive dropped shows as
# one more unmet check even where the rounded level stays the same.
declare -A recorded_exposure=([tvbase-server.service]=1.3 [tvbase-web.service]=1.4
                           [tvbase-exporter.service]=1.3)
unmet_allowed=(
  "SystemCallFilter=~@resources" "RootDirectory=/RootImage=" "PrivateMounts="
  "RestrictAddressFamilies=~AF_(INET|INET6)" "PrivateNetwork=" "DeviceAllow=" "IPAddressDeny="
)
# The console talks to each session's worker over a socketpair (AF_UNIX).
declare -A unit_unmet_allowed=([tvbase-web.service]="RestrictAddressFamilies=~AF_UNIX")
sysusers=$root/usr/lib/sysusers.d/tvbase-tools.conf
shopt -s nullglob
units=("$root"/lib/systemd/system/*.service)
shopt -u nullglob
((${#units[@]})) || fail "no systemd unit in tvbase-tools"
mkdir "$scratch/unit"
for unit in "${units[@]}"; do
  name=$(basename "$unit")
  program=$(sed -n 's|^ExecStart=\(/usr/bin/[^ ]*\).*|\1|p' "$unit")
  [[ -n $program && -x $root$program ]] ||
    fail "$name: ExecStart is not a program of the package: $(grep ExecStart= "$unit")"
  # Its account, and the group it names, are made on installation: a unit whose
  # User= nobody makes fails to start, and one without User= runs as root.
  user=$(sed -n 's/^User=//p' "$unit")
  [[ -n $user ]] || fail "$name: no User=, it would run as root"
  awk -v u="$user" '$1 == "u" && $2 == u { found = 1 } END { exit !found }' "$sysusers" ||
    fail "$name: User=$user, an account $(basename "$sysusers") does not make"
  group=$(sed -n 's/^Group=//p' "$unit")
  [[ -z $group ]] ||
    awk -v g="$group" '($1 == "u" || $1 == "g") && $2 == g { found = 1 } END { exit !found }' "$sysusers" ||
    fail "$name: Group=$group, a group $(basename "$sysusers") does not make"
  # The environment files are the administrator's to write, and may be left out
  # (the server's key phrase can stand in its configuration): a required one
  # that is missing keeps the unit from starting at all.
  while read -r file; do
    [[ $file == -* ]] || fail "$name: EnvironmentFile=$file is required; it must be optional (-$file)"
  done < <(sed -n 's/^EnvironmentFile=//p' "$unit")
  # verify checks that the programs exist, on this machine: a copy of the unit
  # starts the unpacked program instead, and its man pages are looked up there.
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$scratch/unit/$name"
  MANPATH=$root/usr/share/man systemd-analyze verify "$scratch/unit/$name" \
    >"$scratch/verify.log" 2>&1 || { cat "$scratch/verify.log"; fail "systemd-analyze verify $name"; }
  [[ ! -s $scratch/verify.log ]] || { cat "$scratch/verify.log"; fail "systemd-analyze verify $name is not clean"; }
  systemd-analyze security --offline=yes "$unit" >"$scratch/security.log" 2>&1 || true
  exposure=$(sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p' "$scratch/security.log")
  [[ -n $exposure ]] || { cat "$scratch/security.log"; fail "$name: no exposure level from systemd-analyze security"; }
  recorded=${recorded_exposure[$name]:-}
  [[ -n $recorded ]] || fail "$name: exposure level $exposure; record the level it is hardened to here"
  awk -v e="$exposure" -v r="$recorded" 'BEGIN { exit !(e <= r) }' ||
    fail "$name: exposure level $exposure, above its recorded $recorded"
  while read -r check; do
    allowed=0
    for known in "${unmet_allowed[@]}" ${unit_unmet_allowed[$name]:-}; do
      [[ $check == "$known" ]] && allowed=1
    done
    ((allowed)) || fail "$name: $check is not met ($(grep -F -- "✗ $check " "$scratch/security.log" | sed 's/  */ /g'))"
  done < <(sed -n 's/^✗ \([^ ]*\) .*/\1/p' "$scratch/security.log")
  echo "$name verified; exposure level $exposure"
done

echo "--- the maintainer scripts"
# The units are installed, not started: the server and the console need a
# configuration and a key phrase their administrator writes first. Nothing in
# postinst may start or restart one (debhelper's snippet does that through
# deb-systemd-invoke; a unit the administrator enabled stays enabled on upgrade,
# through deb-systemd-helper, which starts nothing).
for package in libtvbase0 libtvbase-dev tvbase-tools; do
  dpkg-deb -e "${deb[$package]}" "$scratch/control-$package"
  script=$scratch/control-$package/postinst
  [[ -f $script ]] || continue
  if grep -n -E 'deb-systemd-invoke|invoke-rc\.d|systemctl .*(start|restart)' "$script"; then
    fail "$package's postinst starts a unit (the lines above)"
  fi
done
echo "no postinst starts a unit"

echo "--- an outside project against the -dev package"
bash "$here/../consumer/run.sh" --prefix "$root/usr" "$version"
