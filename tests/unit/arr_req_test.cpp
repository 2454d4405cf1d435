// The request attribute table: its rows, the OID lookup of the reports and the request lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "req/arr_req.h"

namespace {

// Sets the value of every row for the length of a test, and clears them after.
struct TableValues {
    std::vector<std::string> held;
    TableValues() = default;
    // Sets the value of every row with that name; only the pointer is stored, so the string must
    // outlive its use, as literals do.
    void set(const char* name, const char* value) {
        for (req_item_t* r = arrReqItems; r->name; ++r)
            if (strcmp(r->name, name) == 0) r->value = value;
    }
    // Clears every row's value, including values set directly, so the next test finds the table
    // empty; valueType is not touched, and tests that change it put it back themselves.
    ~TableValues() {
        for (req_item_t* r = arrReqItems; r->name; ++r) r->value = nullptr;
    }
};

TEST(ReqTable, TwentyEightRowsWithTheirOidsAndSlotKinds) {
    struct Row {
        const char* name;
        const char* oid;
        unsigned mask;
        const char* valueType;
    };
    // Listed in the table's order: entry i here must match arrReqItems[i].
    const Row rows[] = {
        {"SNILS", "1.2.643.100.3", 2, "NUMERICSTRING:"},
        {"OGRN", "1.2.643.100.1", 2, "NUMERICSTRING:"},
        {"INN", "1.2.643.3.131.1.1", 2, "NUMERICSTRING:"},
        {"emailAddress", "1.2.840.113549.1.9.1", 2, nullptr},
        {"countryName", "2.5.4.6", 2, nullptr},
        {"stateOrProvinceName", "2.5.4.8", 2, nullptr},
        {"localityName", "2.5.4.7", 2, nullptr},
        {"organizationName", "2.5.4.10", 2, nullptr},
        {"organizationalUnitName", "2.5.4.11", 2, nullptr},
        {"commonName", "2.5.4.3", 3, nullptr},
        {"streetAddress", "2.5.4.9", 2, nullptr},
        {"KPP", "1.2.840.113549.1.9.2", 2, nullptr},
        {"title", "2.5.4.12", 2, nullptr},
        {"givenName", "2.5.4.42", 2, nullptr},
        {"surname", "2.5.4.4", 2, nullptr},
        {"OGRNIP", "1.2.643.100.5", 2, "NUMERICSTRING:"},
        {"INNLE", "1.2.643.100.4", 2, "NUMERICSTRING:"},
        {"middleName", "2.5.4.0", 4, nullptr},
        {"gender", "2.5.4.0", 4, nullptr},
        {"birthDate", "2.5.4.0", 4, nullptr},
        {"birthplace", "2.5.4.0", 4, nullptr},
        {"personINN", "1.2.643.3.131.1.1", 4, nullptr},
        {"type", "2.5.4.0", 4, nullptr},
        {"series", "2.5.4.0", 4, nullptr},
        {"number", "2.5.4.0", 4, nullptr},
        {"issueDate", "2.5.4.0", 4, nullptr},
        {"issueId", "2.5.4.0", 4, nullptr},
        {"citizenship", "2.5.4.0", 4, nullptr},
    };
    size_t n = 0;
    while (arrReqItems[n].name) ++n;
    ASSERT_EQ(n, 28u);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(arrReqItems[i].name, rows[i].name);
        EXPECT_STREQ(arrReqItems[i].oid, rows[i].oid);
        // Masks are 2, 3 or 4; commonName alone has 3, and it is the only row the RSA list below
        // takes.
        EXPECT_EQ(arrReqItems[i].slotMask, rows[i].mask);
        EXPECT_STREQ(arrReqItems[i].valueType, rows[i].valueType);
        // No value is set when a test starts.
        EXPECT_EQ(arrReqItems[i].value, nullptr);
    }
    const req_item_t& end = arrReqItems[28];
    // The end row is empty in every field, not only the name.
    EXPECT_TRUE(!end.oid && !end.descr && !end.value && !end.valueType && end.slotMask == 0);
    EXPECT_STREQ(arrReqExtraItems[0].name, "subjectSignTool");
    EXPECT_STREQ(arrReqExtraItems[0].oid, "1.2.643.100.111");
    // The extra table holds one row before its null-named end.
    EXPECT_EQ(arrReqExtraItems[1].name, nullptr);
}

