#!/usr/bin/env bash
# Cross-builds the libraries the Windows programs link statically (libpng,
# OpenSSL, libcurl, zstd, wxWidgets for MSW) from Debian's own source packages.
#
# The sources come through a private apt configuration (its own sources,
# lists and cache folders given to apt with -o options), so the machine's
# sources list is never edited. The results land in a cache folder outside the
# work tree named after the source versions and this script's build recipe:
# a second run with the same versions builds nothing.
#
#   scripts/windows-deps.sh            # prints the prefix folder on its last line
#   VELTRA_WINDOWS_DEPS_CACHE=/some/where scripts/windows-deps.sh
#   VELTRA_WINDOWS_DEPS_REFRESH=1 ...  # fetch the source lists again first
#
# The build log of each library is kept in <prefix>/../logs.
set -euo pipefail

# Raise when a build option below changes: it renames the cache entry.
recipe=3
triple=x86_64-w64-mingw32
# Upstream versions the build options below were written for; Debian's own
# revision (security updates) may move, a new upstream version must be looked at.
declare -A expected=(
  [libpng1.6]='1.6.39-*'
  [openssl]='3.0.*'
  [curl]='7.88.1-*'
  [wxwidgets3.2]='3.2.2+dfsg-*'
  [libzstd]='1.5.4+dfsg2-*'
)
packages=(libpng1.6 openssl curl libzstd wxwidgets3.2)

root=${VELTRA_WINDOWS_DEPS_CACHE:-$HOME/.cache/veltra-windows-deps}
jobs=${VELTRA_WINDOWS_DEPS_JOBS:-2}
mkdir -p "$root"
# One builder at a time per cache (a second test run waits for the first).
exec 9>"$root/.lock"
flock 9

apt_dir=$root/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
# The same suites the machine installs its binary packages from; the archive
# key checks the source indexes and through them every downloaded file.
cat >"$apt_dir/sources.list.d/debian-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
: >"$apt_dir/sources.list"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=true"
  -o "APT::Sandbox::User=$(id -un)"
)

# The newest source the archive serves: a security update can be listed
# before its files reach the mirror, so older versions of the same upstream
# release are tried in turn. Downloads are kept, so later runs need no network.
source_versions() {
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -rVu
}

download() {
  local p=$1 v=$2 dir=$root/downloads/$1/$2
  [ -f "$dir/ok" ] && return 0
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && apt-get "${apt_opts[@]}" -qq source --download-only "$p=$v") >"$dir/fetch.log" 2>&1 || return 1
  touch "$dir/ok"
}

select_sources() {
  local p v
  for p in "${packages[@]}"; do
    local chosen=
    while read -r v; do
      # shellcheck disable=SC2053  # the expected value is a glob
      [[ $v == ${expected[$p]} ]] || { echo "windows-deps: skipping $p $v (this script builds ${expected[$p]})" >&2; continue; }
      if download "$p" "$v"; then chosen=$v; break; fi
      echo "windows-deps: $p $v is listed but not served; trying an older one" >&2
    done < <(source_versions "$p")
    [ -n "$chosen" ] || { echo "windows-deps: no usable source of $p" >&2; return 1; }
    printf '%s=%s\n' "$p" "$chosen"
  done
}

# The cross compiler is part of every entry's name: libraries built by an
# older mingw-w64 are never linked with a newer one.
compiler_id() {
  { "$triple-gcc-posix" --version | head -n1; "$triple-g++-posix" --version | head -n1
    "$triple-ld" --version | head -n1; } | sha256sum | cut -c1-8
}
build_id="r$recipe-c$(compiler_id)"

# A warm cache answers without asking the archive anything, as long as it was
# built by this recipe and this compiler.
if [ -z "${VELTRA_WINDOWS_DEPS_REFRESH:-}" ] && [ -f "$root/current" ] \
   && [[ $(cat "$root/current") == "$build_id"-* ]] \
   && [ -f "$root/$(cat "$root/current")/complete" ]; then
  echo "Windows libraries up to date: $root/$(cat "$root/current")" >&2
  echo "$root/$(cat "$root/current")/prefix"
  exit 0
