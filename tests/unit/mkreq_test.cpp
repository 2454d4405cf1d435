// The program's own request builder: the subject's rows in table order with their string
// types, and the rows a request may go without left out when they have no value.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "common/openssl_owner.h"
#include "req/arr_req.h"
#include "req/mkreq.h"

namespace {

// Sets row values for the length of a test and clears every value after.
struct TableValues {
    void set(int row, const char* value) { arrReqItems[row].value = value; }
    ~TableValues() {
        for (req_item_t* r = arrReqItems; r->name; ++r) r->value = nullptr;
    }
};

// A DER RSAPublicKey, as the token's public key reaches mkreq.
std::vector<unsigned char> rsaPublicKey() {
    PkeyPtr key(EVP_RSA_gen(1024));
    if (!key) return {};
    unsigned char* der = nullptr;
    const int len = i2d_PublicKey(key.get(), &der);
    if (len <= 0) return {};
    std::vector<unsigned char> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

TEST(Mkreq, GostSubjectTakesTheStandardStringTypes) {
    const std::vector<unsigned char> key = rsaPublicKey();
    ASSERT_FALSE(key.empty());
    TableValues v;
    const char* values[15] = {"27490531692", "1057746302184", "770641582949", "ivanov@example.ru", "RU", "77",
                              "Москва", "АО Тест", "Отдел", "Иванов", "Улица, 1", "123456789", "Директор",
                              "Иван", "Иванов"};
    for (int row = 0; row < 15; ++row) v.set(row, values[row]);

    X509_REQ* built = nullptr;
    ASSERT_EQ(0, mkreq(SLOT_TYPE_GOST, key.data(), static_cast<int>(key.size()), &built));
    ReqPtr req(built);
    const X509_NAME* name = X509_REQ_get_subject_name(req.get());
    // OGRNIP and INNLE have no value: an OGRN is given and INNLE may be left out.
    ASSERT_EQ(15, X509_NAME_entry_count(name));
    for (int row = 0; row < 15; ++row) {
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, row));
        // OpenSSL's attribute table types the numeric identifiers as NumericString.
        const int type = row == REQ_ROW_COUNTRY ? V_ASN1_PRINTABLESTRING
                         : row == REQ_ROW_EMAIL ? V_ASN1_IA5STRING
                         : row <= REQ_ROW_INN   ? V_ASN1_NUMERICSTRING
                                                : V_ASN1_UTF8STRING;
        EXPECT_EQ(type, ASN1_STRING_type(data)) << arrReqItems[row].name;
        EXPECT_EQ(values[row], std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                           static_cast<size_t>(ASN1_STRING_length(data))));
    }

    // A country or an e-mail address that its type cannot hold is refused, not re-typed.
    v.set(REQ_ROW_EMAIL, "иван@пример.рф");
    built = nullptr;
    EXPECT_EQ(-10 - REQ_ROW_EMAIL, mkreq(SLOT_TYPE_GOST, key.data(), static_cast<int>(key.size()), &built));
    EXPECT_EQ(nullptr, built);
}

}  // namespace
