// Placeholders until the signing code lands; this file is then removed.
#include "Tavrin/sign_file.h"
#include "Tavrin/sign_string.h"

int mainSignFile(token_t*, std::vector<std::string>&, const SignOptions&) { return -1; }
int tokenStrToSign(token_t*, std::string*, int, config_t*, const char*) { return -1; }

// Until the logger lands: messages go to standard error as bare text.
#include <cstdarg>
#include <cstdio>
#include "logger/logger.h"
int verbose = 0;
void log_trace_fmt(int level, const char*, const char*, int, const char* format, ...) {
    if (verbose < level) return;
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}
const char* log_buf_get() { return nullptr; }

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
int convStr(const char* src, int srcLen, const char* fromCode, char* dst, size_t dstSize, const char* toCode) {
    if (!src || !dst) return -1;
    iconv_t cd = iconv_open(toCode, fromCode);
    if (cd == (iconv_t)-1) return -3;
    char* in = const_cast<char*>(src);
    size_t inLeft = srcLen > 0 ? size_t(srcLen) : strlen(src), outLeft = dstSize - 1;
    char* out = dst;
    iconv(cd, &in, &inLeft, &out, &outLeft);
    *out = 0;
    iconv_close(cd);
    return 0;
}
int strTrim(char** text) {
    if (!text || !*text || !**text) return -1;
    char* s = *text;
    while (*s && strchr(" \t\r\n", *s)) ++s;
    char* e = s + strlen(s);
    while (e > s && strchr(" \t\r\n", e[-1])) *--e = 0;
    *text = s;
    return 0;
}
int tokenCertificateGet(token_t*, CK_OBJECT_HANDLE, std::vector<unsigned char>*, int*) { return -1; }
int certReport(const unsigned char*, int, const char*, std::string*) { return 0; }
