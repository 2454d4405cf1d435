// Placeholders the signing code needs until the listing lands; this file is then removed.
// Until the text utilities, the attribute table and the listing land.
#include <cstring>
#include <iconv.h>
#include "common/text.h"
#include "req/arr_req.h"
#include "token/objects.h"
#include "cert/cert_print.h"
req_item_t arrReqItems[11] = {};
static int stubRows = (arrReqItems[9].name = "commonName", arrReqItems[9].descr = "Общее имя",
                       arrReqItems[9].oid = "2.5.4.3", 0);
int tokenCertificateGet(token_t*, CK_OBJECT_HANDLE, std::vector<unsigned char>*, int*) { return -1; }
int certReport(const unsigned char*, int, const char*, std::string*) { return 0; }
#include "Tavrin/aliases.h"
#include "token/alias.h"
int aliasConvertToBin(char* text) { return text ? 0 : -1; }
int tokenFindCertByAlias(token_t*, const char*, CK_OBJECT_HANDLE*) { return -947; }
