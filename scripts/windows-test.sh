#!/bin/sh
# Runs the core end-to-end tests with the Windows build (tavrin.exe on softtoken.dll) under
# Wine, headless, in a Wine prefix of its own. The tests are the Linux suite's own, given the
# Windows programs through wrappers; openssl, unzip and Python on Linux check the results.
#   scripts/windows-test.sh [BUILD-DIR]     (default build-windows, made by windows-build.sh)
set -eu
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-build-windows}" && pwd)
STAGE="$BUILD/tavrin-windows-x64"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINE" ] || { echo "windows-test: $WINE is missing (apt-get install wine64)" >&2; exit 1; }
[ -f "$STAGE/tavrin.exe" ] || { echo "windows-test: no $STAGE/tavrin.exe; run make windows" >&2; exit 1; }

export WINEPREFIX="${TAVRIN_WINEPREFIX:-/tmp/tavrin-wine-$(id -u)}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "windows-test: making the Wine prefix $WINEPREFIX" >&2
    "$WINE" wineboot --init >/dev/null 2>&1 || true
fi
# One Wine server for the whole run instead of one per program start; ended at exit.
"$WINESERVER" -w 2>/dev/null || true  # let the one wineboot left end first
"$WINESERVER" -p 2>/dev/null || true
trap '"$WINESERVER" -k 2>/dev/null || true' EXIT INT TERM

# The tests run programs by path: one small script per Windows program.
WRAP="$BUILD/wine-bin"
mkdir -p "$WRAP"
for exe in tavrin softtoken-util; do
    printf '#!/bin/sh\nexec %s %s "$@"\n' "$WINE" "$STAGE/$exe.exe" >"$WRAP/$exe"
    chmod +x "$WRAP/$exe"
done

export TAVRIN_BIN="$WRAP/tavrin" SOFTTOKEN_UTIL="$WRAP/softtoken-util"
export SOFTTOKEN_LIB="$STAGE/softtoken.dll" SOFTTOKEN_LIB_EX="$STAGE/softtoken_ex.dll"
export SOFTTOKEN_LIB_NOCSR="$STAGE/softtoken_nocsr.dll"
export TAVRIN_UNDER_WINE=1 TAVRIN_SOURCE_DIR="$HERE" TEST_PKI_DIR="$BUILD/pki" PYTHONDONTWRITEBYTECODE=1
[ -f "$BUILD/pki/.stamp" ] || sh "$HERE/tests/pki/make-pki.sh" "$BUILD/pki" >/dev/null

"$WINE" "$BUILD/platform_check.exe"

cd "$HERE/tests/e2e"
python3 -m unittest -v \
    test_listing.TextListingTest.test_reports_in_cp866_agree_with_openssl \
    test_listing.TextListingTest.test_utf8_code_page_and_bmp_names \
    test_listing.JsonListingTest.test_document_members \
    test_sign.SignChainTest.test_full_chain_leaves_only_the_encrypted_archive \
    test_sign.SignChainTest.test_input_file_may_stand_before_the_options \
    test_sign.SignChainTest.test_large_file_through_the_whole_chain \
    test_file_names.FileNameTest.test_sign_names_of_any_bytes \
    test_strtosign.StrToSignTest.test_good_token_signs_the_text \
    test_request.RequestTest.test_rsa_token_without_folders_then_with_folder_1 \
    test_cli.JsonErrorObject.test_missing_module \
    test_cli.JsonErrorObject.test_refused_alias_list_ends_the_run
