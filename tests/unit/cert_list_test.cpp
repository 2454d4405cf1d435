// The listing's result and document when a certificate cannot be read or reported;
// the ordinary listing runs end to end on the soft token.
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>

#include "Tavrin/cert_list.h"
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
    if (mode > 0) log_buf_init(0, 0);
    testing::internal::CaptureStdout();
    const int rc = tokenCertificateList(&m.token, codePage, mode, nullptr);
    Listing l{rc, testing::internal::GetCapturedStdout()};
    log_reset();
    return l;
}

using JsonPtr = std::unique_ptr<json_t, decltype(&json_decref)>;

JsonPtr parsed(const std::string& out) {
    EXPECT_EQ(out.back(), '\n');
    json_error_t err;
    JsonPtr doc(json_loads(out.c_str(), 0, &err), json_decref);
    EXPECT_TRUE(doc) << out;
    return doc;
}

std::string cyrillicCert() {
    CertSpec spec;
    spec.subject = {{"2.5.4.3", "Иванов"}};
    return certMake(spec);
}

// The middle certificate has no value: the text modes stop there with -400; mode 2 leaves
// it out and carries on, ending with the last certificate's read status.
TEST(CertList, CertificateWithoutValue) {
    FakeModule m;
    m.add(CKO_CERTIFICATE, "a1", certMake(CertSpec()));
    m.add(CKO_CERTIFICATE, std::string("\x01\x02", 2));
    m.add(CKO_CERTIFICATE, "a3", certMake(CertSpec()));

    Listing text = list(m, 0);
    EXPECT_EQ(text.result, -400);
    EXPECT_EQ(text.out.find("\r\n\r\n2) "), std::string::npos);
    const std::string start = "\r\n\r\n\r\n" + std::string(62, '-') + "\r\n1) a1\n#Serial Number:";
    EXPECT_EQ(text.out.substr(0, start.size()), start);

    Listing one = list(m, 1);
    EXPECT_EQ(one.result, -400);
    JsonPtr doc = parsed(one.out);
    EXPECT_EQ(json_integer_value(json_object_get(doc.get(), "error")), -400);
    EXPECT_EQ(json_integer_value(json_object_get(doc.get(), "certsCount")), 3);
    json_t* aliases = json_object_get(doc.get(), "arrAlias");
    ASSERT_EQ(json_array_size(aliases), 2u);
    EXPECT_STREQ(json_string_value(json_array_get(aliases, 1)), "hex:0102");
    EXPECT_EQ(json_array_size(json_object_get(doc.get(), "arrCertInfo")), 1u);

    Listing two = list(m, 2);
    EXPECT_EQ(two.result, 0);
    doc = parsed(two.out);
    EXPECT_EQ(json_array_size(json_object_get(doc.get(), "arrAlias")), 3u);
    EXPECT_EQ(json_array_size(json_object_get(doc.get(), "arrCertInfo")), 2u);
}

// A report in a code page that is not UTF-8 cannot be a JSON string: mode 1 leaves it
// out and lowers the result by 100; mode 2 leaves the member out.
TEST(CertList, ReportsThatAreNotUtf8) {
    FakeModule m;
    m.add(CKO_CERTIFICATE, "c", cyrillicCert());
    Listing one = list(m, 1, "cp866");
    EXPECT_EQ(one.result, -100);
    JsonPtr doc = parsed(one.out);
    EXPECT_EQ(json_integer_value(json_object_get(doc.get(), "error")), -100);
    EXPECT_EQ(json_array_size(json_object_get(doc.get(), "arrCertInfo")), 0u);

    Listing two = list(m, 3, "cp866");  // any mode above 2 is mode 2
    EXPECT_EQ(two.result, 0);
    doc = parsed(two.out);
    json_t* cert = json_array_get(json_object_get(doc.get(), "arrCertInfo"), 0);
    ASSERT_TRUE(cert);
    EXPECT_EQ(json_object_size(json_object_get(cert, "Subject")), 0u);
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

TEST(CertList, SearchFailurePrintsNothing) {
    FakeModule m;
    m.findInitRv = CKR_DEVICE_ERROR;
    for (int mode : {0, 1, 2}) {
        Listing l = list(m, mode);
        EXPECT_EQ(l.result, -1);
        // Only the failed call's report, which the text mode writes to standard output.
        EXPECT_EQ(l.out, mode == 0 ? "\r\n Error in function C_FindObjectsInit, code= 0x30 (CKR_DEVICE_ERROR)" : "");
    }
}

}  // namespace
