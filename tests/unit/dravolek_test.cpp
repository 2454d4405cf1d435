#include "cert/dravolek.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

namespace {

// UTF-8 text in another code page, converted by iconv directly.
std::string inCodePage(const std::string& utf8, const char* codePage) {
    iconv_t cd = iconv_open(codePage, "utf-8");
    std::string out(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* o = out.data();
    size_t inLeft = utf8.size(), outLeft = out.size();
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// A report as the certificate listing prints it; `bracket` is the string-type tag that
// appears between "=" and the value from "-vv" on.
std::string report(const std::string& issuerEntries, const std::string& subjectCn) {
    return "\n#Serial Number:\n  dec:1\n  hex:01"
           "\n#Validity:\n  Not Before: Jan  1 00:00:00 2024 GMT\n  Not After : Jan  1 00:00:00 2034 GMT"
           "\n#Issuer:" + issuerEntries +
           "\n#Subject:\n  Страна=RU\n  Общее имя=" + subjectCn +
           "\n#Public key:\nABCD\n";
}

std::string issuerCn(const std::string& cn, const std::string& bracket = "") {
    return "\n  Страна=RU\n  Организация=Org\n  Общее имя=" + bracket + cn + "\n  Город=Москва";
}

int check(const std::string& utf8Report, const char* codePage) {
    std::string text = inCodePage(utf8Report, codePage);
    return certCheckDravolek1(&text[0], codePage);
}

}  // namespace

TEST(IssuerCheck, RulesInBothCodePages) {
    struct Case {
        std::string cn;
        int plain;     // verdict at the usual verbosity
        int bracketed; // verdict with the "[12]" bracket of -vv
    } cases[] = {
        {"Dravolek Mskf Test CA", 0, 0},
        {"Root of Dravolek Mskf, issuing", 0, 0},
        {"dravolek mskf", -2, -2},
        {"ФГУП Драволек", 0, -2},
        {"ФГУП Драволек Москва", -2, -2},
        {"ФГУП ДРАВОЛЕК", -2, -2},
        {"АО ДРАВОЛЕК", 0, 0},
        {"АКЦИОНЕРНОЕ ОБЩЕСТВО ДРАВОЛЕК", 0, 0},
        {"ЗАО ДРАВОЛЕК", 0, 0},
        {"ДРАВОЛЕК", -2, -2},
        {"АО Драволек", -2, -2},
        {"ОБЩЕСТВО ДРАВОЛЕК", -2, -2},
        {"АКЦИОНЕРНОЕ ДРАВОЛЕК", -2, -2},
        {"Foreign Test CA", -2, -2},
    };
    for (const char* codePage : {"utf-8", "cp866"}) {
        for (const Case& c : cases) {
            EXPECT_EQ(c.plain, check(report(issuerCn(c.cn), "Someone"), codePage)) << c.cn << " in " << codePage;
            EXPECT_EQ(c.bracketed, check(report(issuerCn(c.cn, "[12]"), "[12]Someone"), codePage))
                << "[12]" << c.cn << " in " << codePage;
        }
    }
}

TEST(IssuerCheck, WhiteSpaceAroundTheNameIsTrimmed) {
    EXPECT_EQ(0, check(report(issuerCn(" \tФГУП Драволек \r"), "x"), "utf-8"));
    EXPECT_EQ(0, check(report(issuerCn(" \tФГУП Драволек \r"), "x"), "cp866"));
}

TEST(IssuerCheck, WhichCommonNameIsJudged) {
    for (const char* codePage : {"utf-8", "cp866"}) {
        // The issuer has none: the subject's is judged.
        EXPECT_EQ(0, check(report("\n  Организация=ФГУП", "ФГУП Драволек"), codePage));
        EXPECT_EQ(-2, check(report("\n  Организация=ФГУП Драволек", "Someone"), codePage));
        // The issuer's comes first and wins over an accepted subject name.
        EXPECT_EQ(-2, check(report(issuerCn("Other CA"), "Dravolek Mskf"), codePage));
        // No common name at all.
        std::string none = "\n#Issuer:\n  Организация=Dravolek Mskf\n#Subject:\n  Город=Москва\n";
        EXPECT_EQ(-1, check(none, codePage));
    }
    EXPECT_EQ(-1, certCheckDravolek1(nullptr, "utf-8"));
}

TEST(IssuerCheck, TheReportIsCutAfterTheCommonNameLine) {
    std::string text = report(issuerCn("АО ДРАВОЛЕК"), "Someone");
    ASSERT_EQ(0, certCheckDravolek1(&text[0], "utf-8"));
    std::string kept(text.c_str());
    EXPECT_EQ(kept.size(), kept.find("АО ДРАВОЛЕК") + strlen("АО ДРАВОЛЕК"));
}
