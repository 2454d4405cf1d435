// The delete command's walk over the summary table, against a recording C_DestroyObject.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tavrin/maintenance.h"
#include "logger/logger.h"

namespace {

// Handles passed to recordDestroy, in call order; SetUp clears it.
std::vector<CK_OBJECT_HANDLE> destroyed;
// Stays 0 unless a test sets it; since records use 0 for an absent object, the success of the
// first test also shows that 0 handles are never passed on.
CK_OBJECT_HANDLE failingHandle = 0;

CK_RV recordDestroy(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle) {
    // Refuses any session but the 77 that SetUp puts in the token, so the token's session must be
    // passed through.
    if (session != 77) return CKR_SESSION_HANDLE_INVALID;
    if (handle == failingHandle) return CKR_OBJECT_HANDLE_INVALID;
    destroyed.push_back(handle);
    return CKR_OK;
}

ObjectInfo_t record(const char* id, CK_OBJECT_HANDLE pub, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE cert,
                    CK_OBJECT_HANDLE data) {
    ObjectInfo_t r{};
    // r{} zeroes the record and strncpy copies at most size - 1 bytes, so id stays terminated.
    strncpy(r.id, id, sizeof r.id - 1);
    r.hPubKey = pub;
    r.hPrivKey = priv;
    r.hCert = cert;
    r.hData = data;
    return r;
}

class AliasDeleteTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_reset();
        log_buf_init(0, 0);
        destroyed.clear();
        failingHandle = 0;
        functions_.C_DestroyObject = recordDestroy;
        token_.funcList = &functions_;
        token_.session = 77;
        // Three records: 1_a without a data object, 2_b with only a certificate and a data object,
        // 3_c with only a public key.
        objects_ = {record("1_a", 11, 12, 13, 0), record("2_b", 0, 0, 23, 24), record("3_c", 31, 0, 0, 0)};
    }
    void TearDown() override {
        token_.funcList = nullptr;  // not a module: nothing to finalise
        log_reset();
    }
    // Zero-initialised, so only C_DestroyObject is filled in.
    CK_FUNCTION_LIST functions_{};
    token_t token_;
    std::vector<ObjectInfo_t> objects_;
};

TEST_F(AliasDeleteTest, DestroysEveryHandleInRecordOrder) {
    verbose = 1;
    EXPECT_EQ(mainAliasDeleteAuto(&token_, &objects_, FORCE_YES), 0);
    // Within a record the order is public key, private key, certificate, data object, with zero
    // handles skipped.
    EXPECT_EQ(destroyed, (std::vector<CK_OBJECT_HANDLE>{11, 12, 13, 23, 24, 31}));
    EXPECT_TRUE(objects_.empty());
    std::string ok = "  \tDestroy Object - ok";
    EXPECT_STREQ(log_buf_get(), ("    Remove all alias [y/n]: y      1_a" + ok + ok + ok + "  2_b" + ok + ok +
                                 "  3_c" + ok)
                                    .c_str());
}

TEST_F(AliasDeleteTest, ARecordWithAnEmptyIdIsDestroyedToo) {
    objects_.insert(objects_.begin() + 1, record("", 91, 92, 0, 0));
    EXPECT_EQ(mainAliasDeleteAuto(&token_, &objects_, FORCE_YES), 0);
    EXPECT_EQ(destroyed, (std::vector<CK_OBJECT_HANDLE>{11, 12, 13, 91, 92, 23, 24, 31}));
}

TEST_F(AliasDeleteTest, FirstFailureEndsWithMinusTwo) {
    failingHandle = 23;
    // Handle 23 fails, so the walk stops in the second record after the first record's three
    // handles.
    EXPECT_EQ(mainAliasDeleteAuto(&token_, &objects_, FORCE_YES), -2);
    EXPECT_EQ(destroyed, (std::vector<CK_OBJECT_HANDLE>{11, 12, 13}));
    // The table is emptied even when the walk stops early.
    EXPECT_TRUE(objects_.empty());
    EXPECT_STREQ(log_buf_get(), " Error in function C_DestroyObject, code= 0x82 (CKR_OBJECT_HANDLE_INVALID)");
}

TEST_F(AliasDeleteTest, AnswerNoDestroysNothing) {
    // The answer no destroys nothing but still empties the table.
    EXPECT_EQ(mainAliasDeleteAuto(&token_, &objects_, FORCE_NO), 0);
    EXPECT_TRUE(destroyed.empty());
    EXPECT_TRUE(objects_.empty());
}

TEST_F(AliasDeleteTest, NoTable) { EXPECT_EQ(mainAliasDeleteAuto(&token_, nullptr, FORCE_YES), -1); }

}  // namespace
