#!/usr/bin/env bash
# Checks of what `cmake --install` puts in place. One check per call:
#   check_install.sh install BUILD_DIR STAGE      install into STAGE (fresh)
#   check_install.sh WHAT STAGE APP_ID VERSION    WHAT: files, desktop, appstream, man
#   check_install.sh deb BUILD_DIR OUT APP_ID VERSION  build the .deb into OUT and look inside
#   check_install.sh codecs STAGE SAMPLE          the installed CLI on a TIFF, with and without its codec module
# Exit 0 passed, 1 failed, 77 skipped (a validator is not installed).
set -uo pipefail

fail() { echo "FAIL: $*" >&2; status=1; }
status=0
what=$1

case "$what" in
install)
    build=$2 stage=$3
    rm -rf "$stage"
    cmake --install "$build" --prefix "$stage" >/dev/null || { echo "FAIL: cmake --install" >&2; exit 1; }
    exit 0 ;;
codecs)
    stage=$2 sample=$3
    module=$stage/lib/velmora/opencv-codecs.so
    [ -f "$module" ] || { echo "FAIL: $module missing" >&2; exit 1; }
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    "$stage/bin/velmora-cli" denoise "$sample" -o "$tmp/out.tif" >"$tmp/log" 2>&1 \
        || fail "denoise to TIFF: $(cat "$tmp/log")"
    "$stage/bin/velmora-cli" denoise "$tmp/out.tif" -o "$tmp/back.png" >"$tmp/log" 2>&1 \
        || fail "denoise of a TIFF: $(cat "$tmp/log")"
    # A copy of the program without the module beside it: the TIFF is refused,
    # the message names the module's path.
    mkdir -p "$tmp/bin" && cp "$stage/bin/velmora-cli" "$tmp/bin/"
    if "$tmp/bin/velmora-cli" denoise "$tmp/out.tif" -o "$tmp/none.png" >"$tmp/log" 2>&1; then
        fail "a TIFF was read without the codec module"
    fi
    grep -qF "$tmp/lib/velmora/opencv-codecs.so" "$tmp/log" || fail "no module path in: $(cat "$tmp/log")"
    # A file there that is no library: refused the same way, no crash.
    mkdir -p "$tmp/lib/velmora" && echo "not a library" >"$tmp/lib/velmora/opencv-codecs.so"
    "$tmp/bin/velmora-cli" denoise "$tmp/out.tif" -o "$tmp/none.png" >"$tmp/log" 2>&1
    [ $? -eq 1 ] || fail "a broken codec module did not end in a plain failure: $(cat "$tmp/log")"
    grep -qF "cannot open $tmp/out.tif: $tmp/lib/velmora/opencv-codecs.so: " "$tmp/log" \
        || fail "unexpected message for a broken module: $(cat "$tmp/log")"
    # The programs themselves must not pull OpenCV's codecs in at start-up.
    for bin in velmora velmora-cli; do
        ! ldd "$stage/bin/$bin" | grep -q opencv_imgcodecs || fail "bin/$bin links opencv_imgcodecs"
    done
    [ $status -eq 0 ] && echo "codecs: ok"
    exit $status ;;
