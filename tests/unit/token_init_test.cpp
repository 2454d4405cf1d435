// Opening and closing the token against the soft token: module loading and the three
// export builds, slot choice, login, injected failures, and closing after every stage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Tavrin/config.h"
#include "logger/logger.h"
#include "softtoken_env.h"
#include "token/objects.h"
#include "token/token.h"

namespace {

namespace fs = std::filesystem;

// Counts the calls that matter here and passes them on to the module.
struct CallCounts {
    // Each spy function adds one to its own field before forwarding.
    int initialize, login, logout, closeSession, finalize;
};
// Global because the spies are plain function pointers with no context of their own; SetUp and
// every InjectedFailures round reset it.
CallCounts counts;
// The module's own list as installSpy copied it; every spy forwards through it.
CK_FUNCTION_LIST realList;
// realList with five entries swapped for the counting spies, all other functions unchanged.
CK_FUNCTION_LIST spyList;

// The comma operator counts first, then returns the module's own result, so the caller sees
// exactly what the module answered.
CK_RV spyInitialize(CK_VOID_PTR args) { return ++counts.initialize, realList.C_Initialize(args); }
CK_RV spyLogin(CK_SESSION_HANDLE s, CK_USER_TYPE u, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
    return ++counts.login, realList.C_Login(s, u, pin, len);
}
CK_RV spyLogout(CK_SESSION_HANDLE s) { return ++counts.logout, realList.C_Logout(s); }
CK_RV spyCloseSession(CK_SESSION_HANDLE s) { return ++counts.closeSession, realList.C_CloseSession(s); }
CK_RV spyFinalize(CK_VOID_PTR args) { return ++counts.finalize, realList.C_Finalize(args); }

class TokenInitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables come from ctest: SOFTTOKEN_UTIL is the command addToken runs,
        // SOFTTOKEN_LIB the module under test.
        if (!*env("SOFTTOKEN_UTIL") || !*env("SOFTTOKEN_LIB")) GTEST_SKIP() << "run through ctest";
        // Makes the scratch directory, points SOFTTOKEN_CONF into it and clears SOFTTOKEN_FAULTS,
        // so each test starts with no tokens and no faults.
        dir_ = softtokenScratch(&conf_);
        ASSERT_FALSE(dir_.empty());
        // Starts an empty log buffer, which logged() reads back for the exact-text checks.
        log_reset();
        log_buf_init(0, 0);
        defaultPin[0] = '\0';
        // Reset because tokenInit switches this global to CKM_RSA_PKCS when it picks an RSA slot,
        // as SlotChoice checks.
        certMechanism.mechanism = CKM_GOSTR3410;
        counts = {};
        // Points into lib_, which lives as long as the fixture.
        token_.libName = lib_.c_str();
    }
    void TearDown() override {
        // Runs even after expectClosed has destroyed the record; DestroyOnUntouchedRecord shows
        // tokenDestroy returns 0 on a closed or untouched record.
        tokenDestroy(&token_);
        log_reset();
        unsetenv("SOFTTOKEN_FAULTS");
        defaultPin[0] = '\0';
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Adds one token to the configuration through the utility; every argument is shell-quoted,
    // present=false adds --absent for a slot with no token, and any nonzero exit fails the test.
    void addToken(const std::string& model, const std::string& pin = "12345678", bool present = true) {
        const std::string command = shellQuoted(env("SOFTTOKEN_UTIL")) + " init --conf " + shellQuoted(conf_) +
                                    " --model " + shellQuoted(model) + " --pin " + shellQuoted(pin) +
                                    (present ? "" : " --absent") + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Loads the module and puts the counting function list in place of the module's.
    void installSpy() {
        // The module must be loaded first, since the spy list starts as a copy of the list the
        // module hands back.
        ASSERT_EQ(tokenLibInit(&token_), 0);
        realList = *token_.funcList;
        spyList = realList;
        spyList.C_Initialize = spyInitialize;
        spyList.C_Login = spyLogin;
        spyList.C_Logout = spyLogout;
        spyList.C_CloseSession = spyCloseSession;
        spyList.C_Finalize = spyFinalize;
        // spyList and realList are globals, so the pointers given here stay valid through
        // tokenDestroy.
        token_.module.functionsReplace(&spyList);
        token_.funcList = &spyList;
    }

    std::string logged() { return log_buf_get(); }

    // After tokenDestroy nothing of the connection is left.
    void expectClosed() {
        // Destroys and checks that every connection field is back at its empty value; TearDown's
        // later destroy then finds nothing to close.
        EXPECT_EQ(tokenDestroy(&token_), 0);
        EXPECT_EQ(token_.isInit, 0);
        EXPECT_EQ(token_.session, 0u);
        EXPECT_EQ(token_.hLib, nullptr);
        EXPECT_EQ(token_.funcList, nullptr);
        EXPECT_TRUE(token_.slotList.empty());
    }

    // Read when the fixture is built, before SetUp; if it is unset, SetUp skips the test.
    std::string lib_ = env("SOFTTOKEN_LIB");
    std::string dir_, conf_;
    token_t token_;
};

// The message appears twice: tokenInit loads the module again, fails the same way and adds its own
// error line.
TEST_F(TokenInitTest, ModuleNotFound) {
    token_.libName = "/nonexistent/mod.so";
    EXPECT_EQ(tokenLibInit(&token_), -1);
    EXPECT_EQ(tokenInit(&token_, ENTER_PASS_NO, nullptr), -1);
    EXPECT_EQ(logged(), "Library /nonexistent/mod.so not found."
                        "Library /nonexistent/mod.so not found.Error(-1): tokenLibInit()");
    expectClosed();
}

// A null and an empty name are both refused before anything is opened, so hLib stays null.
TEST_F(TokenInitTest, EmptyModuleNameIsNotTheProgramItself) {
    token_.libName = nullptr;
    EXPECT_EQ(tokenLibInit(&token_), -1);
    token_.libName = "";
    EXPECT_EQ(tokenLibInit(&token_), -1);
    EXPECT_EQ(token_.hLib, nullptr);
}

// A real library that lacks C_GetFunctionList gives -2.
TEST_F(TokenInitTest, ModuleWithoutFunctionList) {
    token_.libName = "libz.so.1";
    EXPECT_EQ(tokenLibInit(&token_), -2);
    EXPECT_EQ(logged(), "Can't load C_GetFunctionList(...) function.");
    expectClosed();
}

// The injected fault makes C_GetFunctionList itself fail: -3, with nothing logged.
TEST_F(TokenInitTest, FailingFunctionListIsQuiet) {
    setenv("SOFTTOKEN_FAULTS", "C_GetFunctionList=0x5", 1);
    EXPECT_EQ(tokenLibInit(&token_), -3);
    EXPECT_EQ(logged(), "");
    expectClosed();
}

// All three builds load and export pkcs7Sign and freeBuffer; the NOCSR build lacks createCSR, so
// tokenLibInit returns -47 while still filling ext, and tokenDestroy must still clean up.
TEST_F(TokenInitTest, ExportBuilds) {
    struct Case {
        const char* variable;
        int result;
    };
    for (const Case& c : {Case{"SOFTTOKEN_LIB", 0}, Case{"SOFTTOKEN_LIB_EX", 0}, Case{"SOFTTOKEN_LIB_NOCSR", -47}}) {
        SCOPED_TRACE(c.variable);
        // A local record for each build, destroyed before the next one.
        token_t token;
        token.libName = env(c.variable);
        ASSERT_NE(*token.libName, '\0');
        EXPECT_EQ(tokenLibInit(&token), c.result);
        ASSERT_NE(token.ext, nullptr);
        EXPECT_NE(token.ext->pkcs7Sign, nullptr);
        EXPECT_NE(token.ext->freeBuffer, nullptr);
        EXPECT_EQ(token.ext->createCSR != nullptr, c.result == 0);
        EXPECT_EQ(tokenDestroy(&token), 0);
    }
    // A module that cannot make requests cannot even list.
    addToken("JaCarta GOST 2.0");
    token_.libName = env("SOFTTOKEN_LIB_NOCSR");
    // tokenInit reports the -47 as -1 and logs the code it got.
    EXPECT_EQ(tokenInit(&token_, ENTER_PASS_NO, nullptr), -1);
    EXPECT_EQ(logged(), "Error(-47): tokenLibInit()");
}

// What one slot layout and search must yield; slotNdx -1 means no slot fits, and then the type
// fields stay at their NONE values.
struct SlotCase {
    std::vector<const char*> models;  // in slot order; a leading '!' marks a slot without a token
    const char* findSlot;
    int slotNdx;
    SlotType_e slotType;
    gost_type_e gostType;
    token_e model;
    token_e tokenType;
};

TEST_F(TokenInitTest, SlotChoice) {
    const SlotCase cases[] = {
        // The default search "GOST" takes the first match; Rutoken and ESMART match any search.
        {{"Rutoken ECP", "JaCarta GOST 2.0"}, nullptr, 0, SLOT_TYPE_GOST, GOST_2001, TOKEN_RUTOKEN, TOKEN_RUTOKEN},
        {{"JaCarta GOST 2.0", "Rutoken ECP"}, "", 0, SLOT_TYPE_GOST, GOST_2001, TOKEN_JACARTA, TOKEN_JACARTA_GOST2},
        {{"JaCarta Laser", "ESMART Token"}, "rsa", 0, SLOT_TYPE_RSA, GOST_2001, TOKEN_JACARTA, TOKEN_JACARTA},
        {{"ESMART Token", "JaCarta Laser"}, "RsA", 0, SLOT_TYPE_RSA, GOST_2001, TOKEN_ESMART, TOKEN_ESMART},
        {{"JaCarta GOST 2.0", "JaCarta Laser"}, "Lazer", 1, SLOT_TYPE_RSA, GOST_2001, TOKEN_JACARTA, TOKEN_JACARTA},
        {{"JaCarta GOST 2.0", "eToken ProJava"}, "PRO", 1, SLOT_TYPE_RSA, GOST_2001, TOKEN_JACARTA, TOKEN_JACARTA},
        // An eToken ProJava serves any RSA search.
        {{"JaCarta GOST 2.0", "eToken ProJava"}, "pki", 1, SLOT_TYPE_RSA, GOST_2001, TOKEN_JACARTA, TOKEN_JACARTA},
        {{"JaCarta Laser", "JaCarta GOST 2.0"}, "GoSt2.0", 1, SLOT_TYPE_GOST, GOST_2012, TOKEN_JACARTA, TOKEN_JACARTA_GOST2},
        {{"JaCarta Laser", "JaCarta GOST 2.0"}, "2.0", 1, SLOT_TYPE_GOST, GOST_2012, TOKEN_JACARTA, TOKEN_JACARTA_GOST2},
        // Any other text is searched as it is, without regard to case.
        {{"JaCarta Laser", "Other Model"}, "oTHER", 1, SLOT_TYPE_GOST, GOST_2001, TOKEN_JACARTA, TOKEN_JACARTA},
        // Slots without a token are not in the list.
        {{"!Rutoken ECP", "JaCarta GOST 2.0"}, nullptr, 0, SLOT_TYPE_GOST, GOST_2001, TOKEN_JACARTA, TOKEN_JACARTA_GOST2},
        // Nothing fits.
        {{"JaCarta Laser", "eToken ProJava"}, nullptr, -1, SLOT_TYPE_NONE, GOST_2001, TOKEN_NONE, TOKEN_NONE},
        {{"JaCarta GOST 2.0"}, "rsa", -1, SLOT_TYPE_NONE, GOST_2001, TOKEN_NONE, TOKEN_NONE},
        {{"JaCarta GOST 2.0"}, "gost2.00", -1, SLOT_TYPE_NONE, GOST_2001, TOKEN_NONE, TOKEN_NONE},
    };
    // Each case starts from an empty configuration and a fresh record, and adds its tokens with
    // PIN "1"; with ENTER_PASS_NO no login happens.
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(std::string(c.models[0]) + " / " + (c.findSlot ? c.findSlot : "(none)"));
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        // A leading '!' is cut off and turns into an absent token.
        for (const char* model : c.models) addToken(model[0] == '!' ? model + 1 : model, "1", model[0] != '!');
        // The log and the mechanism are reset per case because the fixture's SetUp ran only once.
        log_reset();
        log_buf_init(0, 0);
        certMechanism.mechanism = CKM_GOSTR3410;
        token_t token;
        token.libName = lib_.c_str();
        const int result = tokenInit(&token, ENTER_PASS_NO, c.findSlot);
        EXPECT_EQ(result, c.slotNdx < 0 ? -1 : 0);
        EXPECT_EQ(token.slotNdx, c.slotNdx);
        EXPECT_EQ(token.slotType, c.slotType);
        EXPECT_EQ(token.gostType, c.gostType);
        EXPECT_EQ(token.model, c.model);
        EXPECT_EQ(token.tokenType, c.tokenType);
        // A null search is stored as "GOST"; an empty one stays empty and still matches JaCarta
        // GOST 2.0 at slot 0.
        EXPECT_STREQ(token.findSlot, c.findSlot ? c.findSlot : "GOST");
        EXPECT_EQ(certMechanism.mechanism, c.slotType == SLOT_TYPE_RSA ? CKM_RSA_PKCS : CKM_GOSTR3410);
        if (c.slotNdx < 0) {
            EXPECT_EQ(logged(), std::string(" Error in function   No found slot., code= 0x0 (Unknown function)"));
        } else {
            EXPECT_EQ(token.isInit, 1);
            EXPECT_NE(token.session, 0u);
        }
        EXPECT_EQ(tokenDestroy(&token), 0);
    }
}

