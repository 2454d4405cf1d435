// The request command's parts against the soft token, where the command line cannot
// reach them: GOST labels and templates from INN and KPP values, a fixed run time, text
// limits, the GOST request with every subject value, and a re-used key pair.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Tavrin/config.h"
#include "Tavrin/json_answer.h"
#include "common/openssl_owner.h"
#include "csr/csr.h"
#include "logger/logger.h"
#include "softtoken_env.h"
#include "req/arr_req.h"
#include "token/keygen.h"
#include "token/objects.h"
#include "token/request.h"

namespace {

namespace fs = std::filesystem;

// The GOST subject values in table order (rows 0 to 14), KPP last but three.
const char* const GOST_VALUES[15] = {"27490531692", "1057746302184", "770641582949", "ivanov@example.ru", "RU",
                                     "77", "Москва", "АО Тест", "Отдел 1", "Иванов Иван", "ул. Тестовая, 1",
                                     "123456789", "Директор", "Иван", "Иванов"};

class RequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SOFTTOKEN_UTIL and SOFTTOKEN_LIB must both be non-empty, since every test drives the
        // soft token tool and loads its library; otherwise the test is skipped.
        if (!*env("SOFTTOKEN_UTIL") || !*env("SOFTTOKEN_LIB")) GTEST_SKIP() << "run through ctest";
        // softtokenScratch writes the configuration path into conf_ and returns the directory; an
        // empty result ends the test here.
        dir_ = softtokenScratch(&conf_);
        ASSERT_FALSE(dir_.empty());
        log_reset();
        log_buf_init(0, 0);
        jsonAnswerReset();
        // This is the same PIN that the init command of util sets on the token.
        strcpy(defaultPin, "12345678");
        // The mechanism is reset because the cases expect mainCreatePairKey to change this global
        // for each model.
        certMechanism.mechanism = CKM_GOSTR3410;
        saved_.clear();
        // Every row up to the one with a null name is copied, so that TearDown can put back the
        // values the tests overwrite.
        for (int row = 0; arrReqItems[row].name; ++row) saved_.push_back(arrReqItems[row]);
        Config = config_t();
        Config.token = &token_;
        Config.templateNum = 12;
        token_.libName = lib_.c_str();
        // 12 October 2015, 13:19
        runTime_.tm_year = 115;
        runTime_.tm_mon = 9;
        runTime_.tm_mday = 12;
        runTime_.tm_hour = 13;
        runTime_.tm_min = 19;
    }
    // The loops call TearDown and then SetUp again for each case, so TearDown must also work on a
    // fixture that was just set up. It restores the rows by index and clears the fault variable
    // that ReusedPair may set.
    void TearDown() override {
        tokenDestroy(&token_);
        for (size_t row = 0; row < saved_.size(); ++row) arrReqItems[row] = saved_[row];
        Config = config_t();
        log_reset();
        verbose = 0;
        unsetenv("SOFTTOKEN_FAULTS");
        defaultPin[0] = '\0';
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Output of the tool is thrown away. A nonzero exit fails the test, but ASSERT_EQ in a void
    // helper returns only from util, so the caller goes on.
    void util(const std::string& args) {
        const std::string command = shellQuoted(env("SOFTTOKEN_UTIL")) + " " + args + " --conf " +
                                    shellQuoted(conf_) + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // findSlot is passed unchanged to tokenInit; the cases use "rsa", "gost2" or nullptr.
    void open(const char* model, const char* findSlot) {
        util(std::string("init --pin 12345678 --model ") + shellQuoted(model));
        ASSERT_EQ(tokenInit(&token_, ENTER_PASS_YES, findSlot), 0) << log_buf_get();
    }
    // The RSA test key from TEST_PKI_DIR is imported into slot 0 with the given text as its
    // CKA_ID.
    void importPair(const char* id) {
        const std::string key = std::string(env("TEST_PKI_DIR")) + "/rsa1024.key";
        util(std::string("import --slot 0 --pin 12345678 --id ") + id + " --key " + shellQuoted(key));
    }

    // A new pair named by mainCreatePairKey at the fixed run time.
    int newPair(int folderNdx) {
        // ReusedPair expects this flag to stay 0 after the answer "n"; here it is set so that a
        // pair is made.
        token_.newKeyPair = 1;
        Config.runTime = &runTime_;
        Config.folderNdx = folderNdx;
        return mainCreatePairKey(&Config);
    }

    // Only len bytes of the vector are taken. A failed read gives "(unreadable)", so the
    // comparison fails with a readable value.
    std::string attrText(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        std::vector<unsigned char> value;
        int len = 0;
        if (tokenObjectAttrGet1(&token_, object, type, &value, &len) != 0) return "(unreadable)";
        return std::string(value.begin(), value.begin() + len);
    }
    // EXPECT rather than ASSERT, so that a failed lookup still returns the size of the empty
    // vector.
    CK_ULONG count(CK_OBJECT_CLASS cls) {
        std::vector<CK_OBJECT_HANDLE> handles;
        EXPECT_EQ(tokenObjectHandlesGet(&token_, &handles, cls), 0);
        return handles.size();
    }
    std::string logged() { return log_buf_get(); }

    // This is filled at construction, before SetUp, so the string outlives the token_.libName
    // pointer taken from it.
    std::string lib_ = env("SOFTTOKEN_LIB");
    std::string dir_, conf_;
    token_t token_;
    struct tm runTime_ = {};
    std::vector<req_item_t> saved_;
};

TEST_F(RequestTest, NewPairNamesTemplatesAndMechanism) {
    struct Case {
        const char* model;
        const char* findSlot;
        int folderNdx;
        const char* label;
        const char* id;
        std::string digestParams;  // CKA_GOSTR3411_PARAMS of the public key; empty for RSA
        CK_MECHANISM_TYPE mechanism;
    };
    // The RSA label is month and year only, while the GOST label adds the INN and KPP rows. The
    // alias is folderNdx plus one, an underscore and the run time digits, so 0 gives "1_", 99
    // gives "100_" and 4 gives "5_". The two GOST cases differ only in findSlot, which changes the
    // mechanism and the digest parameters but not the CKA_GOSTR3410_PARAMS value.
    const Case cases[] = {
        {"JaCarta Laser", "rsa", 0, "10-2015", "1_201510121319", "", CKM_RSA_PKCS},
        {"JaCarta Laser", "rsa", 99, "10-2015", "100_201510121319", "", CKM_RSA_PKCS},
        {"JaCarta GOST 2.0", "gost2", 4, "10-2015-770641582949-123456789", "5_201510121319",
         std::string("\x06\x08\x2A\x85\x03\x07\x01\x01\x02\x02", 10), CKM_GOSTR3410_2012_VENDOR},
        {"JaCarta GOST 2.0", nullptr, 4, "10-2015-770641582949-123456789", "5_201510121319",
         std::string("\x06\x07\x2A\x85\x03\x02\x02\x1E\x01", 9), CKM_GOSTR3410},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " / " + c.id);
        // A fresh token per case, since the fixture's own SetUp runs only once per TEST_F.
        TearDown();
        SetUp();
        open(c.model, c.findSlot);
        // mainCreatePairKey reads these two rows to build the GOST label.
        arrReqItems[REQ_ROW_INN].value = "770641582949";
        arrReqItems[REQ_ROW_KPP].value = "123456789";
        ASSERT_EQ(newPair(c.folderNdx), 0) << logged();
        EXPECT_STREQ(Config.keyAlias, c.id);
        // The folder index advances by one, the same number that starts the alias.
        EXPECT_EQ(Config.folderNdx, c.folderNdx + 1);
        EXPECT_EQ(certMechanism.mechanism, c.mechanism);
        // The public and private key must carry the same label and id.
        for (CK_OBJECT_HANDLE key : {token_.hPubKey, token_.hPrivKey}) {
            EXPECT_EQ(attrText(key, CKA_LABEL), c.label);
            EXPECT_EQ(attrText(key, CKA_ID), c.id);
        }
        if (!c.digestParams.empty()) {
            EXPECT_EQ(attrText(token_.hPubKey, CKA_GOSTR3411_PARAMS), c.digestParams);
            EXPECT_EQ(attrText(token_.hPubKey, CKA_GOSTR3410_PARAMS),
                      std::string("\x06\x07\x2A\x85\x03\x02\x02\x23\x01", 9));
        }
    }
}

