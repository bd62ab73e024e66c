#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks it as a user would receive it: its
# files at their paths, its control fields and dependencies, the desktop entry and AppStream
# metainfo validated, the manual pages rendered without warnings, the packaged programs' version,
# and the post-installation step granting cap_net_raw to the three programs and nothing more.
# Usage: deb_package_test.sh BUILD_DIR VERSION
set -uo pipefail

build_dir=$1
version=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli man; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing (scripts/install-deps installs it)"
        exit 1
    }
done

if ! cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack could not build the package"
    exit 1
fi
shopt -s nullglob
debs=("$work"/out/quorvel_"$version"_*.deb)
shopt -u nullglob
if ((${#debs[@]} != 1)); then
    ls -l "$work/out"
    echo "FAIL: expected one quorvel_${version}_ARCH.deb"
    exit 1
fi
deb=${debs[0]}

# Files at their paths.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
expected_files=(
    /usr/bin/quorvel
    /usr/bin/quorvel-programmer
    /usr/bin/quorvel-workbench
    /usr/share/applications/quorvel-programmer.desktop
    /usr/share/applications/quorvel-workbench.desktop
    /usr/share/metainfo/org.quorvel.programmer.metainfo.xml
    /usr/share/man/man1/quorvel.1.gz
    /usr/share/man/man1/quorvel-programmer.1.gz
    /usr/share/man/man1/quorvel-workbench.1.gz
    /usr/share/bash-completion/completions/quorvel
)
for size in 16 32 48 64 128 256; do
    expected_files+=("/usr/share/icons/hicolor/${size}x${size}/apps/quorvel-programmer.png")
done
for file in "${expected_files[@]}"; do
    grep -qxF "$file" "$work/contents" || fail "the package lacks $file"
done
# Nothing from the build or test tree, and nothing outside /usr.
if grep -v '^/usr\(/\|$\)' "$work/contents" | grep -qv '^/$'; then
    fail "the package has files outside /usr: $(grep -v '^/usr' "$work/contents" | tr '\n' ' ')"
fi
# (A benchmark is "bench" after a separator: the workbench is no benchmark.)
build_files='test\|soak\|\(^\|[/_-]\)bench\|e2e_probe\|\.a$'
if grep -q "$build_files" "$work/contents"; then
    fail "the package carries test or build files: $(grep "$build_files" "$work/contents" | tr '\n' ' ')"
fi

# Control fields: dependencies from the libraries, plus setcap's package for the postinst.
[[ $(dpkg-deb -f "$deb" Package) == quorvel ]] || fail "Package is not quorvel"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "Version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libcap2-bin libpcap0.8 libqt6widgets6 libc6; do
    pattern="(^|[ ,])${dependency}([ ,(]|\$)"
    [[ $depends =~ $pattern ]] || fail "Depends lacks $dependency: $depends"
done

# The installed files themselves.
dpkg-deb -x "$deb" "$work/root"
for entry in quorvel-programmer quorvel-workbench; do
    desktop-file-validate "$work/root/usr/share/applications/$entry.desktop" ||
        fail "desktop-file-validate rejects the desktop entry $entry"
done
metainfo=$work/root/usr/share/metainfo/org.quorvel.programmer.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
    fail "appstreamcli rejects the metainfo: $(cat "$work/appstream.log")"
# The newest release named in the metainfo is this version: a new version needs its entry.
newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -1 | cut -d'"' -f2)
[[ $newest == "$version" ]] || fail "the metainfo's newest release is $newest, not $version"

for page in quorvel quorvel-programmer quorvel-workbench; do
    file=$work/root/usr/share/man/man1/$page.1.gz
    [[ -f $file ]] || continue
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" >"$work/$page.txt" 2>"$work/$page.err" ||
        fail "man -l $page.1.gz failed"
    [[ -s $work/$page.err ]] && fail "man -l $page.1.gz warns: $(cat "$work/$page.err")"
    grep -q "^NAME" "$work/$page.txt" || fail "$page.1.gz renders without a NAME section"
done

for program in quorvel quorvel-programmer quorvel-workbench; do
    got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/$program" --version 2>&1)
    [[ $got == "$program $version" ]] || fail "packaged $program --version says: $got"
done

# The post-installation step, run with setcap replaced by a recorder: on configure it grants
# exactly cap_net_raw+ep to the three programs; when setcap fails it warns and the installation stands.
dpkg-deb -e "$deb" "$work/control"
postinst=$work/control/postinst
[[ -x $postinst ]] || fail "the package has no executable postinst"
mkdir "$work/stub"
cat >"$work/stub/setcap" <<'STUB'
#!/bin/sh
echo "$*" >>"$SETCAP_LOG"
exit "${SETCAP_STATUS:-0}"
STUB
chmod +x "$work/stub/setcap"
run_postinst() {  # STATUS_OF_SETCAP ARGUMENT
    : >"$work/setcap.log"
    SETCAP_LOG=$work/setcap.log SETCAP_STATUS=$1 PATH="$work/stub:$PATH" \
        sh "$postinst" "$2" >"$work/postinst.out" 2>"$work/postinst.err"
}
granted="cap_net_raw+ep /usr/bin/quorvel
cap_net_raw+ep /usr/bin/quorvel-programmer
cap_net_raw+ep /usr/bin/quorvel-workbench"
if ! run_postinst 0 configure; then
    fail "postinst configure failed: $(cat "$work/postinst.err")"
fi
[[ $(cat "$work/setcap.log") == "$granted" ]] ||
    fail "postinst configure ran setcap as: $(cat "$work/setcap.log")"
if ! run_postinst 1 configure; then
    fail "postinst configure fails when setcap does: the package would stay half-installed"
fi
grep -q "could not give /usr/bin/quorvel the cap_net_raw capability" "$work/postinst.err" ||
    fail "postinst does not say that setcap failed: $(cat "$work/postinst.err")"
run_postinst 0 abort-upgrade || fail "postinst abort-upgrade failed"
[[ -s $work/setcap.log ]] && fail "postinst abort-upgrade ran setcap: $(cat "$work/setcap.log")"

if ((failures)); then
    exit 1
fi
echo "package $(basename "$deb") checked"
