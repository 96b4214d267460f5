#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Builds the source archive as distributions build it, with packaging files of their kind
# written here into a temporary folder (the project ships none), each build as USER, a normal
# user, with no terminal:
#   debian          dpkg-buildpackage -us -uc -b with debhelper 13, dh --buildsystem=cmake and
#                   hardening=+all; its tests pass, lintian finds no error or warning in the
#                   .changes and the .deb, and blhc no fault in the build log
#   debian-nocheck  the same with the nocheck profile, where strace, script and groff are
#                   hidden
#   fedora          rpmbuild of a spec that builds as %cmake, %cmake_build, %cmake_install
#                   and %ctest do, with Fedora's flags; %check passes, no stray file stops it,
#                   and no definition is redefined
#   traced          the suite under strace -f, where no test can trace the program
#   no-terminal     the suite where no pseudo-terminal can be made (an empty /dev/pts)
#   absolute-mandir the suite with CMAKE_INSTALL_MANDIR=/usr/share/man, which must write
#                   nothing outside the build tree
# In the last three the suite passes with the tests that cannot run named as skipped.
#
# usage: tools/check_downstream.sh SOURCE_ARCHIVE USER [BUILD...]   (as root: the hidden tools
#        and /dev/pts are mounted over in private mount namespaces; default: every build)
set -euo pipefail
shopt -s inherit_errexit

