#!/usr/bin/env bash
# Checks the Debian package that scripts/package made in BUILD/package, one aspect per call:
#
#   check-package.sh BUILD contents|validators|programs|service|desktop
#
# Exits 77 (skipped) when no package was made in that build folder (the sanitizer builds).
set -uo pipefail

build="$1"
aspect="$2"
deb=$(ls "$build"/package/ensemblo_*.deb 2>/dev/null | head -n 1)
if [[ -z "$deb" ]]; then
    echo "no package in $build/package (scripts/package makes it); skipped"
    exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/ensemblo-package-check-XXXXXX")"
cleanup() {
    [[ -n "${program_pids:-}" ]] && kill $program_pids 2>/dev/null
    [[ -n "${xvfb:-}" ]] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
root="$work/root"
dpkg-deb -x "$deb" "$root" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
expect() { # expect DESCRIPTION COMMAND...
    local what="$1"
    shift
    if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

case "$aspect" in
contents)
    for f in usr/bin/ensemblo usr/bin/ensemblo-directory usr/share/applications/ensemblo.desktop \
        usr/share/mime/packages/ensemblo.xml usr/share/metainfo/org.ensemblo.Ensemblo.metainfo.xml \
        usr/share/icons/hicolor/scalable/apps/ensemblo.svg usr/share/icons/hicolor/48x48/apps/ensemblo.png \
        usr/share/icons/hicolor/256x256/apps/ensemblo.png usr/share/ensemblo/screenshots/main.png \
        usr/lib/systemd/system/ensemblo-server@.service usr/share/doc/ensemblo/README.md; do
        expect "the package holds /$f" test -s "$root/$f"
    done
    expect "the programs are executable" test -x "$root/usr/bin/ensemblo" -a -x "$root/usr/bin/ensemblo-directory"
    # nothing outside /usr: removing the package leaves no file behind
    outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/' | grep -v '^\./$' || true)
    expect "every file is under /usr" test -z "$outside"
    expect "no maintainer scripts that could leave files" test -z "$(dpkg-deb -I "$deb" | grep -E ' (postinst|prerm|postrm|preinst) ' || true)"
    depends=$(dpkg-deb -f "$deb" Depends)
    for d in libopus0 libcurl4 libasound2 libx11-6 libfreetype6 "libjack-jackd2-0 | libjack0" fonts-dejavu-core; do
        expect "it depends on $d" grep -qF "$d" <<<"$depends"
    done
    expect "it is named ensemblo" test "$(dpkg-deb -f "$deb" Package)" = ensemblo
    ;;
validators)
    expect "desktop-file-validate accepts the desktop entry" \
        desktop-file-validate "$root/usr/share/applications/ensemblo.desktop"
    expect "the entry handles ensemblo:// and kiptune:// links and strip files" \
        grep -q '^MimeType=x-scheme-handler/ensemblo;x-scheme-handler/kiptune;application/x-ensemblo-channel-strip;$' \
        "$root/usr/share/applications/ensemblo.desktop"
    expect "appstreamcli accepts the metadata" \
        appstreamcli validate --no-net "$root/usr/share/metainfo/org.ensemblo.Ensemblo.metainfo.xml"
    expect "xmllint reads the MIME description" xmllint --noout "$root/usr/share/mime/packages/ensemblo.xml"
    expect "xmllint reads the SVG icon" xmllint --noout "$root/usr/share/icons/hicolor/scalable/apps/ensemblo.svg"
    mkdir -p "$work/mime/packages"
    cp "$root/usr/share/mime/packages/ensemblo.xml" "$work/mime/packages/"
    expect "update-mime-database takes it" update-mime-database "$work/mime"
    expect "*.encst files get the strip-setting type" grep -q 'application/x-ensemblo-channel-strip:\*\.encst' "$work/mime/globs"
    expect "*.ktcst files too" grep -q 'application/x-ensemblo-channel-strip:\*\.ktcst' "$work/mime/globs"
    ;;
programs)
    export HOME="$work/home"
    mkdir -p "$HOME"
    bin="$root/usr/bin"
    expect "ensemblo --version" bash -c "'$bin/ensemblo' --version | grep -q '^Ensemblo [0-9]'"
    expect "ensemblo --help names every mode" bash -c "out=\$('$bin/ensemblo' --help) && for m in --server --test-routing --test-plugin --snapshot --showcase --version; do grep -q -- \"\$m\" <<<\"\$out\" || exit 1; done"
    expect "ensemblo --server --help" bash -c "'$bin/ensemblo' --server --help | grep -q -- '--max-players'"
    expect "ensemblo --test-routing passes from its installed place" \
        bash -c "env -u DISPLAY '$bin/ensemblo' --test-routing > '$work/routing.txt' 2>&1; grep -q 'ALL ROUTING TESTS PASSED' '$work/routing.txt'"
    expect "the directory server answers --help" bash -c "'$bin/ensemblo-directory' --help >/dev/null 2>&1; [[ \$? -le 2 ]]"
    ;;