// Rutoken matches any search, so "gost2" stops at the first slot; the trace counts slots from 1,
// slotNdx from 0.
TEST_F(TokenInitTest, SlotSearchTrace) {
    addToken("Rutoken ECP");
    addToken("JaCarta GOST 2.0");
    verbose = 1;
    ASSERT_EQ(tokenInit(&token_, ENTER_PASS_NO, "gost2"), 0);
    // Every slot is traced with its blank-padded model; the first match is marked.
    EXPECT_EQ(logged(),
              "  Init dll: OK "
              "findSlot string: JaCarta GOST 2.0 "
              "  slot: 1  \tModel:                 Rutoken ECP      ----- slot found!!!!"
              "  slot: 2  \tModel:                 JaCarta GOST 2.0"
              "  Open session: OK  Login: OK");
}

// 140 characters exceed the 139 the search buffer holds, so tokenInit refuses the text.
TEST_F(TokenInitTest, FindSlotTextOverItsBufferIsRefused) {
    addToken("JaCarta GOST 2.0");
    const std::string text(140, 'g');
    EXPECT_EQ(tokenInit(&token_, ENTER_PASS_NO, text.c_str()), -1);
    EXPECT_NE(logged().find("longer than 139"), std::string::npos);
}

// No token means no session: C_Finalize runs once, C_CloseSession never.
TEST_F(TokenInitTest, NoTokenPresent) {
    addToken("JaCarta GOST 2.0", "1", false);
    installSpy();
    EXPECT_EQ(tokenInit(&token_, ENTER_PASS_YES, nullptr), -1);
    EXPECT_EQ(logged(), "  Slots weren't found in the token");
    expectClosed();
    EXPECT_EQ(counts.finalize, 1);
    EXPECT_EQ(counts.closeSession, 0);
}