archive=$(realpath -- "$1") user=$2
shift 2
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(debian debian-nocheck fedora traced no-terminal absolute-mandir)
[ "$(id -u)" -eq 0 ] || { echo "check_downstream.sh: run it as root" >&2; exit 2; }
id "$user" >/dev/null
name=$(basename "$archive" .tar.gz)
version=${name#temperature_report-}
# shellcheck source=SCRIPTDIR/script.sh
source "$(dirname "$0")/script.sh"
make_work
chmod 755 "$work"

fail() {
    echo "check_downstream.sh: $*" >&2
    exit 1
}

# as_user COMMAND: runs the shell command as USER, in the environment of a fresh login.
as_user() {
    su "$user" -c "$1" </dev/null
}

# unpack FOLDER: the source archive unpacked into $work/FOLDER, owned by USER.
unpack() {
    mkdir "$work/$1"
    tar -xzf "$archive" -C "$work/$1"
    chown -R "$user" "$work/$1"
}

# suite_skips FOLDER SETUP SKIPPED...: configures, builds and tests the source in FOLDER as
# USER, after the root commands SETUP in a private mount namespace; the suite must pass and
# skip exactly the tests SKIPPED.
suite_skips() {
    local folder=$1 setup=$2 configure_options=${CONFIGURE_OPTIONS:-}
    shift 2
    unpack "$folder"
    local source=$work/$folder/$name
    unshare --mount --propagation private bash -euc "$setup
        su '$user' -c 'cd \"$source\" && cmake -S . -B build $configure_options >/dev/null &&
            cmake --build build >/dev/null && ${SUITE_PREFIX:-} ctest --test-dir build --output-on-failure'" \
        </dev/null | tee "$work/$folder.log"
    sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\*\*\*Skipped.*/\1/p' "$work/$folder.log" |
        sort >"$work/$folder.skipped"
    if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi | sort | diff - "$work/$folder.skipped" ||
        fail "$folder: other tests were skipped than $*"
    echo "$folder: the suite passes, and skips ${*:-no test}"
}

# info SOURCE FIELD: a field of what the packages say of the program (package_info.txt), its
# lines after the first indented by one space, as a Debian control file has them.
info() {
    sed -n "/^$2: /,/^[^ ]/{ /^$2: /{ s///; p; }; /^ /p; }" "$1/package_info.txt"
}

debian_files() {
    local debian=$1/debian maintainer
    maintainer=$(info "$1" Maintainer)
    mkdir -p "$debian/source"
    echo "3.0 (quilt)" >"$debian/source/format"
    cat >"$debian/control" <<CONTROL
Source: temperature-report
Section: utils
Priority: optional
Maintainer: $maintainer
Build-Depends: debhelper-compat (= 13), cmake, strace <!nocheck>, bsdutils <!nocheck>,
 groff-base <!nocheck>
Standards-Version: 4.6.2
Homepage: $(info "$1" Homepage)
Rules-Requires-Root: no

Package: temperature-report
Architecture: any
Depends: \${shlibs:Depends}, \${misc:Depends}
Description: $(info "$1" Summary)
 $(info "$1" Description)
CONTROL
    printf '%s\n' '#!/usr/bin/make -f' 'export DEB_BUILD_MAINT_OPTIONS = hardening=+all' '' '%:' \
        '	dh $@ --buildsystem=cmake' >"$debian/rules"
    chmod 755 "$debian/rules"
    # The copyright and the changelog, as the project makes them for its own package, the
    # version with a Debian revision.
    cmake -DPACKAGE=temperature-report -DVERSION="$version" -DRELEASE=1 \
        -DMAINTAINER="$maintainer" \
        -DUPSTREAM_NAME=temperature_report -DLICENSE_FILE="$1/LICENSE" \
        -DCHANGELOG_FILE="$1/CHANGELOG.md" -DOUTPUT_DIR="$debian" -P "$1/cmake/scripts/package_docs.cmake"
    rm "$debian/rpm-changelog"
    # A distribution's first upload closes the bug that announced the package; this one has
    # none to close.
    printf '%s\n' '# No bug announced this package.' 'initial-upload-closes-no-bugs' \
        >"$debian/temperature-report.lintian-overrides"
    sed -i "s/^temperature-report (\([^)]*\))/temperature-report (\1-1)/" "$debian/changelog"
}

debian() {
    local folder=$1 options=$2 hide=$3
    unpack "$folder"
    local source=$work/$folder/$name
    ln -s "$archive" "$work/$folder/temperature-report_$version.orig.tar.gz"
    debian_files "$source"
    chown -R "$user" "$work/$folder"
    unshare --mount --propagation private bash -euc "
        for tool in $hide; do mount --bind /dev/null \"\$tool\"; done
        su '$user' -c 'cd \"$source\" && $options dpkg-buildpackage -us -uc -b'" </dev/null 2>&1 |
        tee "$work/$folder.build"
    local changes=("$work/$folder"/*.changes) debs=("$work/$folder"/*.deb)
    if [ ! -f "${changes[0]}" ] || [ ! -f "${debs[0]}" ]; then
        fail "$folder: the build made no .changes or .deb"
    fi
    # lintian leaves its caches in TMPDIR, which goes with this folder.
    mkdir "$work/$folder.tmp"
    chown "$user" "$work/$folder.tmp"
    as_user "TMPDIR=$work/$folder.tmp lintian --pedantic --info ${changes[0]} ${debs[*]}" |
        tee "$work/$folder.lintian"
    if grep -q '^[EW]: ' "$work/$folder.lintian"; then
        fail "$folder: lintian reports errors or warnings"
    fi
    as_user "blhc --all $work/$folder.build" || fail "$folder: blhc finds faults in the build log"
    echo "$folder: built, and lintian and blhc find nothing"
}

fedora() {
    local top=$work/fedora source=$work/fedora-info/$name
    mkdir -p "$top/SOURCES" "$top/SPECS" "$work/fedora-info"
    cp "$archive" "$top/SOURCES/"
    tar -xzf "$archive" -C "$work/fedora-info" "$name/package_info.txt"
    # Fedora's flags (redhat-rpm-config's optflags and build_ldflags, without its specs files,
    # which only Fedora has), with the fortification of RHEL 9; the macros as cmake-rpm-macros
    # writes them.
    cat >"$top/SPECS/temperature_report.spec" <<SPEC
%global optflags -O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall -Werror=format-security -Wp,-D_FORTIFY_SOURCE=2 -Wp,-D_GLIBCXX_ASSERTIONS -fstack-protector-strong -m64 -mtune=generic -fasynchronous-unwind-tables -fstack-clash-protection -fcf-protection
%global build_ldflags -Wl,-z,relro -Wl,--as-needed -Wl,-z,now -flto=auto
%global __cmake_builddir redhat-linux-build

Name: temperature_report
Version: $version
Release: 1
Summary: $(info "$source" Summary)
License: MIT
URL: $(info "$source" Homepage)
Source0: temperature_report-%{version}.tar.gz
BuildRequires: cmake, gcc-c++

%description
$(info "$source" Description | sed 's/^ //')

%prep
%setup -q

%build
export CFLAGS="%{optflags}" CXXFLAGS="%{optflags}" LDFLAGS="%{build_ldflags}"
cmake -S . -B %{__cmake_builddir} \\
    -DCMAKE_C_FLAGS_RELEASE:STRING="-DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE:STRING="-DNDEBUG" \\
    -DCMAKE_VERBOSE_MAKEFILE:BOOL=ON -DCMAKE_INSTALL_DO_STRIP:BOOL=OFF \\
    -DCMAKE_INSTALL_PREFIX:PATH=%{_prefix} -DINCLUDE_INSTALL_DIR:PATH=%{_includedir} \\
    -DLIB_INSTALL_DIR:PATH=%{_libdir} -DSYSCONF_INSTALL_DIR:PATH=%{_sysconfdir} \\
    -DSHARE_INSTALL_PREFIX:PATH=%{_datadir} -DLIB_SUFFIX=64 -DBUILD_SHARED_LIBS:BOOL=ON \\
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build %{__cmake_builddir} -j2 --verbose

%install
DESTDIR="%{buildroot}" cmake --install %{__cmake_builddir}

%check
ctest --test-dir %{__cmake_builddir} --output-on-failure --force-new-ctest-process -j2

%files
%license LICENSE
%{_bindir}/temperature_report
%{_mandir}/man1/temperature_report.1*
SPEC
    chown -R "$user" "$top"
    as_user "rpmbuild -bb --nodeps --define '_topdir $top' $top/SPECS/temperature_report.spec" 2>&1 |
        tee "$work/fedora.log"
    ls "$top"/RPMS/*/temperature_report-"$version"-1.*.rpm >/dev/null || fail "fedora: no package"
    if grep -F redefined "$work/fedora.log"; then
        fail "fedora: the build redefines a macro"
    fi
    echo "fedora: built, %check passed, and nothing was redefined"
}

for build in "${builds[@]}"; do
    echo "== $build"
    case $build in
    debian) debian debian "" "" ;;
    debian-nocheck)
        debian debian-nocheck "DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck" \
            "$(command -v strace) $(command -v script) $(command -v groff)"
        ;;
    fedora) fedora ;;
    traced) SUITE_PREFIX="strace -f -qq -o /dev/null" suite_skips traced "" failed_output single_write ;;
    no-terminal) suite_skips no-terminal "mount -t tmpfs none /dev/pts" input single_write ;;
    absolute-mandir)
        CONFIGURE_OPTIONS=-DCMAKE_INSTALL_MANDIR=/usr/share/man suite_skips absolute-mandir ""
        [ ! -e /usr/share/man/man1/temperature_report.1.gz ] ||
            fail "absolute-mandir: the suite installed the manual page into /usr/share/man"
        ;;
    *) fail "no build named '$build'" ;;
    esac
done