deb)
    build=$2 out=$3 id=$4 version=$5
    command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null \
        || { echo "dpkg-deb or dpkg-shlibdeps not installed"; exit 77; }
    rm -rf "$out"
    log=$(cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" 2>&1) || { echo "FAIL: cpack: $log" >&2; exit 1; }
    deb=$(ls "$out"/velmora_"$version"_*.deb 2>/dev/null | head -n 1)
    [ -f "$deb" ] || { echo "FAIL: no velmora_${version}_*.deb in $out: $log" >&2; exit 1; }
    # Dependencies found from the linked libraries, and the Qt platform plugins
    # that nothing links but the application cannot start without.
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libfftw3-single3 libgomp1 \
               libopencv-core libopencv-imgcodecs libexiv2 libraw libgif7 libimagequant0 qt6-qpa-plugins; do
        grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
    done
    files=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
    for f in ./usr/bin/velmora ./usr/bin/velmora-cli ./usr/lib/velmora/opencv-codecs.so \
             ./usr/share/applications/$id.desktop \
             ./usr/share/metainfo/$id.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/$id.svg \
             ./usr/share/icons/hicolor/512x512/apps/$id.png ./usr/share/man/man1/velmora.1.gz \
             ./usr/share/man/man1/velmora-cli.1.gz ./usr/share/man/man1/velmora-cli-denoise.1.gz; do
        grep -qx -- "$f" <<<"$files" || fail "$deb lacks $f"
    done
    # Nothing of the build or the tests rides along.
    extra=$(grep -vE '^\./usr/(bin/velmora(-cli)?|lib/velmora/(opencv-codecs\.so)?|share/(applications|metainfo|icons|man)(/.*)?)$|^\./(usr/?)?$|^\./usr/(bin|lib|share)/$' <<<"$files")
    [ -z "$extra" ] || fail "unexpected files in $deb: $extra"
    [ $status -eq 0 ] && echo "deb: ok ($deb)"
    exit $status ;;
esac

stage=$2 id=$3 version=$4
share=$stage/share
desktop=$share/applications/$id.desktop
metainfo=$share/metainfo/$id.metainfo.xml

# Width and height of a PNG, from its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $3*256+$4, $7*256+$8 }'; }

case "$what" in
files)
    for bin in velmora velmora-cli; do
        [ -x "$stage/bin/$bin" ] || fail "bin/$bin missing or not executable"
    done
    [ -f "$desktop" ] || fail "$desktop missing"
    [ -f "$metainfo" ] || fail "$metainfo missing"
    [ -s "$share/icons/hicolor/scalable/apps/$id.svg" ] || fail "scalable icon missing"
    for s in 16 22 24 32 48 64 128 256 512; do
        icon=$share/icons/hicolor/${s}x${s}/apps/$id.png
        if [ ! -f "$icon" ]; then fail "$icon missing"; continue; fi
        [ "$(png_size "$icon")" = "${s}x${s}" ] || fail "$icon is $(png_size "$icon"), not ${s}x${s}"
    done
    grep -qx "Icon=$id" "$desktop" || fail "the desktop file does not name the icon $id"
    grep -qx "Exec=velmora %F" "$desktop" || fail "the desktop file does not start velmora with the files"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
        || fail "the metainfo does not launch $id.desktop"
    # The newest release notes are those of this version.
    first=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
    [ "$first" = "$version" ] || fail "newest release in the metainfo is '$first', the project is $version"
    ;;
desktop)
    command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate not installed"; exit 77; }
    out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate: $out"
    ;;
appstream)
    command -v appstreamcli >/dev/null || { echo "appstreamcli not installed"; exit 77; }
    appstreamcli validate --no-net --pedantic --explain "$metainfo" || fail "appstreamcli validate"
    ;;
man)
    command -v man >/dev/null || { echo "man not installed"; exit 77; }
    mandir=$share/man/man1
    export MANWIDTH=200 LC_ALL=C.UTF-8
    # The options of a help text: words starting with - or -- after a blank,
    # the line start or a comma.
    options() { grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[ ,]*//' | sort -u; }
    # Page PAGE must show every option of the help text the command prints.
    check_page() {
        local page=$mandir/$1.1.gz; shift
        if [ ! -f "$page" ]; then fail "$page missing"; return; fi
        local text help
        text=$(man -l "$page" 2>/dev/null | col -b)
        [ -n "$text" ] || { fail "man -l $page shows nothing"; return; }
        help=$("$@") || { fail "$* failed"; return; }
        while read -r opt; do
            grep -qF -- "$opt" <<<"$text" || fail "$page does not show $opt (from: $*)"
        done < <(options <<<"$help")
    }
    check_page velmora "$stage/bin/velmora" --help
    check_page velmora-cli "$stage/bin/velmora-cli" --help
    commands=$("$stage/bin/velmora-cli" --help | sed -n '/^commands:/,/^$/p' | grep -oE '^  [a-z][a-z0-9-]*' | tr -d ' ')
    [ -n "$commands" ] || fail "no commands in velmora-cli --help"
    for c in $commands; do
        check_page "velmora-cli-$c" "$stage/bin/velmora-cli" "$c" --help
    done
    ;;
*)
    echo "unknown check $what" >&2; exit 2 ;;
esac
[ $status -eq 0 ] && echo "$what: ok"
exit $status
