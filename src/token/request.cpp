// Request assembly: the vendor's request builder, or the program's own request signed on
// the token with C_Sign (RSA key on a Rutoken).
#include "token/request.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "common/openssl_owner.h"
#include "gost/gost.h"
#include "logger/logger.h"
#include "req/arr_req.h"
#include "req/mkreq.h"
#include "token/attribute.h"
#include "token/module_buffer.h"
#include "token/objects.h"

namespace {

// The composed KPP text ("КПП=" and the digits) and its terminator must fit this much.
constexpr size_t KPP_TEXT_SIZE = 42;

// DER DigestInfo prefix of a SHA-1 digest (PKCS#1 v1.5 signature with CKM_RSA_PKCS).
const unsigned char SHA1_DIGEST_INFO[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                          0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr int SHA1_LEN = 20;

// The program builds and signs the request itself only for an RSA key on a Rutoken.
bool softwarePath(const token_t* token) {
    return token->slotType == SLOT_TYPE_RSA && token->model == TOKEN_RUTOKEN;
}

// A KPP text that does not fit its buffer is refused rather than cut.
int kppTextCheck(const std::vector<std::string>& subject) {
    const std::string kppOid = arrReqItems[REQ_ROW_KPP].oid;
    for (size_t i = 0; i + 1 < subject.size(); i += 2) {
        if (subject[i] != kppOid || subject[i + 1].size() < KPP_TEXT_SIZE) continue;
        LOG(LOG_ERROR, "\r\nError(%i): the KPP text \"%s\" is longer than %i bytes.", -1, subject[i + 1].c_str(),
            static_cast<int>(KPP_TEXT_SIZE - 1));
        return -1;
    }
    return 0;
}

void derLength(std::string* out, size_t len) {
    if (len < 0x80) {
        *out += static_cast<char>(len);
        return;
    }
    unsigned char bytes[sizeof(size_t)];
    int n = 0;
    for (; len; len >>= 8) bytes[n++] = static_cast<unsigned char>(len & 0xFF);
    *out += static_cast<char>(0x80 | n);
    while (n) *out += static_cast<char>(bytes[--n]);
}

// INTEGER of an unsigned big-endian magnitude, with a 00 byte in front when its top bit is set.
void derUnsignedInteger(std::string* out, const unsigned char* magnitude, size_t n) {
    const bool pad = n > 0 && (magnitude[0] & 0x80);
    *out += '\x02';
    derLength(out, n + (pad ? 1 : 0));
    if (pad) *out += '\0';
    out->append(reinterpret_cast<const char*>(magnitude), n);
}

// hPrivKey := the private key whose CKA_ID is that of hPubKey. 0, -2, -22 or the search's code.
int privateKeyFind(token_t* token) {
    std::string idBytes;  // the whole ID, zero bytes included
    if (!tokenObjectIdGet(token, token->hPubKey, &idBytes, "privateKeyFind")) return -2;
    std::vector<CK_OBJECT_HANDLE> handles;
    if (const int r = tokenObjectHandlesGet(token, &handles, CKO_PRIVATE_KEY, &idBytes)) {
        LOG(LOG_ERROR, "tokenObjectHandlesGet %i", r);
        return r;
    }
    if (handles.empty()) {
        LOG(LOG_ERROR, "No found private key with given alias(%i)", -22);
        return -22;
    }
    token->hPrivKey = handles[0];
    return 0;
}

// DigestInfo(SHA-1) over the DER request information. Empty when it cannot be encoded.
std::vector<unsigned char> requestInfoDigestInfo(X509_REQ* req) {
    unsigned char* raw = nullptr;
    const int len = i2d_re_X509_REQ_tbs(req, &raw);
    OpenSslBytes info(raw);
    if (len <= 0 || !info) return {};
    std::vector<unsigned char> out(SHA1_DIGEST_INFO, SHA1_DIGEST_INFO + sizeof SHA1_DIGEST_INFO);
    out.resize(sizeof SHA1_DIGEST_INFO + SHA1_LEN);
    unsigned int digestLen = 0;
    if (!EVP_Digest(info.get(), static_cast<size_t>(len), out.data() + sizeof SHA1_DIGEST_INFO, &digestLen,
                    EVP_sha1(), nullptr) ||
        digestLen != SHA1_LEN)
        return {};
    return out;
}

// Signature algorithm 1.3.14.3.2.29 without parameters and a BIT STRING of exactly the
// signature bytes. False when OpenSSL refuses.
bool signatureSet(X509_REQ* req, const std::vector<unsigned char>& signature) {
    OpenSslOwner<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    ASN1_OBJECT* oid = OBJ_txt2obj("1.3.14.3.2.29", 1);
    if (!algorithm || !oid || !X509_ALGOR_set0(algorithm.get(), oid, V_ASN1_UNDEF, nullptr)) {
        ASN1_OBJECT_free(oid);
        return false;
    }
    if (!X509_REQ_set1_signature_algo(req, algorithm.get())) return false;
    OpenSslOwner<ASN1_BIT_STRING, ASN1_BIT_STRING_free> bits(ASN1_BIT_STRING_new());
    if (!bits || !ASN1_BIT_STRING_set(bits.get(), const_cast<unsigned char*>(signature.data()),
                                      static_cast<int>(signature.size())))
        return false;
    // No unused bits, and trailing zero bytes are kept: the signature goes in unchanged.
    bits->flags &= ~0x07L;
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    X509_REQ_set0_signature(req, bits.release());
    return true;
}

}  // namespace

int tokenGenRequestOnCert(token_t* token, int templateNum, CK_MECHANISM* mechanism, unsigned char** request,
                          unsigned long* requestLen) {
    if (!token) return -1;
    // ESMART tokens take the numeric identifiers (SNILS, OGRN, INN, OGRNIP, INNLE) as plain text.
    if (token->model == TOKEN_ESMART)
        for (req_item_t* item = arrReqItems; item->name; ++item)
            if (item->valueType && strcmp(item->valueType, "NUMERICSTRING:") == 0) item->valueType = nullptr;

    std::vector<std::string> subject;
    int pairs = 0;
    if (const int r = attribDistinguishedNameFill(token->slotType, &subject, &pairs)) {
        fprintf(stderr, "\r\nError(%i): distinguishedNameFillAttrib()", r);
        reqMissingRowsLog(token->slotType);
        return -1;
    }
    if (kppTextCheck(subject) != 0) return -1;
    std::vector<CK_CHAR_PTR> subjectTexts;
    for (std::string& text : subject) subjectTexts.push_back(reinterpret_cast<CK_CHAR_PTR>(&text[0]));
    const CK_ULONG subjectCount = 2 * static_cast<CK_ULONG>(pairs);

    const char** exts = nullptr;
    unsigned long extCount = 0;
    if (token->slotType != SLOT_TYPE_RSA) attribExtendsFill(templateNum, token, &exts, &extCount);

    unsigned char* out = nullptr;
    unsigned long outLen = 0;
    if (softwarePath(token)) {
        char* der = nullptr;
        int derLen = 0;
        if (const int r = tokenCreateCSREx(token, mechanism, &der, &derLen)) {
            LOG(LOG_ERROR, "\r\nCreate CSR: %i", r);
            return r;
        }
        out = reinterpret_cast<unsigned char*>(der);
        outLen = static_cast<unsigned long>(derLen);
    } else {
        if (!token->ext || !token->ext->createCSR || !token->funcList) return -3;
        CK_ULONG len = 0;
        const CK_RV rv = token->ext->createCSR(token->session, token->hPubKey, subjectTexts.data(), subjectCount,
                                               &out, &len, token->hPrivKey, nullptr, 0,
                                               reinterpret_cast<CK_CHAR_PTR*>(const_cast<char**>(exts)), extCount);
        if (rv != CKR_OK) {
            PrintError("\r\nCreate CSR", rv);
            LOG(LOG_ERROR, "\r\nCreate CSR: %i", static_cast<int>(rv));
            return -3;
        }
        // A success must hand back a request; what was handed back goes to the module either way.
        if (!moduleBufferUsable(out, len, MODULE_BUFFER_MAX, "createCSR", "tokenGenRequestOnCert")) {
            if (out) token->ext->freeBuffer(out);
            return -3;
        }
        outLen = len;
    }
    if (request)
        *request = out;
    else
        tokenRequestRelease(token, out);
    if (requestLen) *requestLen = outLen;
    return 0;
}

void tokenRequestRelease(token_t* token, unsigned char* request) {
    if (!request || !token) return;
    if (softwarePath(token))
        delete[] reinterpret_cast<char*>(request);
    else if (token->ext && token->ext->freeBuffer)
        token->ext->freeBuffer(request);
}

int tokenCreateCSREx(token_t* token, CK_MECHANISM* mechanism, char** request, int* requestLen) {
    if (!token) return -1;
    char* keyBytes = nullptr;
    int keyLen = 0;
    if (tokenGetPublucKeyByHendler(token, token->hPubKey, &keyBytes, &keyLen) != 0) return -22;
    std::unique_ptr<char[]> key(keyBytes);
    if (token->hPrivKey == 0)
        if (const int r = privateKeyFind(token)) return r;

    gostEngineLoad();
    X509_REQ* built = nullptr;
    if (mkreq(token->slotType, reinterpret_cast<const unsigned char*>(key.get()), keyLen, &built) != 0) return -2;
    ReqPtr req(built);

    CK_MECHANISM fallback = {CKM_RSA_PKCS, nullptr, 0};
    if (!mechanism) mechanism = &fallback;
    mechanism->mechanism = CKM_RSA_PKCS;

    std::vector<unsigned char> digestInfo = requestInfoDigestInfo(req.get());
    if (digestInfo.empty()) return -8;

    CK_FUNCTION_LIST_PTR f = token->funcList;
    CK_RV rv = f->C_SignInit(token->session, mechanism, token->hPrivKey);
    if (rv != CKR_OK) {
        PrintError("C_SignInit", rv);
        return -5;
    }
    CK_ULONG signatureLen = 0;
    rv = f->C_Sign(token->session, digestInfo.data(), digestInfo.size(), nullptr, &signatureLen);
    // The length is checked before anything is allocated for it, and the value against the room it had.
    if (rv == CKR_OK && signatureLen > ATTRIBUTE_VALUE_MAX) rv = CKR_GENERAL_ERROR;
    std::vector<unsigned char> signature;
    if (rv == CKR_OK) {
        signature.resize(signatureLen);
        const CK_ULONG room = signatureLen;
        rv = f->C_Sign(token->session, digestInfo.data(), digestInfo.size(), signature.data(), &signatureLen);
        if (rv == CKR_OK && signatureLen > room) rv = CKR_GENERAL_ERROR;
    }
    if (rv != CKR_OK) {
        PrintError("C_Sign", rv);
        return -6;
    }
    signature.resize(signatureLen);
    if (!signatureSet(req.get(), signature)) return -8;
    LOG(LOG_TRACE, "\nSign data: ok");

    BioPtr mem(BIO_new(BIO_s_mem()));
    if (!mem) return -7;
    if (i2d_X509_REQ_bio(mem.get(), req.get()) <= 0) return -8;
    char* data = nullptr;
    const long len = BIO_get_mem_data(mem.get(), &data);
    if (!data || len <= 0) return -9;
    char* copy = new (std::nothrow) char[static_cast<size_t>(len)];
    if (!copy) return -9;
    std::copy(data, data + len, copy);
    if (request)
        *request = copy;
    else
        delete[] copy;
    if (requestLen) *requestLen = static_cast<int>(len);
    return 0;
}

int tokenGetPublucKeyByHendler(token_t* token, CK_OBJECT_HANDLE handle, char** key, int* keyLen) {
    if (!token || !key || !keyLen) return -1;
    std::vector<unsigned char> modulus;
    int modulusLen = 0;
    if (tokenObjectAttrGet1(token, handle, CKA_MODULUS, &modulus, &modulusLen) != 0) return -4;
    std::vector<unsigned char> exponent;
    int exponentLen = 0;
    if (const int r = tokenObjectAttrGet1(token, handle, CKA_PUBLIC_EXPONENT, &exponent, &exponentLen)) {
        LOG(LOG_ERROR, "Error(%i): tokenObjectAttrGet() get CKA_PUBLIC_EXPONENT", r);
        return -5;
    }

    std::string body;
    derUnsignedInteger(&body, modulus.data(), static_cast<size_t>(modulusLen));
    derUnsignedInteger(&body, exponent.data(), static_cast<size_t>(exponentLen));
    std::string der = "\x30";
    derLength(&der, body.size());
    der += body;

    char* out = new (std::nothrow) char[der.size() + 1]();
    if (!out) {
        LOG(LOG_ERROR, "Error alloc memory");
        return -4;
    }
    std::copy(der.begin(), der.end(), out);
    *key = out;
    *keyLen = static_cast<int>(der.size());
    return 0;
}
