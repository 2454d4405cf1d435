// Placeholders until the signing code lands; this file is then removed.
#include "Tavrin/sign_file.h"
#include "Tavrin/sign_string.h"

int mainSignFile(token_t*, std::vector<std::string>&, const SignOptions&) { return -1; }
int tokenStrToSign(token_t*, std::string*, int, config_t*, const char*) { return -1; }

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
