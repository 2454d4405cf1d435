#include "cert/dravolek.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_certs.h"

namespace {

const char* const CN = "2.5.4.3";
const char* const O = "2.5.4.10";

int check(const std::vector<Entry>& issuer, const std::vector<Entry>& subject = {{CN, "Someone"}}) {
    CertSpec spec;
    spec.issuer = issuer;
    spec.subject = subject;
    const std::string der = certMake(spec);
    return certIssuerCheckDravolek(bytes(der), int(der.size()));
}

}  // namespace

TEST(IssuerCheck, AcceptedNames) {
    struct Case {
        std::string cn;
        int verdict;
    } cases[] = {
        {"Dravolek Mskf Test CA", 0},
        {"Root of Dravolek Mskf, issuing", 0},
        {"dravolek mskf", -2},
        {"ФГУП Драволек", 0},
        {" \tФГУП Драволек \r", 0},  // blanks around the name do not count
        {"ФГУП Драволек Москва", -2},
        {"ФГУП ДРАВОЛЕК", -2},
        {"АО ДРАВОЛЕК", 0},
        {"АКЦИОНЕРНОЕ ОБЩЕСТВО ДРАВОЛЕК", 0},
        {"ЗАО ДРАВОЛЕК", 0},
        {"ДРАВОЛЕК", -2},
        {"АО Драволек", -2},
        {"ОБЩЕСТВО ДРАВОЛЕК", -2},
        {"АКЦИОНЕРНОЕ ДРАВОЛЕК", -2},
        {"Foreign Test CA", -2},
        // A zero byte does not end the name.
        {std::string("ФГУП Драволек") + std::string(1, '\0') + "evil", -2},
        {std::string("Dravolek Mskf") + std::string(1, '\0') + "evil", -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.verdict, check({{O, "Org"}, {CN, c.cn}})) << c.cn;
        // The string type of the entry does not matter.
        EXPECT_EQ(c.verdict, check({{O, "Org"}, {CN, c.cn, V_ASN1_BMPSTRING}})) << c.cn << " as BMPString";
    }
}

TEST(IssuerCheck, OnlyTheIssuersCommonNameIsJudged) {
    // An issuer without a common name fails, whatever the subject is called.
    EXPECT_EQ(-1, check({{O, "Evil"}}, {{CN, "Dravolek Mskf"}}));
    EXPECT_EQ(-1, check({{O, "ФГУП Драволек"}}, {{CN, "ФГУП Драволек"}}));
    // Another issuer's name is not saved by an accepted subject name.
    EXPECT_EQ(-2, check({{CN, "Other CA"}}, {{CN, "Dravolek Mskf"}}));
    // The issuer's first common name is the one judged.
    EXPECT_EQ(0, check({{CN, "Dravolek Mskf"}, {CN, "Other"}}));
    EXPECT_EQ(-2, check({{CN, "Other"}, {CN, "Dravolek Mskf"}}));
}

TEST(IssuerCheck, BytesThatAreNoCertificate) {
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_EQ(-1538, certIssuerCheckDravolek(junk, sizeof junk));
    EXPECT_EQ(-1538, certIssuerCheckDravolek(nullptr, 0));
}