// Key handles are left at -1 after login; the session state shows a user logged in on a read-write
// session, and destroy logs out, closes and finalises once each.
TEST_F(TokenInitTest, LoginWithGivenPinAndClose) {
    addToken("JaCarta GOST 2.0", "12345678");
    strcpy(defaultPin, "12345678");
    installSpy();
    ASSERT_EQ(tokenInit(&token_, ENTER_PASS_YES, nullptr), 0);
    EXPECT_EQ(token_.isInit, 1);
    EXPECT_EQ(counts.login, 1);
    EXPECT_EQ(static_cast<CK_LONG>(token_.hPubKey), -1);
    EXPECT_EQ(static_cast<CK_LONG>(token_.hPrivKey), -1);
    CK_SESSION_INFO info{};
    ASSERT_EQ(token_.funcList->C_GetSessionInfo(token_.session, &info), CKR_OK);
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
    expectClosed();
    EXPECT_EQ(counts.logout, 1);
    EXPECT_EQ(counts.closeSession, 1);
    EXPECT_EQ(counts.finalize, 1);
}

// tokenDestroy calls C_Logout even when no login took place.
TEST_F(TokenInitTest, ListingModeDoesNotLogIn) {
    addToken("JaCarta GOST 2.0");
    installSpy();
    ASSERT_EQ(tokenInit(&token_, ENTER_PASS_NO, nullptr), 0);
    EXPECT_EQ(counts.login, 0);
    expectClosed();
    EXPECT_EQ(counts.logout, 1);  // also without a login
}

