// The certificate text report. Its section markers and the hexadecimal key line are also
// read back when certificates are compared and their keys recovered, so the layout is fixed.
#include "cert/cert_print.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "logger/logger.h"
#include "req/arr_req.h"

namespace {

constexpr size_t NAME_AREA = 256;   // a name entry's printed name, terminator included
constexpr size_t VALUE_AREA = 1024; // a name entry's value, terminator included
constexpr size_t TIME_AREA = 128;   // a time's text, terminator included

// Appends one formatted piece at `at` (counting only when `at` is null) and returns the
// number of characters it adds. Both passes cut a piece at the same bound, so the writing
// pass never appends more than the measuring pass counted.
int pieceV(char* at, const char* format, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    const int full = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (full <= 0) return 0;
    const int n = full < REPORT_PIECE_MAX ? full : REPORT_PIECE_MAX - 1;
    if (at != nullptr) vsnprintf(at, static_cast<size_t>(n) + 1, format, ap);
    return n;
}

// The report being built: `out` null while measuring; `end` is where the next piece goes.
struct ReportSink {
    char* end;
    int* counter;
};

void piece(ReportSink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
void piece(ReportSink& sink, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = pieceV(sink.end, format, ap);
    va_end(ap);
    if (sink.end) sink.end += n;
    if (sink.counter) *sink.counter += n;
}

void nameEntriesPrint(ReportSink& sink, X509_NAME* name, const char* codePage) {
    const int count = name ? X509_NAME_entry_count(name) : 0;
    for (int i = 0; i < count; ++i) {
        const CertNameEntry e = certNameEntryText(X509_NAME_get_entry(name, i), codePage);
        piece(sink, "\n  %s=", e.name.c_str());
        if (verbose >= 2) piece(sink, "[%02i]", e.tag);
        piece(sink, "%s", e.value.c_str());
    }
}

// The report's pieces from a decoded certificate, into `sink`.
void reportPrint(ReportSink& sink, X509* x, const char* codePage) {
    const std::string notAfter = convertASN1TIME(X509_get0_notAfter(x));
    const std::string notBefore = convertASN1TIME(X509_get0_notBefore(x));

    std::string dec, hex;
    if (certSerialText(x, &dec, &hex)) {
        piece(sink, "\n#%s:", "Serial Number");
        piece(sink, "\n  dec:%s", dec.c_str());
        piece(sink, "\n  hex:%s", hex.c_str());
    }
    piece(sink, "\n#%s:", "Validity");
    piece(sink, "\n  Not Before: %s", notBefore.c_str());
    piece(sink, "\n  Not After : %s", notAfter.c_str());
    piece(sink, "\n#%s:", "Issuer");
    nameEntriesPrint(sink, X509_get_issuer_name(x), codePage);
    piece(sink, "\n#%s:", "Subject");
    nameEntriesPrint(sink, X509_get_subject_name(x), codePage);

    if (X509_get0_pubkey_bitstr(x) == nullptr) LOG_AS(LOG_ERROR, "certPrint", "pubKeyGost == NULL");
    const std::string key = certPublicKeyHex(x);
    piece(sink, "\n#%s:", "Public key");
    // Two digits a piece, as the bytes are printed, so no piece bound can cut the key.
    for (size_t i = 0; i + 1 < key.size(); i += 2) piece(sink, "%c%c", key[i], key[i + 1]);
    piece(sink, "\n");
}

}  // namespace

CertPtr certDecodeDer(const unsigned char* der, int derLen) {
    // OpenSSL's algorithm tables and error strings; repeated calls are harmless.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                            OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                        nullptr);
    const unsigned char* p = der;
    X509* x = (der != nullptr && derLen > 0) ? d2i_X509(nullptr, &p, derLen) : nullptr;
    ERR_clear_error();
    return CertPtr(x);
}

int sprinf_n(char* out, int* counter, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = pieceV(out ? out + strlen(out) : nullptr, format, ap);
    va_end(ap);
    if (counter) *counter += n;
    return 0;
}

std::string convertASN1TIME(const ASN1_TIME* time) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || time == nullptr || ASN1_TIME_print(bio.get(), time) <= 0) {
        LOG(LOG_ERROR, "ASN1_TIME_print failed or wrote no data.\n");
        ERR_clear_error();
        return std::string();
    }
    char buf[TIME_AREA] = {};
    if (BIO_gets(bio.get(), buf, sizeof(buf)) <= 0) {
        LOG(LOG_ERROR, "BIO_gets call failed to transfer contents to buf");
        return std::string();
    }
    return std::string(buf);
}

