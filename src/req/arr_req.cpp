// The request attribute table and the subject and extension lists built from it.
#include "req/arr_req.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "logger/logger.h"

// Rows 0 to 16 go into a request on a GOST slot, row 9 alone on an RSA slot; rows 17 to 27
// (mask 4, which no slot kind selects) only name certificate entries in the reports. OGRNIP
// and INNLE came later than the others and follow them, so the older rows keep their places.
// Columns: name, cfgKey, descr, shortName, maxLen, oid, sample, verify, value, valueType, slotMask.
req_item_t arrReqItems[] = {
    {"SNILS", "SNILS", "СНИЛС", "SNILS", 11, "1.2.643.100.3", "27490531692", nullptr, nullptr, "NUMERICSTRING:", 2},
    {"OGRN", "OGRN", "ОГРН", "OGRN", 15, "1.2.643.100.1", "1057746302184", nullptr, nullptr, "NUMERICSTRING:", 2},
    {"INN", "orgINN", "ИНН", "INN", 12, "1.2.643.3.131.1.1", "770641582949", nullptr, nullptr, "NUMERICSTRING:", 2},
    {"emailAddress", "emailAddress", "Электронный адрес", "E", 128, "1.2.840.113549.1.9.1", "ivanov@example.ru",
     nullptr, nullptr, nullptr, 2},
    {"countryName", "countryName", "Страна", "C", 2, "2.5.4.6", "RU", nullptr, nullptr, nullptr, 2},
    {"stateOrProvinceName", "stateOrProvinceName", "Область/Регион/Штат", "S", 128, "2.5.4.8", "77", nullptr,
     nullptr, nullptr, 2},
    {"localityName", "localityName", "Город", "L", 128, "2.5.4.7", "Москва", nullptr, nullptr, nullptr, 2},
    {"organizationName", "organizationName", "Организация", "O", 64, "2.5.4.10", "АО Тест", nullptr, nullptr,
     nullptr, 2},
    {"organizationalUnitName", "organizationalUnitName", "Подразделение", "OU", 64, "2.5.4.11", "АААБББВВВ",
     nullptr, nullptr, nullptr, 2},
    {"commonName", "commonName", "Общее имя", "CN", 64, "2.5.4.3", "АО Тест", nullptr, nullptr, nullptr, 3},
    {"streetAddress", "streetAddress", "Название улицы,номер дома", "streetAddress", 512, "2.5.4.9", "АААБББВВВ",
     nullptr, nullptr, nullptr, 2},
    {"KPP", "KPP", "КПП", "UN", 13, "1.2.840.113549.1.9.2", "123456789", nullptr, nullptr, nullptr, 2},
    {"title", "title", "Должность", "T", 64, "2.5.4.12", "АААБББВВВ", nullptr, nullptr, nullptr, 2},
    {"givenName", "firstName", "Имя", "G", 128, "2.5.4.42", "Peter", nullptr, nullptr, nullptr, 2},
    {"surname", "lastName", "Фамилия", "SN", 128, "2.5.4.4", "Petrov", nullptr, nullptr, nullptr, 2},
    {"OGRNIP", "OGRNIP", "ОГРНИП", "OGRNIP", 15, "1.2.643.100.5", "304500116000157", nullptr, nullptr,
     "NUMERICSTRING:", 2},
    // INNLE's 10 digits are checked with the value; 12 lets a person's INN given here be named as one.
    {"INNLE", "INNLE", "ИНН ЮЛ", "INNLE", 12, "1.2.643.100.4", "7707083893", nullptr, nullptr, "NUMERICSTRING:", 2},
    {"middleName", "middleName", "Отчество", "MN", 128, "2.5.4.0", "Petrovich", nullptr, nullptr, nullptr, 4},
    {"gender", "gender", "Пол владельца сертификата <F - женский, M - мужской>", "GND", 1, "2.5.4.0", "M", nullptr,
     nullptr, nullptr, 4},
    {"birthDate", "birthDate", "Дата рождения владельца сертификата <формат 01.01.2001>", "BD", 9, "2.5.4.0",
     "01.01.2001", nullptr, nullptr, nullptr, 4},
    {"birthplace", "birthplace", "Место рождения владельца сертификата", "BP", 128, "2.5.4.0", "Moscow", nullptr,
     nullptr, nullptr, 4},
    {"personINN", "personINN", "ИНН владельца сертификата", "PINN", 12, "1.2.643.3.131.1.1", "502736190492",
     nullptr, nullptr, nullptr, 4},
    {"type", "type",
     "Вид документа, удостоверяющего личность владельца сертификата RF_PASSPORT или FID_DOC", "TYP", 128,
     "2.5.4.0", "RF_PASSPORT", nullptr, nullptr, nullptr, 4},
    {"series", "series", "Серия документа, удостоверяющего личность владельца сертификата", "SER", 10, "2.5.4.0",
     "4618", nullptr, nullptr, nullptr, 4},
    {"number", "number", "Номер документа, удостоверяющего личность владельца сертификата", "NUM", 10, "2.5.4.0",
     "305172", nullptr, nullptr, nullptr, 4},
    {"issueDate", "issueDate", "Дата выдачи документа, удостоверяющего личность владельца сертификата", "ID", 128,
     "2.5.4.0", "01.01.2001", nullptr, nullptr, nullptr, 4},
    {"issueId", "issueId",
     "Код подразделения, выдавшего паспорт гражданина РФ, либо наименование органа, выдавшего документ, "
     "удостоверяющий личность",
     "II", 128, "2.5.4.0", "778-025", nullptr, nullptr, nullptr, 4},
    {"citizenship", "citizenship", "Гражданство владельца сертификата", "CIS", 128, "2.5.4.0", "RUS", nullptr,
     nullptr, nullptr, 4},
    {nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

// Holds the single extension row and a null-name terminator. attribExtendsFill takes this row's
// oid as the name of the sign-tool extension and its sample as the default tool text. The subject
// and report loops here walk only arrReqItems, so they never read this row.
req_item_t arrReqExtraItems[] = {
    {"subjectSignTool", "", "Средство электронной подписи владельца", "subjectSignTool", 128, "1.2.643.100.111",
     "СКЗИ «Криптотокен» в составе изделия «JaCarta ГОСТ»", nullptr, nullptr, nullptr, 2},
    {nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

// The row is passed by value.
int is_param_used(req_item_t item) {
    // A row without a valueType counts as used. Only a valueType equal to "NO_USED", compared
    // without regard to case, drops the row.
    return item.valueType == nullptr || strcasecmp(item.valueType, "NO_USED") != 0 ? 1 : 0;
}

namespace {

// A row is chosen when its slotMask shares a bit with the slot kind and the row is in use.
bool rowSelected(const req_item_t& item, SlotType_e slotType) {
    return (item.slotMask & static_cast<unsigned int>(slotType)) != 0 && is_param_used(item);
}

// A selected row without a value that the request cannot go without. A legal entity is
// registered under an OGRN, an individual entrepreneur under an OGRNIP: either row does;
// INNLE is only a legal entity's and may be left out.
bool rowMissing(const req_item_t& item) {
    // These checks compare addresses, so item must be the row inside arrReqItems itself. A copy
    // with a null value matches none of the special cases and counts as missing.
    if (item.value != nullptr) return false;
    if (&item == &arrReqItems[REQ_ROW_INNLE]) return false;
    // OGRN is missing only when OGRNIP is empty too. For example, OGRNIP set and OGRN null returns
    // false, and OGRN is then left out of the subject.
    if (&item == &arrReqItems[REQ_ROW_OGRN]) return arrReqItems[REQ_ROW_OGRNIP].value == nullptr;
    if (&item == &arrReqItems[REQ_ROW_OGRNIP]) return false;  // its absence is OGRN's to report
    return true;
}

// The name a message gives a missing row.
std::string rowMissingName(const req_item_t& item) {
    // Only the OGRN row gets the joined name, such as "OGRN or OGRNIP".
    if (&item == &arrReqItems[REQ_ROW_OGRN]) return std::string(item.name) + " or " + arrReqItems[REQ_ROW_OGRNIP].name;
    return item.name;
}

}  // namespace

// Valued rows go into the subject, and so do required rows that have no value. Including the empty
// required rows lets attribDistinguishedNameFill fail on them, while optional empty rows are
// skipped quietly.
bool rowInSubject(const req_item_t& item, SlotType_e slotType) {
    return rowSelected(item, slotType) && (item.value != nullptr || rowMissing(item));
}

// The result alternates OID and value, in table order, so the list holds 2 * count strings.
// Nothing is written to list or count unless every chosen row has a value; null list or count
// pointers are skipped.
int attribDistinguishedNameFill(SlotType_e slotType, std::vector<std::string>* list, int* count) {
    std::vector<std::string> pairs;
    int selected = 0;
    for (const req_item_t* item = arrReqItems; item->name != nullptr; ++item) {
        if (!rowInSubject(*item, slotType)) continue;
        // The error code carries the number of rows already placed. If two rows were added before
        // the empty one, the function returns -102.
        if (item->value == nullptr) return -100 - selected;
        // A valueType such as "NUMERICSTRING:" is put before the value, so "NUMERICSTRING:"
        // followed by the SNILS digits.
        std::string value = item->valueType ? item->valueType : "";
        // The KPP entry carries its label: "КПП=" and the digits.
        if (strcasecmp(item->name, "KPP") == 0) value += std::string(item->descr) + "=";
        value += item->value;
        pairs.emplace_back(item->oid);
        pairs.push_back(std::move(value));
        ++selected;
    }
    if (list) *list = std::move(pairs);
    if (count) *count = selected;
    return 0;
}

// Returns four name/value pairs as eight pointers. The pointers refer to static buffers, so they
// stay valid after the return, but each call rewrites them and changes what earlier pointers show.
// The function always returns 0.
int attribExtendsFill(int templateNum, const token_t* token, const char*** exts, unsigned long* count) {
    static char extendedKeyUsageVals[256];
    static char user_data_subjectSignTool[256];
    static char certificateTemplate[64];
    static const char* extList[8];

    // templateNum is added in decimal to the last OID of the list. For example, 5 gives
    // "...1.2.643.3.6.0.5". snprintf cuts the text to fit the 256-byte buffer.
    snprintf(extendedKeyUsageVals, sizeof(extendedKeyUsageVals),
             "1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4,1.2.643.2.2.34.6,1.2.643.5.1.28.2,1.2.643.5.1.28.3,"
             "1.2.643.5.1.28.4,1.2.643.3.6.78.4.5,1.2.643.3.6.78.4.1,1.2.643.3.6.0.%u",
             static_cast<unsigned>(templateNum));
    // Only the low byte of templateNum goes in, as two hex digits. For example, 300 is 0x12C and
    // is written as "2C".
    snprintf(certificateTemplate, sizeof(certificateTemplate), "DER:300F06072A8503030603%02X020101020100",
             static_cast<unsigned>(templateNum) & 0xFFu);

    const char* tool = nullptr;
    const char* syntax = "ASN1:FORMAT:UTF8,UTF8:";
    // A null token is treated as TOKEN_NONE and falls to the default tool.
    const token_e model = token ? token->model : TOKEN_NONE;
    // Rutoken gets its own ASN1 prefix. All other models keep the UTF8 format prefix.
    if (model == TOKEN_RUTOKEN) {
        syntax = "ASN1:UTF8String:";
        tool = "СКЗИ «РУТОКЕН ЭЦП 2.0»";
    } else if (model == TOKEN_ESMART) {
        tool = "СКЗИ «MS_KEY K» - «АНГАРА»";
    } else if (model == TOKEN_JACARTA && token->tokenType == TOKEN_JACARTA_GOST2) {
        tool = "СКЗИ «Криптотокен 2 ЭП» в составе изделия «JaCarta ГОСТ»";
    } else {
        // JaCarta tokens, and any other model, name the tool of the subjectSignTool item.
        tool = arrReqExtraItems[0].sample;
    }
    // The prefix and the tool name are joined. Text longer than 255 bytes is cut off.
    snprintf(user_data_subjectSignTool, sizeof(user_data_subjectSignTool), "%s%s", syntax, tool);

    extList[0] = "keyUsage";
    extList[1] = "DER:030204f0";
    extList[2] = "extendedKeyUsage";
    extList[3] = extendedKeyUsageVals;
    // The extension name comes from the extra row, so changing that row's oid changes this entry
    // too.
    extList[4] = arrReqExtraItems[0].oid;
    extList[5] = user_data_subjectSignTool;
    extList[6] = "1.3.6.1.4.1.311.21.7";
    extList[7] = certificateTemplate;
    if (exts) *exts = extList;
    if (count) *count = 8;
    return 0;
}

// Uses the same selection and missing rules as attribDistinguishedNameFill. That function stops at
// the first gap; this one lists every gap, for example "SNILS, OGRN or OGRNIP". It returns an
// empty string when nothing is missing.
std::string reqMissingRows(SlotType_e slotType) {
    std::string names;
    for (const req_item_t* item = arrReqItems; item->name != nullptr; ++item) {
        if (!rowSelected(*item, slotType) || !rowMissing(*item)) continue;
        if (!names.empty()) names += ", ";
        names += rowMissingName(*item);
    }
    return names;
}

void reqMissingRowsLog(SlotType_e slotType) {
    const std::string names = reqMissingRows(slotType);
    // Nothing is logged when every required row has a value.
    if (names.empty()) return;
    LOG(LOG_ERROR, "\r\nError: the request has no value for %s (give them in -reqfile FILE or with -reqattr NAME=VALUE).",
        names.c_str());
}

const char* reqItemDescrByOid(const char* oid) {
    if (oid == nullptr) return nullptr;
    for (const req_item_t* item = arrReqItems; item->name != nullptr; ++item)
        if (strcasecmp(item->oid, oid) == 0) return item->descr;
    // An OID that is not in the table gives nullptr, the same as a null argument.
    return nullptr;
}
