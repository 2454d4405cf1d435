// Checks of the Windows platform layer that the end-to-end tests reach only in part: the code
// page conversions against known bytes, and the GNU argument order of getopt. Run under Wine
// by scripts/windows-test.sh; prints each failure and exits 1 when there was one.
#include <getopt.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        ++failures;
    }
}

std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

void conversion(const std::string& in, const char* from, const char* to, size_t room, const std::string& want) {
    std::vector<char> out(room, '\x7f');
    const int rc = convStr(in.data(), static_cast<int>(in.size()), from, out.data(), out.size(), to);
    const std::string got(out.data());
    expect(rc == 0 && got == want, std::string(from) + " -> " + to + " of " + hex(in) + ": got " +
                                       std::to_string(rc) + " " + hex(got) + ", want " + hex(want));
}

}  // namespace

int main() {
    const std::string moskva = "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0";  // "Москва" in UTF-8
    conversion(moskva, "utf-8", "cp866", 64, "\x8c\xae\xe1\xaa\xa2\xa0");
    conversion(moskva, "utf-8", "CP1251", 64, "\xcc\xee\xf1\xea\xe2\xe0");
    conversion(moskva, "utf-8", "windows-1251", 64, "\xcc\xee\xf1\xea\xe2\xe0");
    conversion("\x8c\xae\xe1\xaa\xa2\xa0", "cp866", "utf-8", 64, moskva);
    conversion(std::string("\x04\x1c\x04\x3e\x00\x41", 6), "utf-16be", "utf-8", 64, "\xd0\x9c\xd0\xbe" "A");
    conversion(std::string("\xff\xfe\x41\x00", 4), "utf-16", "utf-8", 64, "A");
    conversion(std::string("\x41\x00", 2), "utf-16", "utf-8", 64, "A");  // no mark: little-endian
    conversion("A", "utf-8", "utf-16", 64, std::string("\xff\xfe\x41", 3));  // then the zero byte
    conversion(moskva, "utf-8", "cp866", 4, "\x8c\xae\xe1");        // cut at a whole character
    conversion(moskva, "utf-8", "utf-8", 5, "\xd0\x9c\xd0\xbe");    // same set: copied, cut
    conversion("ab\xff" "cd", "utf-8", "cp866", 64, "ab");           // stops at an invalid byte
    conversion("a\xe2\x82\xac" "b", "utf-8", "cp866", 64, "a");      // the euro sign has no place in 866
    expect(!platformCharsetKnown("no-such-set"), "an unknown set is refused");
    expect(platformCharsetKnown("cp866") && platformCharsetKnown("UTF-8") && platformCharsetKnown("utf-16be"),
           "the program's sets are known");
    char dst[8] = "keep";
    expect(convStr("x", -1, "utf-8", dst, sizeof dst, "no-such-set") == -3 && std::strcmp(dst, "keep") == 0,
           "an unknown set gives -3 and leaves the output alone");

    // GNU order: the free argument moves behind the options, optind names it at the end.
    char prog[] = "tavrin", file[] = "R1.xml", a[] = "-a", alias[] = "A1", sign[] = "-sign", lj[] = "-lj";
    char* argv[] = {prog, file, a, alias, sign, lj, nullptr};
    std::string seen;
    optind = 0;
    opterr = 0;
    int c;
    while ((c = getopt(6, argv, "dhp:c:v::n:s:a:f:l::r:u:")) != -1) seen += std::string(1, char(c)) + (optarg ? optarg : "") + " ";
    expect(seen == "aA1 sign lj " && optind == 5 && std::strcmp(argv[5], "R1.xml") == 0,
           "getopt permutes: " + seen + " optind " + std::to_string(optind));

    // Names read from a list: UTF-8 as it is, other text in the system's ANSI code page.
    const std::string schet = "\xd0\xa1\xd1\x87\xd1\x91\xd1\x82.xml";  // "Счёт.xml" in UTF-8
    expect(platformNameFromText(schet) == schet, "a UTF-8 name from a list is kept");
    if (GetACP() != CP_UTF8) {
        const std::string ansi = "caf\xe9 \xd1\xf7.xml";
        char want[64];
        convStr(ansi.data(), static_cast<int>(ansi.size()), ("cp" + std::to_string(GetACP())).c_str(), want,
                sizeof want, "utf-8");
        const std::string got = platformNameFromText(ansi);
        expect(got == want && got != ansi, "an ANSI name from a list: got " + hex(got) + ", want " + hex(want));
    }

    // A name in no UTF-8 form names no file, not the one with U+FFFD in its place.
    if (FILE* replaced = platformFileCreateNew("bad-\xef\xbf\xbd.tmp")) {
        std::fclose(replaced);
        expect(platformFileOpenRegular("bad-\xff.tmp") == nullptr, "a name in no UTF-8 form opens nothing");
        platformFileRemove("bad-\xef\xbf\xbd.tmp");
    } else {
        expect(false, "a file named with U+FFFD is created");
    }

    std::printf("%s\n", failures ? "platform check: FAILED" : "platform check: OK");
    return failures ? 1 : 0;
}
