// Alias display and input forms, key folders and the lookups built on IDs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Tavrin/aliases.h"
#include "Tavrin/config.h"
#include "fake_module.h"
#include "logger/logger.h"
#include "token/alias.h"

namespace {

std::string toHex(const std::string& id, size_t size = 1024) {
    std::vector<char> buf(size, '\0');
    memcpy(buf.data(), id.data(), std::min(id.size(), size - 1));
    EXPECT_EQ(aliasConvertToHex(buf.data(), size), 0);
    return buf.data();
}

TEST(AliasConvertToHex, DisplayForms) {
    struct Case {
        std::string id, shown;
    };
    const Case cases[] = {
        {"1_201510121319", "1_201510121319"},
        {std::string("\x01\xAB", 2), "hex:01AB"},
        {"a{b", "hex:617B62"},          // 0x7B to 0x7E force the hex form
        {"~", "hex:7E"},
        {" z", " z"},                   // 0x20 and 0x7A are the limits of the plain form
        {"hex:41", "hex:41"},           // a printable ID that looks like the input form stays
        {"\x1f", "hex:1F"},
    };
    for (const Case& c : cases) EXPECT_EQ(toHex(c.id), c.shown) << c.shown;
}

TEST(AliasConvertToHex, RefusalsAndCutting) {
    EXPECT_EQ(aliasConvertToHex(nullptr, 10), -1);
    char empty[4] = "";
    EXPECT_EQ(aliasConvertToHex(empty, sizeof(empty)), -2);

    // 600 bytes with one outside the plain range: 4 + 1200 digits do not fit 1024 bytes;
    // the form is cut after the last whole byte and stays terminated inside the buffer.
    std::string id(600, 'A');
    id[0] = '\x01';
    std::vector<char> buf(1024 + 8, 'G');
    memcpy(buf.data(), id.data(), id.size());
    buf[id.size()] = '\0';
    ASSERT_EQ(aliasConvertToHex(buf.data(), 1024), 0);
    const std::string shown(buf.data());
    EXPECT_EQ(shown.size(), 1022u);
    EXPECT_EQ(shown.substr(0, 8), "hex:0141");
    for (size_t i = 1024; i < buf.size(); ++i) EXPECT_EQ(buf[i], 'G') << "written past the buffer at " << i;

    EXPECT_EQ(toHex("\x01\x02", 7), "hex:01");   // room for one byte's digits only
    EXPECT_EQ(toHex("\x01\x02", 6), "");         // not even one byte fits
}

TEST(AliasConvertToBin, InputForms) {
    struct Case {
        std::string in;
        int rc;
        std::string out;
    };
    const Case cases[] = {
        {"hex:617B62", 0, "a{b"},
        {"hex:6G", -3, "hex:6G"},
        {"hex:4142434G", -3, "hex:4142434G"},  // every digit is checked
        {"HEX:41", 0, "HEX:41"},               // the prefix is case-sensitive
        {"hex:", 0, ""},
        {"hex:4", 0, "\x04"},
        {"hex:ABC", 0, "\xAB\x0C"},
        {"hex:abcdef", 0, "\xAB\xCD\xEF"},
        {"hex:410042", 0, "A"},                // a zero byte ends the ID
        {"1_201510121319", 0, "1_201510121319"},
    };
    for (const Case& c : cases) {
        std::vector<char> buf(c.in.begin(), c.in.end());
        buf.push_back('\0');
        EXPECT_EQ(aliasConvertToBin(buf.data()), c.rc) << c.in;
        EXPECT_EQ(std::string(buf.data()), c.out) << c.in;
    }
    EXPECT_EQ(aliasConvertToBin(nullptr), -1);
    char empty[1] = "";
    EXPECT_EQ(aliasConvertToBin(empty), -2);
}

TEST(AliasConvert, FormsUndoEachOther) {
    for (const std::string& id : {std::string("1_201510121319"), std::string("\x01\xAB\xFF", 3),
                                 std::string("a{b|c}~"), std::string("\x7F z")}) {
        std::string shown = toHex(id);
        std::vector<char> buf(shown.begin(), shown.end());
        buf.push_back('\0');
        ASSERT_EQ(aliasConvertToBin(buf.data()), 0);
        EXPECT_EQ(std::string(buf.data()), id);
    }
}

TEST(AliasKeyFolder, NumberBeforeTheFirstUnderscore) {
    struct Case {
        const char* id;
        int folder;
    };
    const Case cases[] = {
        {"1_201510121319", 1}, {"3_201601010000", 3}, {"100_x", 100}, {"101_201510121319", -1},
        {"abc", -1},           {"abc_1", 0},          {" 7_x", 7},    {"+5_x", 5},
        {"12", -1},            {"2_3_4", 2},          {"-3_x", -1},   {"99999999999999999999_x", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(aliasKeyFolder(c.id), c.folder) << c.id;
}

TEST(LastFolder, HighestFolderFirstInSearchOrderWins) {
    FakeModule m;
    m.add(CKO_PUBLIC_KEY, "1_201510121319");
    m.add(CKO_PUBLIC_KEY, "3_201601010000");
    m.add(CKO_PUBLIC_KEY, "2_201701010000");
    m.add(CKO_PUBLIC_KEY, "abc");
    m.add(CKO_PUBLIC_KEY, "101_201510121319");
    m.add(CKO_PUBLIC_KEY, "3_201801010000");
    m.add(CKO_PRIVATE_KEY, "9_201801010000");  // another class
    int folder = -7;
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_EQ(tokenGetLastNdxFolder(&m.token, &folder, &handle, CKO_PUBLIC_KEY), 0);
    EXPECT_EQ(folder, 3);
    EXPECT_EQ(handle, 2u);
}

TEST(LastFolder, NoFolderLeavesOutputsAlone) {
    FakeModule m;
    int folder = -7;
    CK_OBJECT_HANDLE handle = 55;
    ASSERT_EQ(tokenGetLastNdxFolder(&m.token, &folder, &handle, CKO_PUBLIC_KEY), 0);  // no keys
    m.add(CKO_PUBLIC_KEY, "abc");
    m.add(CKO_PUBLIC_KEY, std::string(1024, '1') + "_x");  // too long to have a folder
    ASSERT_EQ(tokenGetLastNdxFolder(&m.token, &folder, &handle, CKO_PUBLIC_KEY), 0);
    EXPECT_EQ(folder, -7);
    EXPECT_EQ(handle, 55u);

    m.token.isInit = 0;
    EXPECT_EQ(tokenGetLastNdxFolder(&m.token, &folder, &handle, CKO_PUBLIC_KEY), -1);
    m.token.isInit = 1;
    m.findRv = CKR_DEVICE_ERROR;
    EXPECT_EQ(tokenGetLastNdxFolder(&m.token, &folder, &handle, CKO_PUBLIC_KEY), -1);
}

TEST(LastFolder, RutokenCountsOnlyKeysOfTheSlotsFamily) {
    FakeModule m;
    m.token.model = TOKEN_RUTOKEN;
    m.add(CKO_PUBLIC_KEY, "5_rsa");
    m.objects.back().keyType = CKK_RSA;
    m.add(CKO_PUBLIC_KEY, "2_gost");
    int folder = -1;
    CK_OBJECT_HANDLE handle = 0;
    m.token.slotType = SLOT_TYPE_GOST;
    ASSERT_EQ(tokenGetLastNdxFolder(&m.token, &folder, &handle, CKO_PUBLIC_KEY), 0);
    EXPECT_EQ(folder, 2);
    EXPECT_EQ(handle, 2u);
    m.token.slotType = SLOT_TYPE_RSA;
    ASSERT_EQ(tokenGetLastNdxFolder(&m.token, &folder, &handle, CKO_PUBLIC_KEY), 0);
    EXPECT_EQ(folder, 5);
    EXPECT_EQ(handle, 1u);
}

TEST(CertByAlias, FindsOnlyCertificatesWithThatId) {
    FakeModule m;
    m.add(CKO_PUBLIC_KEY, "k");
    m.add(CKO_CERTIFICATE, "c");
    m.add(CKO_CERTIFICATE, "c");
    CK_OBJECT_HANDLE cert = 0;
    EXPECT_EQ(tokenFindCertByAlias(&m.token, "c", &cert), 0);
    EXPECT_EQ(cert, 2u);  // the first the module returns
    EXPECT_EQ(tokenFindCertByAlias(&m.token, "c", nullptr), 0);
    EXPECT_EQ(tokenFindCertByAlias(&m.token, "k", &cert), -967);
    EXPECT_EQ(tokenFindCertByAlias(&m.token, "C", &cert), -967);  // byte for byte
    m.findFinalRv = CKR_DEVICE_ERROR;
    EXPECT_EQ(tokenFindCertByAlias(&m.token, "c", &cert), -961);
    m.findRv = CKR_DEVICE_ERROR;
    EXPECT_EQ(tokenFindCertByAlias(&m.token, "c", &cert), -954);
    m.findInitRv = CKR_DEVICE_ERROR;
    EXPECT_EQ(tokenFindCertByAlias(&m.token, "c", &cert), -947);
}

// Whichever call fails, a search that was started is ended, once; one never started is not.
TEST(CertByAlias, SearchIsEndedOnEveryPath) {
    struct Case {
        CK_RV FakeModule::*failing;
        int result;
        int finals;
    };
    const Case cases[] = {
        {&FakeModule::findInitRv, -947, 0},
        {&FakeModule::findRv, -954, 1},
        {&FakeModule::findFinalRv, -961, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        FakeModule m;
        m.add(CKO_CERTIFICATE, "c");
        m.*c.failing = CKR_DEVICE_ERROR;
        EXPECT_EQ(tokenFindCertByAlias(&m.token, "c", nullptr), c.result);
        EXPECT_EQ(m.finals, c.finals);
    }
}

// aliasesParser as main calls it: optarg holds the first alias, optind the next argument.
int parse(std::vector<std::string> args, std::string* out) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    optarg = argv[2];
    optind = 3;
    testing::internal::CaptureStdout();
    const int rc = aliasesParser(static_cast<int>(args.size()), argv.data());
    EXPECT_EQ(aliasesRefusalReport(), rc);
    *out = testing::internal::GetCapturedStdout();
    return rc;
}

TEST(AliasesParser, ListsConvertsAndRefusesDuplicates) {
    std::string out;
    EXPECT_EQ(parse({"tavrin", "-a", "A1", "hex:4132", "A3", "-p", "x"}, &out), 0);
    EXPECT_EQ(defaultAlias, (std::vector<std::string>{"A1", "A2", "A3"}));
    EXPECT_EQ(out, "");

    // The aliases after the first belong to the option: getopt goes on at "-p".
    EXPECT_EQ(optind, 5);
    EXPECT_EQ(parse({"tavrin", "-a", "A1", "hex:410042", "hex:4100"}, &out), 0);
    EXPECT_EQ(defaultAlias, (std::vector<std::string>{"A1", std::string("A\0B", 3), std::string("A\0", 2)}));

    // On the console the numbered list goes to standard output.
    EXPECT_EQ(parse({"tavrin", "-a", "A1", "A2", "A1"}, &out), -2);
    EXPECT_EQ(out, "\r\n1) A1 <---\r\n2) A2\r\n3) A1 <---\r\n\r\n");
    EXPECT_EQ(parse({"tavrin", "-a", "A1", "hex:4131"}, &out), -2);  // equal once converted
    EXPECT_EQ(out, "\r\n1) A1 <---\r\n2) A1 <---\r\n\r\n");

    // In JSON mode standard output belongs to the answer: the list goes into the log.
    log_reset();
    log_buf_init(0, 0);
    EXPECT_EQ(parse({"tavrin", "-a", "hex:00", "A2", "hex:00"}, &out), -2);
    EXPECT_EQ(out, "");
    EXPECT_NE(std::string(log_buf_get()).find("it was found two same aliases  1) hex:00 <---  2) A2  3) hex:00 <---"),
              std::string::npos) << log_buf_get();

    EXPECT_EQ(parse({"tavrin", "-a", "hex:4G"}, &out), -1);
    EXPECT_NE(std::string(log_buf_get()).find("Error(-3): aliasConvertToBin()"), std::string::npos);
    log_reset();
}

}  // namespace