// Exactly one C_Login attempt is made with the wrong PIN; afterwards isInit stays 0 and the opened
// session is closed.
TEST_F(TokenInitTest, WrongPinAfterExactlyOneLogin) {
    addToken("JaCarta GOST 2.0", "12345678");
    strcpy(defaultPin, "87654321");
    installSpy();
    EXPECT_EQ(tokenInit(&token_, ENTER_PASS_YES, nullptr), -1);
    EXPECT_EQ(counts.login, 1);
    // The token's flags after the failure tell how many tries are left.
    EXPECT_EQ(logged(), " Error in function   C_Login, code= 0xa0 (CKR_PIN_INCORRECT)"
                        "  Wrong user PIN: the token reports few tries left.");
    EXPECT_EQ(token_.isInit, 0);
    expectClosed();
    EXPECT_EQ(counts.closeSession, 1);
}

// The second record's C_Initialize is refused by the module already initialised under the first,
// and destroying that second record must leave the first one usable.
TEST_F(TokenInitTest, SecondInitialisationIsRefused) {
    addToken("JaCarta GOST 2.0");
    ASSERT_EQ(tokenInit(&token_, ENTER_PASS_NO, nullptr), 0);
    token_t second;
    second.libName = lib_.c_str();
    EXPECT_EQ(tokenInit(&second, ENTER_PASS_NO, nullptr), -1);
    EXPECT_NE(logged().find("C_Initialize, code= 0x191 (CKR_CRYPTOKI_ALREADY_INITIALIZED)"), std::string::npos);
    EXPECT_EQ(tokenDestroy(&second), 0);
    // The refused start-up did not finalise the module under the first: its session still works.
    std::vector<CK_OBJECT_HANDLE> handles;
    EXPECT_EQ(tokenObjectHandlesGet(&token_, &handles, CKO_CERTIFICATE), 0);
}