service)
    # the unit as installed, pointed at the extracted program
    mkdir -p "$work/units"
    sed "s|/usr/bin/ensemblo|$root/usr/bin/ensemblo|" "$root/usr/lib/systemd/system/ensemblo-server@.service" \
        > "$work/units/ensemblo-server@.service"
    expect "systemd-analyze verifies the server unit" \
        bash -c "systemd-analyze verify '$work/units/ensemblo-server@.service' 2>&1 | tee '$work/verify.txt'; ! grep -qiE 'error|fail|not executable|unknown' '$work/verify.txt'"
    expect "it is a template: one server per band" grep -q -- '--name "%I"' "$work/units/ensemblo-server@.service"
    ;;
desktop)
    # a desktop of our own: HOME, XDG folders, an X server; the extracted program on PATH
    export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
    export XDG_DATA_DIRS="$root/usr/share:/usr/share" PATH="$root/usr/bin:$PATH"
    unset XDG_MUSIC_DIR JACK_DEFAULT_SERVER BROWSER
    mkdir -p "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/mime/packages" "$XDG_CONFIG_HOME/Ensemblo"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="firstRunDone" val="1"/>\n</PROPERTIES>\n' \
        > "$XDG_CONFIG_HOME/Ensemblo/Ensemblo.settings"
    cp "$root/usr/share/applications/ensemblo.desktop" "$XDG_DATA_HOME/applications/"
    cp "$root/usr/share/mime/packages/ensemblo.xml" "$XDG_DATA_HOME/mime/packages/"
    update-mime-database "$XDG_DATA_HOME/mime"
    xdg-mime default ensemblo.desktop x-scheme-handler/ensemblo
    xdg-mime default ensemblo.desktop application/x-ensemblo-channel-strip
    expect "xdg-mime names Ensemblo for ensemblo:// links" \
        test "$(xdg-mime query default x-scheme-handler/ensemblo)" = ensemblo.desktop
    printf '<EnsembloChannelStrip><AuxSends><Send slot="0" bus="2" level="-4.0" pre="0"/></AuxSends></EnsembloChannelStrip>\n' \
        > "$work/Crunch.encst"
    expect "a .encst file is a strip setting" \
        test "$(xdg-mime query filetype "$work/Crunch.encst")" = application/x-ensemblo-channel-strip

    for n in $(seq 140 180); do [[ -e /tmp/.X$n-lock ]] || break; done
    Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.05; done
    export DISPLAY=":$n"
    window() { xwininfo -root -tree 2>/dev/null | grep -q "\"$1"; }
    waitfor() { # waitfor SECONDS COMMAND...
        local end=$((SECONDS + $1))
        shift
        until "$@"; do
            ((SECONDS > end)) && return 1
            sleep 0.2
        done
    }

    # (xdg-open without a desktop environment runs the program and waits for it)
    xdg-open "ensemblo://EN-abc123" > "$work/open1.txt" 2>&1 &
    expect "xdg-open of an invite link starts Ensemblo" waitfor 30 window "Ensemblo"
    expect "and its join dialog opens with the code" waitfor 20 window "Join"
    program_pids=$(pgrep -f "$root/usr/bin/ensemblo" | tr '\n' ' ')

    timeout 20 xdg-open "$work/Crunch.encst" > "$work/open2.txt" 2>&1
    sleep 2
    expect "the file went to the running window (no second program)" \
        test "$(pgrep -f "$root/usr/bin/ensemblo" | wc -l)" -eq 1
    kill -TERM $program_pids 2>/dev/null
    waitfor 20 bash -c "! pgrep -f '$root/usr/bin/ensemblo' >/dev/null"
    program_pids=""
    session="$XDG_CONFIG_HOME/Ensemblo/Session.xml"
    [[ -s "$session" ]] || session="$HOME/.config/Ensemblo/Session.xml"
    expect "the strip setting was loaded into the selected strip (saved at quit)" \
        grep -q '<Send slot="0" bus="2" level="-4' "$session"
    ;;
*)
    echo "unknown aspect $aspect"
    exit 2
    ;;
esac

((failures == 0)) && echo "all ok" || echo "$failures failed"
exit $((failures > 0))