fi

if [ -n "${VELTRA_WINDOWS_DEPS_REFRESH:-}" ] || [ -z "$(source_versions wxwidgets3.2)" ]; then
  echo "Fetching Debian's source lists into $apt_dir" >&2
  apt-get "${apt_opts[@]}" -qq update
fi
mapfile -t found < <(select_sources)
[ ${#found[@]} -eq ${#packages[@]} ] || exit 1
declare -A version
for line in "${found[@]}"; do
  version[${line%%=*}]=${line#*=}
done

key="$build_id-$(printf '%s\n' "${found[@]}" | sha256sum | cut -c1-16)"
out=$root/$key
prefix=$out/prefix
if [ -f "$out/complete" ]; then
  echo "$key" >"$root/current"
  echo "Windows libraries up to date: $out" >&2
  echo "$prefix"
  exit 0
fi

# An interrupted build resumes after the last library it finished: each
# library that installed leaves a stamp; the one that was cut short is
# unpacked and built again from scratch.
mkdir -p "$out/src" "$out/logs" "$out/stamps" "$prefix"

printf '%s\n' "${found[@]}" >"$out/versions"
echo "Building the Windows libraries into $out (logs in $out/logs)" >&2

export CC=$triple-gcc-posix CXX=$triple-g++-posix AR=$triple-ar RANLIB=$triple-ranlib \
       RC=$triple-windres WINDRES=$triple-windres STRIP=$triple-strip
# Only our own prefix's .pc files, never the build machine's.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS

unpack() {
  local p=$1 dir=$out/src/$1
  rm -rf "$dir"
  dpkg-source -x "$root/downloads/$p/${version[$p]}"/*.dsc "$dir" >"$out/logs/$p-unpack.log" 2>&1 || {
    cat "$out/logs/$p-unpack.log" >&2; return 1; }
  echo "$dir"
}

step() {
  local name=$1 start=$SECONDS
  shift
  echo "  $name..." >&2
  # A subshell of its own, outside any condition, so that set -e stops the
  # recipe at its first failing command.
  local rc=0
  set +e
  (set -e; "$@") >"$out/logs/$name.log" 2>&1
  rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    echo "windows-deps: $name failed; the end of $out/logs/$name.log:" >&2
    tail -n 40 "$out/logs/$name.log" >&2
    exit 1
  fi
  echo "$((SECONDS - start))" >"$out/stamps/$name"
  echo "$name: $((SECONDS - start)) s" >>"$out/logs/timings"
  echo "  $name: $((SECONDS - start)) s" >&2
}

build_libpng() {
  cd "$1"
  ./configure --host=$triple --prefix="$prefix" --disable-shared --enable-static
  make -j"$jobs"
  make install
}

build_openssl() {
  cd "$1"
  # Static libraries only; the programs read certificates from their own
  # Doc/cacert.pem, so no default folders matter. No engines and no loadable
  # modules: the elevated updater must never load code named by a
  # configuration file.
  ./Configure mingw64 no-shared no-tests no-module no-engine --prefix="$prefix" --libdir=lib \
    --cross-compile-prefix=
  make -j"$jobs" build_libs
  make install_dev
}

build_curl() {
  cd "$1"
  # A static libcrypto needs these system libraries wherever it links, also in
  # configure's own checks.
  LIBS="-lcrypt32 -lws2_32 -lbcrypt -luser32 -ladvapi32" \
  ./configure --host=$triple --prefix="$prefix" --disable-shared --enable-static \
    --with-openssl="$prefix" --without-ca-bundle --without-ca-path --without-ca-fallback \
    --without-libpsl --without-brotli --without-zstd --without-libidn2 --without-nghttp2 \
    --without-librtmp --without-libssh2 --without-libgsasl \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-smb \
    --disable-manual --disable-openssl-auto-load-config
  make -j"$jobs" -C lib
  make -C lib install
  make -C include install
  make install-pkgconfigDATA install-binSCRIPTS
}

build_zstd() {
  cd "$1"
  # The library alone, static and single-threaded (data patches are applied
  # one segment at a time); the command-line programs are not needed.
  make -C lib -j"$jobs" libzstd.a CC="$CC" AR="$AR" ZSTD_LEGACY_SUPPORT=0 ZSTD_LIB_DEPRECATED=0
  install -m 644 lib/libzstd.a "$prefix/lib/"
  install -m 644 lib/zstd.h lib/zstd_errors.h lib/zdict.h "$prefix/include/"
}

build_wxwidgets() {
  cd "$1"
  mkdir -p build-msw && cd build-msw
  # MSW, static, Unicode, with the libraries the programs link (base, net,
  # core, webview with its IE back end: the Edge one needs an SDK Debian does
  # not ship; adv is an empty shell in 3.2), libpng from above, zlib from
  # libz-mingw-w64-dev and the toolkit's own regex. Every library and control
  # the programs never use is left out: the build is most of the Windows test
  # time. -O1 for the same reason: the programs wait on the network and the
  # user, not on the toolkit. Precompiled headers: most of each file's time
  # is spent in the toolkit's own headers.
  CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" CXXFLAGS="-O1" CFLAGS="-O1" \
  ../configure --host=$triple --build=x86_64-pc-linux-gnu --with-msw --prefix="$prefix" \
    --disable-shared --enable-unicode --disable-debug_info --enable-precomp-headers \
    --with-libpng=sys --with-zlib=sys --with-regex=builtin \
    --without-libjpeg --without-libtiff --without-expat --without-liblzma --without-libcurl \
    --without-opengl --without-nanosvg \
    --enable-webview --disable-webviewedge \
    --disable-html --disable-htmlhelp --disable-mshtmlhelp --disable-help \
    --disable-aui --disable-xrc --disable-propgrid --disable-ribbon --disable-richtext \
    --disable-stc --disable-mediactrl --disable-debugreport --disable-sound \
    --disable-svg --disable-postscript --disable-printarch --disable-joystick \
    --disable-grid --disable-dataviewctrl --disable-treelist --disable-calendar \
    --disable-datepick --disable-timepick --disable-wizarddlg --disable-animatectrl \
    --disable-taskbaricon --disable-notifmsg --disable-sash --disable-splash --disable-tipdlg \
    --disable-fswatcher --disable-ftp --disable-protocol-ftp --disable-docview --disable-mdi \
    --disable-mdidoc --disable-richtooltip --disable-commandlinkbutton --disable-addremovectrl \
    --disable-bannerwindow --disable-editablebox --disable-ipc
  # One library at a time, so the log tells what each one costs.
  local lib path start
  for lib in wxregex baselib netlib corelib advlib webviewlib; do
    path=$(make -s -f Makefile -f - "print-__${lib}___depname" <<<'print-%: ; @echo $($*)')
    [ -n "$path" ] || continue
    start=$SECONDS
    make -j"$jobs" "$path"
    echo "wxwidgets $lib: $((SECONDS - start)) s" >>"$out/logs/timings"
  done
  make -j"$jobs"
  make install
}

# Unpacks one source package and builds it, unless an earlier run did.
library() {
  local name=$1 package=$2 recipe=$3 dir
  if [ -f "$out/stamps/$name" ]; then
    echo "  $name: built by an earlier run" >&2
    return 0
  fi
  dir=$(unpack "$package")
  step "$name" "$recipe" "$dir"
  rm -rf "$dir"
}

start=$SECONDS
library libpng libpng1.6 build_libpng
library openssl openssl build_openssl
library curl curl build_curl
library zstd libzstd build_zstd
library wxwidgets wxwidgets3.2 build_wxwidgets

# The sources and object files are not needed once installed.
rm -rf "$out/src"
echo "$((SECONDS - start))" >"$out/build-seconds"
touch "$out/complete"
echo "$key" >"$root/current"
echo "Windows libraries built in $((SECONDS - start)) s: $out" >&2
echo "$prefix"