// SOFTTOKEN_FAULTS names a function and the code it returns; "@N" aims at a later call of that
// function, which is why the four C_GetSlotList cases report four different steps.
TEST_F(TokenInitTest, InjectedFailures) {
    struct Case {
        const char* faults;
        const char* report;
        int sessionOpened;
        // Every fault gives -1 except the locked PIN, which has its own -1601.
        int result = -1;
    };
    const Case cases[] = {
        {"C_Initialize=0x6", "C_Initialize, code= 0x6 (CKR_FUNCTION_FAILED)", 0},
        {"C_Initialize=0x80000001", "C_Initialize, code= 0x80000001 (Unknown function)", 0},
        {"C_GetSlotList=0x30", "C_GetSlotList, code= 0x30 (CKR_DEVICE_ERROR)", 0},
        {"C_GetSlotList@2=0x31", "C_GetSlotList, code= 0x31 (CKR_DEVICE_MEMORY)", 0},
        {"C_GetSlotList@3=0x32", "C_GetSlotList: get count of slot, code= 0x32 (CKR_DEVICE_REMOVED)", 0},
        {"C_GetSlotList@4=0x5", "C_GetSlotList: get slots array, code= 0x5 (CKR_GENERAL_ERROR)", 0},
        // A model that cannot be read is empty and fits no search.
        {"C_GetTokenInfo=0x30", "  No found slot., code= 0x0 (Unknown function)", 0},
        {"C_OpenSession=0xB1", "  C_OpenSession, code= 0xb1 (CKR_SESSION_COUNT)", 0},
        // A locked PIN has a code of its own.
        {"C_Login=0xA4",
         "  C_Login, code= 0xa4 (CKR_PIN_LOCKED)  Error(-1601): the user PIN of the token is locked now (0 tries "
         "left). It must be unblocked with the security officer's PIN (SO PIN).",
         1, -1601},
    };
    // One token serves every round; token_ is reused, relying on expectClosed to reset it.
    addToken("JaCarta GOST 2.0");
    strcpy(defaultPin, "12345678");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        setenv("SOFTTOKEN_FAULTS", c.faults, 1);
        log_reset();
        log_buf_init(0, 0);
        counts = {};
        // Needed every round, since expectClosed leaves funcList null.
        installSpy();
        EXPECT_EQ(tokenInit(&token_, ENTER_PASS_YES, nullptr), c.result);
        EXPECT_EQ(logged(), std::string(" Error in function ") + c.report);
        expectClosed();
        // Only the login fault comes after a session is open, so only that case closes one.
        EXPECT_EQ(counts.closeSession, c.sessionOpened);
        // Only an initialisation that succeeded is finalised, and then exactly once.
        EXPECT_EQ(counts.finalize, strncmp(c.faults, "C_Initialize", 12) == 0 ? 0 : 1);
    }
}

