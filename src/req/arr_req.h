// The request attribute table: subject items of a Russian qualified certificate, their
// Russian descriptions (also the labels of the certificate reports) and the request lists.
#pragma once
#include <string>
#include <vector>

#include "token/token.h"

struct req_item_t;
typedef int (*req_verify_f)(const req_item_t* item, const char* value, int length);

struct req_item_t {
    const char* name;        // key of the row; the table ends at the first null name
    const char* cfgKey;      // alternative key (not read)
    const char* descr;       // Russian description, UTF-8
    const char* shortName;   // short tag (not read)
    int maxLen;              // maximum value length in characters (not enforced)
    const char* oid;         // dotted OID
    const char* sample;      // sample value
    req_verify_f verify;     // check routine (not called)
    const char* value;       // the value for the request; null until set
    const char* valueType;   // null, "NUMERICSTRING:" or "NO_USED"
    unsigned int slotMask;   // slot kinds the row goes into a request for (bits of SlotType_e)
};

extern req_item_t arrReqItems[];       // 28 rows and an all-null row
extern req_item_t arrReqExtraItems[];  // the subjectSignTool item and an all-null row

constexpr int REQ_ROW_OGRN = 1;
constexpr int REQ_ROW_INN = 2;
constexpr int REQ_ROW_EMAIL = 3;
constexpr int REQ_ROW_COUNTRY = 4;
constexpr int REQ_ROW_COMMON_NAME = 9;
constexpr int REQ_ROW_KPP = 11;
constexpr int REQ_ROW_OGRNIP = 15;
constexpr int REQ_ROW_INNLE = 16;
// Rows 0 to this one are the ones a request can select; later rows only label reports.
constexpr int REQ_ROW_LAST_SELECTABLE = 16;

// 1 when the row is switched on (valueType null or not "NO_USED" ignoring case), else 0.
int is_param_used(req_item_t item);

// Whether a row goes into the subject of a request for `slotType`: it is selected for the
// slot kind, and it has a value or the request needs one (OGRN or OGRNIP is needed, INNLE
// is not; every other selected row is).
bool rowInSubject(const req_item_t& item, SlotType_e slotType);

// The subject list for a slot kind: `list` gets two texts per row in the subject, its OID
// and its value text. 0, or -100 - i when the i-th of them has no value (nothing written).
int attribDistinguishedNameFill(SlotType_e slotType, std::vector<std::string>* list, int* count);

// Points `exts` at the eight extension texts (name, value pairs) and sets `count` to 8. 0.
int attribExtendsFill(int templateNum, const token_t* token, const char*** exts, unsigned long* count);

// The names of the rows the request for `slotType` needs and has no value for, in table
// order, separated by ", " ("OGRN or OGRNIP" when neither has one); empty when none.
std::string reqMissingRows(SlotType_e slotType);

// Logs at level 0 which request rows lack a value, and how they are given.
void reqMissingRowsLog(SlotType_e slotType);

// The description of the first row whose OID equals `oid` (ignoring case), or null.
const char* reqItemDescrByOid(const char* oid);