TEST_F(RequestTest, LabelThatCannotBeMadeGeneratesNothing) {
    struct Case {
        const char* inn;
        const char* kpp;
        bool runTime;
        int code;  // in the log line; 0: the label is made
    };
    const std::string kpp28(28, '7'), kpp29(29, '7');  // with a 12-digit INN: 40 and 41 bytes
    // Each failing case has its own code: -5 for a too-long KPP, -3 for no INN, -4 for no KPP and
    // -2 for no run time.
    const Case cases[] = {
        {"770641582949", kpp28.c_str(), true, 0},
        {"770641582949", kpp29.c_str(), true, -5},
        {nullptr, "123456789", true, -3},
        {"770641582949", nullptr, true, -4},
        {"770641582949", "123456789", false, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TearDown();
        SetUp();
        open("JaCarta GOST 2.0", nullptr);
        arrReqItems[REQ_ROW_INN].value = c.inn;
        arrReqItems[REQ_ROW_KPP].value = c.kpp;
        token_.newKeyPair = 1;
        Config.runTime = c.runTime ? &runTime_ : nullptr;
        const int r = mainCreatePairKey(&Config);
        if (c.code == 0) {
            EXPECT_EQ(r, 0) << logged();
            EXPECT_EQ(attrText(token_.hPubKey, CKA_LABEL).size(), 49u);
            continue;
        }
        // Every failure returns -1 from mainCreatePairKey; the particular code appears only in the
        // log line.
        EXPECT_EQ(r, -1);
        EXPECT_NE(logged().find("Error(" + std::to_string(c.code) + "): Create Label for public and private keys."),
                  std::string::npos)
            << logged();
        // A failed label leaves no alias and no key objects on the token.
        EXPECT_EQ(Config.keyAlias, nullptr);
        EXPECT_EQ(count(CKO_PUBLIC_KEY) + count(CKO_PRIVATE_KEY), 0u);
    }
}

// The whole GOST request: every subject value, the extensions, the KPP text limit and the
// plain values of an ESMART token.
TEST_F(RequestTest, GostRequestWithEverySubjectValue) {
    struct Case {
        const char* model;
        std::string kpp;
        int result;
        int snilsType;  // ASN.1 type of the SNILS entry
    };
    // "КПП=" is 7 bytes: 34 digits make the longest text that fits 42 bytes with its end.
    const Case cases[] = {
        {"JaCarta GOST 2.0", std::string(34, '1'), 0, V_ASN1_NUMERICSTRING},
        {"JaCarta GOST 2.0", std::string(35, '1'), -1, 0},
        {"ESMART Token", "123456789", 0, V_ASN1_UTF8STRING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + std::string(" ") + c.kpp);
        TearDown();
        SetUp();
        open(c.model, nullptr);
        // All 15 rows are filled before the pair is made, so the label takes the 12-digit INN and
        // the 9-digit KPP.
        for (int row = 0; row < 15; ++row) arrReqItems[row].value = GOST_VALUES[row];
        ASSERT_EQ(newPair(0), 0) << logged();
        // The KPP is changed after the pair exists, so only the request sees the long value.
        arrReqItems[REQ_ROW_KPP].value = c.kpp.c_str();

        unsigned char* der = nullptr;
        unsigned long len = 0;
        // Template 12 is the one SetUp puts in Config.templateNum. On failure the DER pointer must
        // stay null.
        ASSERT_EQ(tokenGenRequestOnCert(&token_, 12, tokenCertMechanismGet(), &der, &len), c.result) << logged();
        if (c.result != 0) {
            EXPECT_EQ(der, nullptr);
            EXPECT_NE(logged().find("the KPP text"), std::string::npos) << logged();
            continue;
        }
        const unsigned char* p = der;
        // d2i_X509_REQ builds its own structures, so the token's buffer can be released right
        // after parsing.
        ReqPtr req(d2i_X509_REQ(nullptr, &p, static_cast<long>(len)));
        tokenRequestRelease(&token_, der);
        ASSERT_NE(req, nullptr);
        const X509_NAME* name = X509_REQ_get_subject_name(req.get());
        // One subject entry per request row.
        ASSERT_EQ(X509_NAME_entry_count(name), 15);
        // Entry 0 holds row 0 of GOST_VALUES. It is NumericString on JaCarta and UTF8String on
        // ESMART.
        const ASN1_STRING* snils = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0));
        EXPECT_EQ(ASN1_STRING_type(snils), c.snilsType);
        // RFC 5280 and PKCS #9 types, on every model.
        EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, REQ_ROW_EMAIL))),
                  V_ASN1_IA5STRING);
        EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, REQ_ROW_COUNTRY))),
                  V_ASN1_PRINTABLESTRING);
        // The KPP entry carries the "КПП=" prefix as UTF-8 bytes, followed by the row value.
        const ASN1_STRING* kpp = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, REQ_ROW_KPP));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(kpp)), ASN1_STRING_length(kpp)),
                  "КПП=" + c.kpp);
        STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req.get());
        EXPECT_EQ(sk_X509_EXTENSION_num(exts), 4);
        // X509_REQ_get_extensions returns a new stack that the caller must free together with its
        // entries.
        sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    }
}