bool certSerialText(X509* x, std::string* dec, std::string* hex) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    if (serial == nullptr || ASN1_STRING_length(serial) < 1) return false;
    BnPtr bn(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!bn) return false;
    OpenSslText d(BN_bn2dec(bn.get()));
    OpenSslText h(BN_bn2hex(bn.get()));
    if (!d || !h) return false;
    *dec = d.get();
    *hex = h.get();
    return true;
}

CertNameEntry certNameEntryText(X509_NAME_ENTRY* entry, const char* codePage) {
    CertNameEntry e;
    char oid[NAME_AREA] = {};
    OBJ_obj2txt(oid, sizeof(oid), X509_NAME_ENTRY_get_object(entry), 1);
    e.oid = oid;

    const char* descr = reqItemDescrByOid(oid);
    char name[NAME_AREA];
    // When the conversion cannot be set up, the area keeps the dotted OID.
    snprintf(name, sizeof(name), "%s", oid);
    convStr(descr ? descr : oid, -1, "utf-8", name, sizeof(name), codePage);
    e.name = name;

    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    e.tag = ASN1_STRING_type(data);
    char value[VALUE_AREA] = {};
    const int len = ASN1_STRING_length(data);
    if (len > 0) {
        // A BMPString is big-endian UTF-16 without a byte-order mark; the C library's
        // plain "utf-16" would read such text in the machine's own order.
        const char* from = e.tag == V_ASN1_BMPSTRING ? "utf-16be" : "utf-8";
        if (convStr(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), len, from, value, sizeof(value),
                    codePage) != 0)
            value[0] = '\0';
    }
    e.value = value;
    return e;
}

std::string certPublicKeyHex(X509* cert) {
    std::vector<unsigned char> bytes;
    EVP_PKEY* pkey = X509_get0_pubkey(cert);
    BIGNUM* n = nullptr;
    if (pkey != nullptr && EVP_PKEY_get_base_id(pkey) == EVP_PKEY_RSA) {
        if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) && n != nullptr) {
            bytes.resize(static_cast<size_t>(BN_num_bytes(n)));
            BN_bn2bin(n, bytes.data());
        }
        BN_free(n);
    } else if (const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert)) {
        const int len = ASN1_STRING_length(bits);
        if (len > 2) bytes.assign(ASN1_STRING_get0_data(bits) + 2, ASN1_STRING_get0_data(bits) + len);
    }
    ERR_clear_error();
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

int certPrintSubIss(char* out, int* counter, X509_NAME* name, const char* codePage) {
    ReportSink sink = {out ? out + strlen(out) : nullptr, counter};
    nameEntriesPrint(sink, name, codePage);
    return 0;
}

int certPrint(const unsigned char* der, int derLen, char* out, int* counter, const char* codePage) {
    CertPtr x = certDecodeDer(der, derLen);
    if (!x) return -11;
    ReportSink sink = {out ? out + strlen(out) : nullptr, counter};
    reportPrint(sink, x.get(), codePage);
    return 0;
}

int certReport(const unsigned char* der, int derLen, const char* codePage, std::string* report) {
    int count = 0;
    if (certPrint(der, derLen, nullptr, &count, codePage) != 0 || count == 0) return 0;
    std::vector<char> text(static_cast<size_t>(count) + 100, '\0');
    int written = 0;
    certPrint(der, derLen, text.data(), &written, codePage);
    if (report) report->assign(text.data(), static_cast<size_t>(written));
    return written;
}

int certificatePrintList(int number, const char* report, int, const char*) {
    LOG(LOG_TRACE, "\r\n--------------------------- Certificate #%u ---------------------------\r\n\r\n",
        static_cast<unsigned>(number));
    LOG(LOG_TRACE, "%s\r\n", report ? report : "");
    LOG(LOG_TRACE, "\r\n");
    return 0;
}
