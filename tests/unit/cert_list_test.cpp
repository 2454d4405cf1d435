// The listing's result and document when a certificate cannot be read or reported;
// the ordinary listing runs end to end on the soft token.
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>

#include "Tavrin/cert_list.h"
#include "Tavrin/json_answer.h"
#include "fake_module.h"
#include "logger/logger.h"
#include "test_certs.h"

namespace {

struct Listing {
    int result;
    std::string out;
};

Listing list(FakeModule& m, int mode, const char* codePage = "utf-8") {
    log_reset();
    jsonAnswerReset();
    if (mode > 0) log_buf_init(0, 0);
    testing::internal::CaptureStdout();
    const int rc = tokenCertificateList(&m.token, codePage, mode, nullptr);
    Listing l{rc, testing::internal::GetCapturedStdout()};
    log_reset();
    return l;
}

JsonPtr parsed(const std::string& out) {
    EXPECT_EQ(out.back(), '\n');
    json_error_t err;
    JsonPtr doc(json_loads(out.c_str(), 0, &err));
    EXPECT_TRUE(doc) << out;
    return doc;
}

std::string cyrillicCert() {
    CertSpec spec;
    spec.subject = {{"2.5.4.3", "Иванов"}};
    return certMake(spec);
}

// The middle certificate has no value: it keeps its place in every mode, under its alias,
// with an entry that says it could not be read; the listing goes on, and "error" says so.
TEST(CertList, CertificateWithoutValueKeepsItsPlace) {
    FakeModule m;
    m.add(CKO_CERTIFICATE, "a1", certMake(CertSpec()));
    m.add(CKO_CERTIFICATE, std::string("\x01\x02", 2));
    m.add(CKO_CERTIFICATE, "a3", certMake(CertSpec()));
    const std::string failed = "Error: the certificate could not be read or decoded.";

    Listing text = list(m, 0);
    EXPECT_EQ(text.result, -400);
    const std::string start = "\r\n\r\n\r\n" + std::string(62, '-') + "\r\n1) a1\n#Serial Number:";
    EXPECT_EQ(text.out.substr(0, start.size()), start);
    const std::string second = "\r\n2) hex:0102\n" + failed + "\n\r\n\r\n" + std::string(62, '-') + "\r\n3) a3\n#Serial";
    EXPECT_NE(text.out.find(second), std::string::npos) << text.out;

    for (int mode : {1, 2}) {
        Listing l = list(m, mode);
        EXPECT_EQ(l.result, -400);
        JsonPtr doc = parsed(l.out);
        EXPECT_EQ(json_integer_value(json_object_get(doc.get(), "error")), -400);
        EXPECT_EQ(json_integer_value(json_object_get(doc.get(), "certsCount")), 3);
        json_t* aliases = json_object_get(doc.get(), "arrAlias");
        ASSERT_EQ(json_array_size(aliases), 3u);
        EXPECT_STREQ(json_string_value(json_array_get(aliases, 1)), "hex:0102");
        json_t* infos = json_object_get(doc.get(), "arrCertInfo");
        ASSERT_EQ(json_array_size(infos), 3u);
        json_t* middle = json_array_get(infos, 1);
        if (mode == 1) {
            EXPECT_EQ(json_string_value(middle), failed);
            EXPECT_NE(std::string(json_string_value(json_array_get(infos, 2))).find("#Serial Number:"), std::string::npos);
        } else {
            EXPECT_EQ(json_integer_value(json_object_get(middle, "error")), -400);
            EXPECT_STREQ(json_string_value(json_object_get(json_array_get(infos, 2), "SerialNumber")), "258");
        }
    }
}

// Text that is not UTF-8 (a report asked for in CP866) still makes every entry and member:
// the bytes that are not UTF-8 are written as \xNN.
TEST(CertList, TextThatIsNotUtf8IsEscaped) {
    FakeModule m;
    m.add(CKO_CERTIFICATE, "c", cyrillicCert());
    Listing one = list(m, 1, "cp866");
    EXPECT_EQ(one.result, 0);
    JsonPtr doc = parsed(one.out);
    EXPECT_EQ(json_integer_value(json_object_get(doc.get(), "error")), 0);
    ASSERT_EQ(json_array_size(json_object_get(doc.get(), "arrCertInfo")), 1u);
    const std::string report = json_string_value(json_array_get(json_object_get(doc.get(), "arrCertInfo"), 0));
    EXPECT_NE(report.find("\\x88\\xA2\\xA0\\xAD\\xAE\\xA2"), std::string::npos) << report;  // "Иванов" in CP866

    Listing two = list(m, 3, "cp866");  // any mode above 2 is mode 2
    EXPECT_EQ(two.result, 0);
    doc = parsed(two.out);
    json_t* cert = json_array_get(json_object_get(doc.get(), "arrCertInfo"), 0);
    ASSERT_TRUE(cert);
    EXPECT_EQ(json_object_size(json_object_get(cert, "Subject")), 1u);
    EXPECT_STREQ(json_string_value(json_object_get(cert, "SerialNumber")), "258");
}

TEST(CertList, ModuleTextFieldsKeepTheirPadding) {
    FakeModule m;
    JsonPtr doc = parsed(list(m, 1).out);
    EXPECT_STREQ(json_string_value(json_object_get(doc.get(), "jc.manufacturerID")),
                 "Fake                            ");
    EXPECT_STREQ(json_string_value(json_object_get(doc.get(), "jc.libraryDescription")),
                 "Fake module                     ");
    EXPECT_STREQ(json_string_value(json_object_get(doc.get(), "jc.cryptokiVersion")), "02.20");
    EXPECT_STREQ(json_string_value(json_object_get(doc.get(), "jc.libraryVersion")), "01.02");
}

TEST(CertList, SearchFailureIsReported) {
    FakeModule m;
    m.findInitRv = CKR_DEVICE_ERROR;
    // The text mode has only the failed call's report, which goes to standard output.
    Listing text = list(m, 0);
    EXPECT_EQ(text.result, -1);
    EXPECT_EQ(text.out, "\r\n Error in function C_FindObjectsInit, code= 0x30 (CKR_DEVICE_ERROR)");
    for (int mode : {1, 2}) {
        Listing l = list(m, mode);
        EXPECT_EQ(l.result, -1);
        JsonPtr doc = parsed(l.out);
        EXPECT_EQ(json_integer_value(json_object_get(doc.get(), "error")), -1);
        EXPECT_NE(std::string(json_string_value(json_object_get(doc.get(), "errorStr"))).find("C_FindObjectsInit"),
                  std::string::npos);
    }
}

}  // namespace
