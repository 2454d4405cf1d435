// The -uploadcert text (a certificate's Base64 lines joined by commas) written onto a token in
// memory. The token holds a public key carrying the key of the certificate the text decodes
// to, so that hostile certificates reach the write itself; inputs of odd length also find
// the certificate already there.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/unit/fake_module.h"
#include "Tavrin/maintenance.h"
#include "b64/b64.h"
#include "cert/cert_print.h"
#include "fuzz_state.h"

namespace {

std::string written;  // the CKA_VALUE of the object the upload created

CK_RV createObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR handle) {
    for (CK_ULONG i = 0; i < count; ++i)
        if (templ[i].type == CKA_VALUE) written.assign(static_cast<const char*>(templ[i].pValue), templ[i].ulValueLen);
    *handle = 1000;
    return CKR_OK;
}

// The DER the text stands for, decoded here apart from the program's own path.
std::string derOf(std::string text) {
    for (char& c : text)
        if (c == ',') c = '\n';
    std::vector<unsigned char> der;
    int len = 0;
    Base64Decode(text.c_str(), &der, &len);
    return std::string(reinterpret_cast<const char*>(der.data()), len > 0 ? size_t(len) : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A command-line word ends at its first zero byte.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    FakeModule fake;
    fake.list.C_CreateObject = createObject;
    runStateReset(&fake.token, true);
    written.clear();

    const std::string der = derOf(text);
    const CertPtr cert = certDecodeDer(reinterpret_cast<const unsigned char*>(der.data()),
                                       der.size() > INT_MAX ? 0 : static_cast<int>(der.size()));
    if (cert) {
        const std::string hex = certPublicKeyHex(cert.get());
        std::string key;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) key.push_back(static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
        fake.add(CKO_PUBLIC_KEY, "1_201510121319", key);
        if (size % 2) fake.add(CKO_CERTIFICATE, "2_201510121319", der);
    }
    const int result = mainCertificateUserWrite(&Config, text.c_str());
    // A write that succeeded stored exactly the certificate of the text.
    if (result == 0 && written != der) abort();
    if (result != 0 && !written.empty()) abort();
    return 0;
}
