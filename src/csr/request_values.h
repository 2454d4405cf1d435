// The subject values of a request: from a request value file (-reqfile), from -reqattr
// NAME=VALUE options and from -comn, checked before the token is touched.
#pragma once
#include <vector>

// Failures of mainRequestValuesSet, answered as the request command's error.
constexpr int REQ_VALUES_FILE_UNREADABLE = -1301;  // the -reqfile file cannot be read
constexpr int REQ_VALUES_SYNTAX = -1302;           // not NAME = VALUE, no such row, a row twice in the file
constexpr int REQ_VALUES_INVALID = -1303;          // a value fails its check

// Sets the values of the request rows: those of `file` (may be null), then each of `attrs`
// ("NAME=VALUE", later ones win), then `commonName`; commonName is "Unknown" when none of
// them gives one. An empty (or blank) value leaves its row without a value, commonName too,
// so the request fails as for a missing row. Every value is checked first, and OGRN and
// OGRNIP may not both be given; on any failure no value is set and the reason, naming the
// file line or row, is logged at level 0. 0 or one of the codes above.
int mainRequestValuesSet(const char* file, const std::vector<const char*>& attrs, const char* commonName);
