// Certificate reports from hostile DER: the listing in its three modes, the issuer check, the
// text report, its key read back and its comparison. The read-back key must be the key the
// certificate holds, whatever its names say.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/unit/fake_module.h"
#include "Tavrin/cert_list.h"
#include "Tavrin/check_cert.h"
#include "cert/cert_compare.h"
#include "cert/cert_print.h"
#include "fuzz_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT_MAX) return 0;
    FakeModule fake;
    runStateReset(&fake.token, true);
    const std::string der(reinterpret_cast<const char*>(data), size);
    const CK_OBJECT_HANDLE cert = fake.add(CKO_CERTIFICATE, "1_201510121319", der);

    // The listing writes its text and JSON to standard output.
    for (int mode = 0; mode <= 2; ++mode) tokenCertificateList(&fake.token, mode ? "utf-8" : "cp866", mode, "1");
    checkCertDravolek(&fake.token, cert);

    std::string report;
    int reportLen = 0;
    if (getCertInfo(data, static_cast<int>(size), &report, &reportLen, "cp866") != 0) return 0;
    certificateCompare(report.c_str(), reportLen, report.c_str(), reportLen);

    unsigned char key[PUBLIC_KEY_PARSE_MAX];
    int keyLen = sizeof key;
    if (certificatePublicKeyParse(report.c_str(), reportLen, key, &keyLen) != 0) abort();
    const std::string hex = certPublicKeyHex(certDecodeDer(data, static_cast<int>(size)).get());
    const size_t expected = hex.size() / 2 < PUBLIC_KEY_PARSE_MAX ? hex.size() / 2 : PUBLIC_KEY_PARSE_MAX;
    if (static_cast<size_t>(keyLen) != expected) abort();
    for (size_t i = 0; i < expected; ++i)
        if (strtol(hex.substr(2 * i, 2).c_str(), nullptr, 16) != key[i]) abort();
    return 0;
}