// An untouched record and a null pointer both destroy to 0; init on null refuses with -1.
TEST_F(TokenInitTest, DestroyOnUntouchedRecord) {
    token_t untouched;
    EXPECT_EQ(tokenDestroy(&untouched), 0);
    EXPECT_EQ(tokenDestroy(nullptr), 0);
    EXPECT_EQ(tokenInit(nullptr, ENTER_PASS_NO, nullptr), -1);
}

// Scanning 0 to 0x3FF finds 82 named codes; every other value, CKR_OK and CKR_VENDOR_DEFINED
// included, gives "Unknown function".
TEST(PrintError, NamesExactlyTheKnownValues) {
    int named = 0;
    for (CK_RV rv = 0; rv < 0x400; ++rv)
        if (strcmp(rvName(rv), "Unknown function") != 0) ++named;
    EXPECT_EQ(named, 82);
    EXPECT_STREQ(rvName(CKR_OK), "Unknown function");
    EXPECT_STREQ(rvName(0x4), "Unknown function");
    EXPECT_STREQ(rvName(0x130), "Unknown function");
    EXPECT_STREQ(rvName(CKR_VENDOR_DEFINED), "Unknown function");
    EXPECT_STREQ(rvName(0x1), "CKR_CANCEL");
    EXPECT_STREQ(rvName(0x1A1), "CKR_MUTEX_NOT_LOCKED");
    EXPECT_STREQ(rvName(0x6A), "CKR_KEY_UNEXTRACTABLE");
    EXPECT_STREQ(rvName(0x115), "CKR_WRAPPING_KEY_TYPE_INCONSISTENT");
}

// With the log reset, PrintError writes to standard output; the function text is printed as given,
// control characters included, after " Error in function ".
TEST(PrintError, ConsoleReportGoesToStandardOutput) {
    log_reset();
    testing::internal::CaptureStdout();
    PrintError("\r\nC_Login", CKR_PIN_INCORRECT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r\n Error in function \r\nC_Login, code= 0xa0 (CKR_PIN_INCORRECT)");
}

}  // namespace
