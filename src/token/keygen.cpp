// Key-pair generation: the public and private key templates for RSA and GOST pairs.
#include "token/keygen.h"

#include <cstring>

#include "logger/logger.h"

namespace {

// Module-scope values, not locals, because the templates keep only their addresses and those must
// stay valid until C_GenerateKeyPair reads them; they are not const because an attribute record
// holds a plain non-const pointer.
CK_BBOOL bTrue = CK_TRUE;
CK_BBOOL bFalse = CK_FALSE;
CK_OBJECT_CLASS pubKeyClass = CKO_PUBLIC_KEY;
CK_OBJECT_CLASS privKeyClass = CKO_PRIVATE_KEY;
CK_KEY_TYPE rsaKeyType = CKK_RSA;
CK_ULONG modulusBits = 1024;

// DER-encoded OIDs (tag, length, content).
// 1.2.643.2.2.35.1: the public-key parameter set of every new GOST key.
CK_BYTE STR_CRYPTO_PRO_A[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};
// 1.2.643.7.1.1.2.2: GOST R 34.11-2012 256-bit digest.
CK_BYTE gost2R3411params_oid[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
// 1.2.643.2.2.30.1: GOST R 34.11-94 digest.
CK_BYTE gostR3411params_oid[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01};

// These must equal the entries each fill function writes: RSA fills public 0..7 and private 0..6,
// GOST fills public 0..6 and private 0..7.
constexpr CK_ULONG RSA_PUB_COUNT = 8, RSA_PRIV_COUNT = 7;
constexpr CK_ULONG GOST_PUB_COUNT = 7, GOST_PRIV_COUNT = 8;

// Shared by every generation and refilled before each call; entries past the current count can
// still hold the other key type's records, so the counts decide what the module sees.
CK_ATTRIBUTE pubKeyAttribs[8];
CK_ATTRIBUTE prKeyAttribs[8];

// The attribute record for a value of any type.
template <typename T>
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, T& value) {
    // For an array T is the array type, so the length is its full size: 9 bytes for
    // STR_CRYPTO_PRO_A, tag and length byte included.
    return {type, &value, sizeof(value)};
}

CK_ATTRIBUTE textAttr(CK_ATTRIBUTE_TYPE type, const char* text) {
    // The length comes from strlen, so the terminator is not sent; `text` must outlive the
    // generation call because only its pointer is stored.
    return {type, const_cast<char*>(text), static_cast<CK_ULONG>(strlen(text))};
}

void fillRsaTemplates(const char* label, const char* id) {
    pubKeyAttribs[0] = attr(CKA_CLASS, pubKeyClass);
    pubKeyAttribs[1] = attr(CKA_TOKEN, bTrue);
    pubKeyAttribs[2] = textAttr(CKA_LABEL, label);
    pubKeyAttribs[3] = textAttr(CKA_ID, id);
    pubKeyAttribs[4] = attr(CKA_KEY_TYPE, rsaKeyType);
    pubKeyAttribs[5] = attr(CKA_MODULUS_BITS, modulusBits);
    pubKeyAttribs[6] = attr(CKA_VERIFY, bTrue);
    pubKeyAttribs[7] = attr(CKA_PRIVATE, bFalse);

    prKeyAttribs[0] = attr(CKA_CLASS, privKeyClass);
    prKeyAttribs[1] = attr(CKA_TOKEN, bTrue);
    prKeyAttribs[2] = textAttr(CKA_LABEL, label);
    prKeyAttribs[3] = textAttr(CKA_ID, id);
    prKeyAttribs[4] = attr(CKA_KEY_TYPE, rsaKeyType);
    prKeyAttribs[5] = attr(CKA_SIGN, bTrue);
    prKeyAttribs[6] = attr(CKA_PRIVATE, bTrue);
}

// A GOST pair carries no key type: the generation mechanism fixes it.
void fillGostTemplates(const char* label, const char* id, gost_type_e gostType) {
    pubKeyAttribs[0] = attr(CKA_CLASS, pubKeyClass);
    pubKeyAttribs[1] = attr(CKA_TOKEN, bTrue);
    pubKeyAttribs[2] = textAttr(CKA_LABEL, label);
    pubKeyAttribs[3] = textAttr(CKA_ID, id);
    pubKeyAttribs[4] = attr(CKA_GOSTR3410_PARAMS, STR_CRYPTO_PRO_A);
    pubKeyAttribs[5] = attr(CKA_PRIVATE, bFalse);
    // Only GOST_2012 selects the 2012 digest OID (10 bytes); any other gostType gets the 94 OID (9
    // bytes).
    pubKeyAttribs[6] = gostType == GOST_2012 ? attr(CKA_GOSTR3411_PARAMS, gost2R3411params_oid)
                                             : attr(CKA_GOSTR3411_PARAMS, gostR3411params_oid);

    prKeyAttribs[0] = attr(CKA_CLASS, privKeyClass);
    prKeyAttribs[1] = attr(CKA_TOKEN, bTrue);
    prKeyAttribs[2] = textAttr(CKA_LABEL, label);
    prKeyAttribs[3] = textAttr(CKA_ID, id);
    prKeyAttribs[4] = attr(CKA_GOSTR3410_PARAMS, STR_CRYPTO_PRO_A);
    prKeyAttribs[5] = attr(CKA_SIGN, bTrue);
    prKeyAttribs[6] = attr(CKA_PRIVATE, bTrue);
    prKeyAttribs[7] = attr(CKA_DERIVE, bFalse);
}

}  // namespace

CK_MECHANISM* tokenCertMechanismGet() { return &certMechanism; }

int tokenGenerateKeyPair(token_t* token, const char* label, const char* id, CK_MECHANISM* mechanism) {
    // The same -11 serves for bad arguments and for a failed generation, so callers cannot tell
    // them apart.
    if (!token || !token->funcList || !label || !id) return -11;
    LOG(LOG_TRACE, "ndxParamset: %u ", 0u);

    // Any slot type other than SLOT_TYPE_GOST takes this RSA mechanism and the RSA templates.
    CK_MECHANISM generation = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG pubCount = RSA_PUB_COUNT, privCount = RSA_PRIV_COUNT;
    if (token->slotType == SLOT_TYPE_GOST) {
        generation.mechanism = CKM_GOSTR3410_KEY_PAIR_GEN;
        fillGostTemplates(label, id, token->gostType);
        pubCount = GOST_PUB_COUNT;
        privCount = GOST_PRIV_COUNT;
        // A 2001 key keeps the mechanism it has; a 2012 key signs with the vendor's 2012 mechanism.
        if (token->gostType == GOST_2012 && mechanism) mechanism->mechanism = CKM_GOSTR3410_2012_VENDOR;
    } else {
        fillRsaTemplates(label, id);
        // A null `mechanism` is allowed; only the generation then takes place.
        if (mechanism) mechanism->mechanism = CKM_RSA_PKCS;
    }

    CK_OBJECT_HANDLE pub = 0, priv = 0;
    const CK_RV rv = token->funcList->C_GenerateKeyPair(token->session, &generation, pubKeyAttribs, pubCount,
                                                        prKeyAttribs, privCount, &pub, &priv);
    if (rv != CKR_OK) {
        PrintError("\r\nC_GenerateKeyPair", rv);
        return -11;
    }
    // The handles are stored only after CKR_OK, so a failed call leaves the previous pair's
    // handles in the token.
    token->hPubKey = pub;
    token->hPrivKey = priv;
    return 0;
}
