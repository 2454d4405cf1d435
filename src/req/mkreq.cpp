// Builds the unsigned request of the software path from the attribute table and the key.
#include "req/mkreq.h"

#include "common/openssl_owner.h"
#include "req/arr_req.h"

int mkreq(SlotType_e slotType, const unsigned char* publicKey, int publicKeyLen, X509_REQ** req) {
    ReqPtr request(X509_REQ_new());
    if (!request) return -1;
    OpenSslOwner<X509_NAME, X509_NAME_free> name(X509_NAME_new());
    if (!name) return -2;

    for (int row = 0; arrReqItems[row].name != nullptr; ++row) {
        const req_item_t& item = arrReqItems[row];
        if (!rowInSubject(item, slotType)) continue;
        // The name builder checks the UTF-8 and the length bounds of the attribute, and
        // gives each attribute its standard string type: PrintableString for countryName,
        // IA5String for emailAddress (refusing what they cannot hold), UTF8String otherwise.
        const unsigned char* value = reinterpret_cast<const unsigned char*>(item.value ? item.value : "");
        if (!X509_NAME_add_entry_by_txt(name.get(), item.oid, MBSTRING_UTF8, value, -1, -1, 0)) return -10 - row;
    }
    if (!X509_REQ_set_version(request.get(), 0) || !X509_REQ_set_subject_name(request.get(), name.get())) return -5;

    const unsigned char* p = publicKey;
    PkeyPtr key(
        publicKey && publicKeyLen > 0 ? d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, publicKeyLen) : nullptr);
    if (!key || !X509_REQ_set_pubkey(request.get(), key.get())) return -7;

    if (req) *req = request.release();
    return 0;
}
