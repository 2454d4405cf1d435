// The soft token's store as hostile files: the input is a token.conf text followed by object
// files, each beginning with the object magic ("STOBJ1\n\0"); an input without a text before
// the first object uses a token.conf with PIN "12345678". The store is read through the
// module as a client sees it: token information, a search of every object, each object's
// attributes and, after the login, a signature with every private key.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "store.h"

namespace {

using namespace softtoken;

const std::string OBJECT_MAGIC("STOBJ1\n\0", 8);
constexpr char PIN[] = "12345678";
// Above this many PBKDF2 rounds a stored token.conf is not logged in to: the login would
// only measure the key derivation.
constexpr unsigned long MAX_LOGIN_ITERATIONS = 4096;

struct Store {
    std::string dir;          // the module configuration's directory
    std::string store;        // the token's store
    std::string defaultConf;  // token.conf text with PIN "12345678"
};

const Store& store() {
    static Store s = [] {
        Store st;
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-softtoken-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) abort();
        st.dir = name.data();
        st.store = st.dir + "/store";
        TokenConf conf;
        conf.model = "JaCarta GOST 2.0";
        conf.label = "Fuzz";
        conf.serial = "0001";
        setPin(conf, PIN);
        ModuleConf module;
        module.slots.push_back({"store", st.store, true});
        Bytes text;
        if (!writeTokenConf(st.store, conf) || !readFile(st.store + "/token.conf", text) ||
            !writeModuleConf(st.dir + "/softtoken.conf", module))
            abort();
        st.defaultConf.assign(text.begin(), text.end());
        setenv("SOFTTOKEN_CONF", (st.dir + "/softtoken.conf").c_str(), 1);
        unsetenv("SOFTTOKEN_FAULTS");
        return st;
    }();
    return s;
}

void objectsClear(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
}

bool writeAll(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// Reads every attribute a client may ask for, with a length query first as clients do.
void attributesRead(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    static const CK_ATTRIBUTE_TYPE TYPES[] = {
        CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_LABEL, CKA_ID, CKA_VALUE, CKA_KEY_TYPE, CKA_MODULUS,
        CKA_PUBLIC_EXPONENT, CKA_SUBJECT, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_CERTIFICATE_TYPE, CKA_SIGN,
        CKA_GOSTR3410_PARAMS, CKA_GOSTR3411_PARAMS, CKA_EC_POINT, CKA_MODIFIABLE, CKA_START_DATE,
        CKA_END_DATE, CKA_CHECK_VALUE, ATTR_SEALED_KEY};
    for (CK_ATTRIBUTE_TYPE type : TYPES) {
        CK_ATTRIBUTE attr = {type, nullptr, 0};
        if (C_GetAttributeValue(session, object, &attr, 1) != CKR_OK || attr.ulValueLen > (1u << 20)) continue;
        std::vector<unsigned char> value(attr.ulValueLen + 1);
        attr.pValue = value.data();
        C_GetAttributeValue(session, object, &attr, 1);
    }
    CK_ULONG size = 0;
    C_GetObjectSize(session, object, &size);
}

void signWith(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
    for (CK_MECHANISM_TYPE type : {CKM_GOSTR3410, CKM_RSA_PKCS}) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        if (C_SignInit(session, &mechanism, key) != CKR_OK) continue;
        unsigned char digest[32] = {1, 2, 3};
        unsigned char signature[1024];
        CK_ULONG len = sizeof signature;
        C_Sign(session, digest, sizeof digest, signature, &len);
    }
}

std::vector<CK_OBJECT_HANDLE> allObjects(CK_SESSION_HANDLE session) {
    std::vector<CK_OBJECT_HANDLE> handles(256);
    CK_ULONG count = 0;
    if (C_FindObjectsInit(session, nullptr, 0) != CKR_OK) return {};
    C_FindObjects(session, handles.data(), handles.size(), &count);
    C_FindObjectsFinal(session);
    handles.resize(count);
    return handles;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Store& s = store();
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = input.find(OBJECT_MAGIC);
    const std::string conf = at == 0 ? s.defaultConf : input.substr(0, at);

    objectsClear(s.store + "/objects");
    if (!writeAll(s.store + "/token.conf", conf)) abort();
    for (unsigned handle = 1; at != std::string::npos; ++handle) {
        const size_t next = input.find(OBJECT_MAGIC, at + OBJECT_MAGIC.size());
        char name[32];
        snprintf(name, sizeof name, "/objects/%08x.obj", handle);
        if (!writeAll(s.store + name, input.substr(at, next == std::string::npos ? next : next - at))) abort();
        at = next;
    }

    // The same text as a module configuration.
    ModuleConf moduleConf;
    std::string error;
    if (writeAll(s.dir + "/other.conf", conf)) readModuleConf(s.dir + "/other.conf", moduleConf, error);

    if (C_Initialize(nullptr) != CKR_OK) abort();
    CK_TOKEN_INFO info;
    C_GetTokenInfo(0, &info);
    CK_SESSION_HANDLE session = 0;
    if (C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) == CKR_OK) {
        for (CK_OBJECT_HANDLE object : allObjects(session)) attributesRead(session, object);
        TokenConf tokenConf;
        if (readTokenConf(s.store, tokenConf) && tokenConf.pinIterations <= MAX_LOGIN_ITERATIONS &&
            C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(PIN)), strlen(PIN)) ==
                CKR_OK) {
            for (CK_OBJECT_HANDLE object : allObjects(session)) {
                attributesRead(session, object);
                signWith(session, object);
            }
        }
        C_CloseSession(session);
    }
    C_Finalize(nullptr);
    return 0;
}