// The names that the certificate reports print for each OID (the first row with it).
TEST(ReqTable, DescriptionByOid) {
    struct Case {
        const char* oid;
        const char* descr;
    };
    const Case cases[] = {
        {"1.2.643.100.3", "СНИЛС"},
        {"1.2.643.100.1", "ОГРН"},
        {"1.2.643.3.131.1.1", "ИНН"},
        {"1.2.840.113549.1.9.1", "Электронный адрес"},
        {"2.5.4.6", "Страна"},
        {"2.5.4.8", "Область/Регион/Штат"},
        {"2.5.4.7", "Город"},
        {"2.5.4.10", "Организация"},
        {"2.5.4.11", "Подразделение"},
        {"2.5.4.3", "Общее имя"},
        {"2.5.4.9", "Название улицы,номер дома"},
        {"1.2.840.113549.1.9.2", "КПП"},
        {"2.5.4.12", "Должность"},
        {"2.5.4.42", "Имя"},
        {"2.5.4.4", "Фамилия"},
        {"2.5.4.0", "Отчество"},
        {"1.2.643.100.5", "ОГРНИП"},
        {"1.2.643.100.4", "ИНН ЮЛ"},
        {"2.5.4.5", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) EXPECT_STREQ(reqItemDescrByOid(c.oid), c.descr) << c.oid;
    // A null OID gives null as well.
    EXPECT_EQ(reqItemDescrByOid(nullptr), nullptr);
}

TEST(ReqTable, ParamUsed) {
    struct Case {
        const char* valueType;
        int used;
    };
    // Only the exact text NO_USED, in any letter case, switches a row off; a null type, another
    // type or one with a trailing space leaves the row used.
    for (const Case& c : {Case{nullptr, 1}, Case{"NUMERICSTRING:", 1}, Case{"NO_USED", 0}, Case{"no_used", 0},
                          Case{"No_UsEd", 0}, Case{"NO_USED ", 1}}) {
        req_item_t item = {};
        item.valueType = c.valueType;
        EXPECT_EQ(is_param_used(item), c.used) << (c.valueType ? c.valueType : "null");
    }
}

TEST(SubjectList, RsaSlotTakesOnlyTheCommonName) {
    TableValues v;
    v.set("commonName", "Unknown");
    std::vector<std::string> list;
    int count = -1;
    // Only commonName goes in, as its OID followed by its value.
    ASSERT_EQ(attribDistinguishedNameFill(SLOT_TYPE_RSA, &list, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list, (std::vector<std::string>{"2.5.4.3", "Unknown"}));
}

TEST(SubjectList, GostSlotNeedsEveryValue) {
    TableValues v;
    v.set("commonName", "Unknown");
    std::vector<std::string> list{"untouched"};
    int count = 77;
    // A missing value refuses the list with -100 minus the index of the first missing row among
    // the selected ones; only commonName is set, so SNILS at index 0 gives -100, and both outputs
    // are left as they were.
    EXPECT_EQ(attribDistinguishedNameFill(SLOT_TYPE_GOST, &list, &count), -100);
    EXPECT_EQ(list, std::vector<std::string>{"untouched"});
    EXPECT_EQ(count, 77);
}

TEST(SubjectList, GostSlotListsFifteenPairsInTableOrder) {
    TableValues v;
    const char* values[15][2] = {
        {"SNILS", "27490531692"}, {"OGRN", "1057746302184"}, {"INN", "770641582949"},
        {"emailAddress", "a@b.ru"}, {"countryName", "RU"}, {"stateOrProvinceName", "77"},
        {"localityName", "Москва"}, {"organizationName", "АО Тест"}, {"organizationalUnitName", "Отдел"},
        {"commonName", "Иванов"}, {"streetAddress", "Улица, 1"}, {"KPP", "123456789"},
        {"title", "Директор"}, {"givenName", "Иван"}, {"surname", "Иванов"},
    };
    // Values for the fifteen rows with mask 2 or 3, leaving out OGRNIP and INNLE.
    for (auto& p : values) v.set(p[0], p[1]);
    // middleName gets a value but, with mask 4, stays out of the list.
    v.set("middleName", "never listed");
    std::vector<std::string> list;
    int count = 0;
    ASSERT_EQ(attribDistinguishedNameFill(SLOT_TYPE_GOST, &list, &count), 0);
    ASSERT_EQ(count, 15);
    ASSERT_EQ(list.size(), 30u);
    const std::vector<std::string> expected = {
        "1.2.643.100.3", "NUMERICSTRING:27490531692", "1.2.643.100.1", "NUMERICSTRING:1057746302184",
        "1.2.643.3.131.1.1", "NUMERICSTRING:770641582949", "1.2.840.113549.1.9.1", "a@b.ru",
        "2.5.4.6", "RU", "2.5.4.8", "77", "2.5.4.7", "Москва", "2.5.4.10", "АО Тест",
        "2.5.4.11", "Отдел", "2.5.4.3", "Иванов", "2.5.4.9", "Улица, 1",
        "1.2.840.113549.1.9.2", "КПП=123456789", "2.5.4.12", "Директор", "2.5.4.42", "Иван",
        "2.5.4.4", "Иванов",
    };
    EXPECT_EQ(list, expected);

    // A row switched off in any letter case is skipped and does not count in -100 - i.
    const char* saved = arrReqItems[1].valueType;
    // OGRN is switched off in mixed case.
    arrReqItems[1].valueType = "no_USED";
    arrReqItems[4].value = nullptr;  // countryName: the 4th selected row once OGRN is off
    // With OGRN skipped the selected rows start SNILS, INN, emailAddress, countryName, so the
    // missing countryName is index 3 and the result is -100 - 3 = -103.
    EXPECT_EQ(attribDistinguishedNameFill(SLOT_TYPE_GOST, &list, &count), -103);
    // TableValues clears only values, so the changed type is put back by hand.
    arrReqItems[1].valueType = saved;
}

// An individual entrepreneur's request: OGRNIP in place of OGRN, and INNLE when given, after
// the older rows; without either registration number the request is refused at OGRN's place.
TEST(SubjectList, OgrnOrOgrnipAndAnOptionalInnle) {
    TableValues v;
    const char* values[14][2] = {
        {"SNILS", "27490531692"}, {"INN", "500100732259"}, {"emailAddress", "a@b.ru"},
        {"countryName", "RU"}, {"stateOrProvinceName", "50"}, {"localityName", "Коломна"},
        {"organizationName", "ИП Иванов"}, {"organizationalUnitName", "-"}, {"commonName", "ИП Иванов"},
        {"streetAddress", "Улица, 1"}, {"KPP", "500101001"}, {"title", "ИП"}, {"givenName", "Иван"},
        {"surname", "Иванов"},
    };
    for (auto& p : values) v.set(p[0], p[1]);
    std::vector<std::string> list;
    int count = 0;
    // Neither OGRN nor OGRNIP has a value; OGRN's place is index 1 after SNILS, which gives -101.
    EXPECT_EQ(attribDistinguishedNameFill(SLOT_TYPE_GOST, &list, &count), -101);
    EXPECT_EQ(reqMissingRows(SLOT_TYPE_GOST), "OGRN or OGRNIP");

    v.set("OGRNIP", "304500116000157");
    ASSERT_EQ(attribDistinguishedNameFill(SLOT_TYPE_GOST, &list, &count), 0);
    EXPECT_EQ(reqMissingRows(SLOT_TYPE_GOST), "");
    ASSERT_EQ(count, 15);
    // OGRN's place is gone, so INN follows SNILS as the second pair.
    EXPECT_EQ(list[2], "1.2.643.3.131.1.1");
    // The 14 older rows fill indices 0 to 27, and OGRNIP follows them as the 15th pair.
    EXPECT_EQ(list[28], "1.2.643.100.5");
    EXPECT_EQ(list[29], "NUMERICSTRING:304500116000157");

    v.set("INNLE", "7707083893");
    ASSERT_EQ(attribDistinguishedNameFill(SLOT_TYPE_GOST, &list, &count), 0);
    // INNLE adds a 16th pair at indices 30 and 31.
    ASSERT_EQ(count, 16);
    EXPECT_EQ(list[30], "1.2.643.100.4");
    EXPECT_EQ(list[31], "NUMERICSTRING:7707083893");
}

TEST(SubjectList, MissingRowsAreNamedInTableOrder) {
    TableValues v;
    v.set("commonName", "Unknown");
    // The RSA list asks only for commonName, which is set.
    EXPECT_EQ(reqMissingRows(SLOT_TYPE_RSA), "");
    for (const char* name : {"SNILS", "OGRN", "emailAddress", "countryName", "stateOrProvinceName", "localityName",
                             "organizationName", "organizationalUnitName", "streetAddress", "title", "givenName"})
        v.set(name, "x");
    // Of the fifteen rows only INN, KPP and surname are left unset; they are named in table order,
    // joined by ", ".
    EXPECT_EQ(reqMissingRows(SLOT_TYPE_GOST), "INN, KPP, surname");
    // A row switched off is not asked for.
    const char* saved = arrReqItems[2].valueType;
    arrReqItems[2].valueType = "NO_USED";
    // INN is switched off, so only KPP and surname are named.
    EXPECT_EQ(reqMissingRows(SLOT_TYPE_GOST), "KPP, surname");
    arrReqItems[2].valueType = saved;
}

TEST(ExtensionList, PairsByTemplateAndModel) {
    struct Case {
        token_e model, tokenType;
        const char* tool;
    };
    const Case cases[] = {
        {TOKEN_JACARTA, TOKEN_JACARTA, "ASN1:FORMAT:UTF8,UTF8:СКЗИ «Криптотокен» в составе изделия «JaCarta ГОСТ»"},
        {TOKEN_JACARTA, TOKEN_JACARTA_GOST2,
         "ASN1:FORMAT:UTF8,UTF8:СКЗИ «Криптотокен 2 ЭП» в составе изделия «JaCarta ГОСТ»"},
        {TOKEN_RUTOKEN, TOKEN_RUTOKEN, "ASN1:UTF8String:СКЗИ «РУТОКЕН ЭЦП 2.0»"},
        {TOKEN_ESMART, TOKEN_ESMART, "ASN1:FORMAT:UTF8,UTF8:СКЗИ «MS_KEY K» - «АНГАРА»"},
    };
    for (const Case& c : cases) {
        token_t token;
        token.model = c.model;
        token.tokenType = c.tokenType;
        const char** exts = nullptr;
        unsigned long count = 0;
        // Template 12 gives eight strings, four name and value pairs; only the text at index 5
        // depends on the model and token type.
        ASSERT_EQ(attribExtendsFill(12, &token, &exts, &count), 0);
        ASSERT_EQ(count, 8u);
        EXPECT_STREQ(exts[0], "keyUsage");
        EXPECT_STREQ(exts[1], "DER:030204f0");
        EXPECT_STREQ(exts[2], "extendedKeyUsage");
        EXPECT_STREQ(exts[3],
                     "1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4,1.2.643.2.2.34.6,1.2.643.5.1.28.2,1.2.643.5.1.28.3,"
                     "1.2.643.5.1.28.4,1.2.643.3.6.78.4.5,1.2.643.3.6.78.4.1,1.2.643.3.6.0.12");
        EXPECT_STREQ(exts[4], "1.2.643.100.111");
        EXPECT_STREQ(exts[5], c.tool);
        EXPECT_STREQ(exts[6], "1.3.6.1.4.1.311.21.7");
        EXPECT_STREQ(exts[7], "DER:300F06072A85030306030C020101020100");
    }
    token_t token;
    const char** exts = nullptr;
    unsigned long count = 0;
    // The template number counts only through its low byte: 300 leaves 44, 0x2C, where 12 gives
    // 0x0C, and those two digits are the only place where the two expected strings differ.
    attribExtendsFill(300, &token, &exts, &count);  // the low byte of the template number
    EXPECT_STREQ(exts[7], "DER:300F06072A85030306032C020101020100");
}

}  // namespace