// The program's own request builder refuses a common name that the value checks of the
// command line would already have refused: 65 characters.
TEST_F(RequestTest, SoftwarePathRefusesAnOverlongCommonName) {
    // The ReusedPair cases note that on Rutoken ECP the program signs the request itself.
    open("Rutoken ECP", "rsa");
    const std::string name64(64, 'x'), name65(65, 'x');
    ASSERT_EQ(newPair(0), 0) << logged();
    // 64 characters give 0 and 65 give -2.
    for (const std::string* name : {&name64, &name65}) {
        arrReqItems[REQ_ROW_COMMON_NAME].value = name->c_str();
        unsigned char* der = nullptr;
        unsigned long len = 0;
        EXPECT_EQ(tokenGenRequestOnCert(&token_, 12, tokenCertMechanismGet(), &der, &len),
                  name == &name64 ? 0 : -2)
            << logged();
        tokenRequestRelease(&token_, der);
    }
}

// A re-used pair (the answer "n"): the alias is read from the token, the private key is
// found through it, and a failed request destroys nothing.
TEST_F(RequestTest, ReusedPair) {
    struct Case {
        const char* model;
        const char* faults;
        bool privateKey;  // the pair still has its private key
        int result;
    };
    // The fault makes the request step fail with -603. Without its private key a Rutoken pair
    // gives -622, because the program must look that key up to sign.
    const Case cases[] = {
        {"JaCarta Laser", nullptr, true, 0},
        {"Rutoken ECP", nullptr, true, 0},  // the program signs: the private key is looked up
        {"JaCarta Laser", "createCSR=0x5", true, -603},
        {"Rutoken ECP", nullptr, false, -622},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.faults ? c.faults : ""));
        TearDown();
        SetUp();
        util(std::string("init --pin 12345678 --model ") + shellQuoted(c.model));
        // This id is the alias that the successful cases expect in the JSON answer.
        importPair("3_201601010000");
        ASSERT_EQ(tokenInit(&token_, ENTER_PASS_YES, "rsa"), 0) << logged();
        if (!c.privateKey) {
            std::vector<CK_OBJECT_HANDLE> handles;
            ASSERT_EQ(tokenObjectHandlesGet(&token_, &handles, CKO_PRIVATE_KEY), 0);
            ASSERT_EQ(handles.size(), 1u);
            // The private key is destroyed straight through the session, leaving only the public
            // key.
            ASSERT_EQ(token_.funcList->C_DestroyObject(token_.session, handles[0]), CKR_OK);
        }
        // The fault variable is set after the token is open and unset right after the call.
        if (c.faults) setenv("SOFTTOKEN_FAULTS", c.faults, 1);
        // With FORCE_NO the question is answered "n" without input; at verbosity 1 both are
        // written to the log.
        Config.force = FORCE_NO;
        verbose = 1;  // the question and its answer are traces
        arrReqItems[REQ_ROW_COMMON_NAME].value = "Unknown";
        // The JSON answer goes to standard output, so it is captured.
        testing::internal::CaptureStdout();
        const int r = mainGenerateCSR(&Config);
        const std::string out = testing::internal::GetCapturedStdout();
        unsetenv("SOFTTOKEN_FAULTS");
        EXPECT_EQ(r, c.result) << logged();
        EXPECT_EQ(token_.newKeyPair, 0);
        EXPECT_NE(logged().find("Do you want to create a new key pair? [y/n]: n"), std::string::npos) << logged();
        if (c.result == 0) {
            EXPECT_NE(out.find("\"alias\": \"3_201601010000\""), std::string::npos) << out;
            // "MII" is how Base64 DER starts for a SEQUENCE with a two-byte length.
            EXPECT_NE(out.find("\"reqGen\": \"MII"), std::string::npos) << out;
        } else {
            // A failed request prints no JSON answer.
            EXPECT_EQ(out, "");
        }
        // Neither outcome destroys a key.
        EXPECT_EQ(count(CKO_PUBLIC_KEY), 1u);
        EXPECT_EQ(count(CKO_PRIVATE_KEY), c.privateKey ? 1u : 0u);
    }
}

}  // namespace
