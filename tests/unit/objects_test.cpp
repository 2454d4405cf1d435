// The object layer over a function list held in memory.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fake_module.h"
#include "logger/logger.h"
#include "token/objects.h"

namespace {

// One wanted table record: its ID and the handles of its public key, private key, certificate and
// data object, with 0 where the record has none.
struct Expected {
    std::string id;
    CK_OBJECT_HANDLE pub, priv, cert, data;
};

// Records are compared in order, so the order of the table is part of what is checked. The size is
// asserted first so that a short table stops the test before it is indexed out of range.
void expectTable(const std::vector<ObjectInfo_t>& table, const std::vector<Expected>& want) {
    ASSERT_EQ(table.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(std::string(table[i].id), want[i].id);
        EXPECT_EQ(table[i].hPubKey, want[i].pub);
        EXPECT_EQ(table[i].hPrivKey, want[i].priv);
        EXPECT_EQ(table[i].hCert, want[i].cert);
        EXPECT_EQ(table[i].hData, want[i].data);
    }
}

// Every object of the module is in the table exactly once.
void expectEveryObjectOnce(const FakeModule& m, const std::vector<ObjectInfo_t>& table) {
    // A multiset rather than a set, so that a handle listed in two records is counted twice and
    // fails the count-of-one check below.
    std::multiset<CK_OBJECT_HANDLE> seen;
    for (const ObjectInfo_t& r : table)
        for (CK_OBJECT_HANDLE h : {r.hPubKey, r.hPrivKey, r.hCert, r.hData})
            if (h != 0) seen.insert(h);
    ASSERT_EQ(seen.size(), m.objects.size());
    // Relies on the fake module numbering handles 1 to n in the order objects are added, as the
    // handle notes in the tests below show.
    for (CK_OBJECT_HANDLE h = 1; h <= m.objects.size(); ++h) EXPECT_EQ(seen.count(h), 1u) << "handle " << h;
}

// The table starts with three entries to show that the call clears it rather than appending. The
// return value is the number of records, here 0.
TEST(ObjectTable, EmptyTokenHasNoRecords) {
    FakeModule m;
    std::vector<ObjectInfo_t> table(3);
    EXPECT_EQ(tokenArrayObjectsGet(&m.token, &table), 0);
    EXPECT_TRUE(table.empty());
}

// All three objects share one ID, so they fill one record. Handles go by class: public key 3,
// private key 2 and certificate 1, with no data object.
TEST(ObjectTable, KeyPairAndCertificateShareOneRecord) {
    FakeModule m;
    m.add(CKO_CERTIFICATE, "1_201510121319");  // 1
    m.add(CKO_PRIVATE_KEY, "1_201510121319");  // 2
    m.add(CKO_PUBLIC_KEY, "1_201510121319");   // 3
    std::vector<ObjectInfo_t> table;
    EXPECT_EQ(tokenArrayObjectsGet(&m.token, &table), 1);
    expectTable(table, {{"1_201510121319", 3, 2, 1, 0}});
}

// Records come in class search order: public keys, then private keys, certificates and data. A
// record takes the spelling of its first object found. "AB", "ab" and "Ab" match without regard to
// case and form one record spelt "ab", from public key 3. Data object 1 ("zz") comes last,
// although it was added first.
TEST(ObjectTable, GroupsCaseBlindInOrderOfFirstAppearance) {
    FakeModule m;
    m.add(CKO_DATA, "zz");      // 1
    m.add(CKO_CERTIFICATE, "AB"); // 2
    m.add(CKO_PUBLIC_KEY, "ab");  // 3
    m.add(CKO_PRIVATE_KEY, "Ab"); // 4
    m.add(CKO_PUBLIC_KEY, "k2");  // 5
    std::vector<ObjectInfo_t> table;
    EXPECT_EQ(tokenArrayObjectsGet(&m.token, &table), 3);
    expectTable(table, {{"ab", 3, 4, 2, 0}, {"k2", 5, 0, 0, 0}, {"zz", 0, 0, 0, 1}});
}

// Objects that one record per largest class count, replacing handles, or an empty ID
// would lose: every one of them must be reachable for the delete command.
TEST(ObjectTable, EveryObjectIsInTheTableExactlyOnce) {
    FakeModule m;
    m.add(CKO_PUBLIC_KEY, "p1");
    m.add(CKO_CERTIFICATE, "c1");      // a different ID in each class
    m.add(CKO_DATA, "d1");
    m.add(CKO_CERTIFICATE, "C1");      // same class and ID (letter case aside) as handle 2
    m.add(CKO_CERTIFICATE, "c1");      // and a third one
    m.add(CKO_PRIVATE_KEY, "");        // empty IDs
    m.add(CKO_DATA, "");
    m.add(CKO_DATA, "");
    std::vector<ObjectInfo_t> table;
    const int n = tokenArrayObjectsGet(&m.token, &table);
    EXPECT_EQ(n, static_cast<int>(table.size()));
    expectEveryObjectOnce(m, table);
    // Private key 6 and data object 7 share the empty ID and one record. Data object 8 finds that
    // record's data slot taken and opens a record of its own. Likewise certificate 4 ("C1") and
    // certificate 5 ("c1") each open a new record rather than replacing certificate 2.
    expectTable(table, {{"p1", 1, 0, 0, 0},
                        {"", 0, 6, 0, 7},
                        {"c1", 0, 0, 2, 0},
                        {"C1", 0, 0, 4, 0},
                        {"c1", 0, 0, 5, 0},
                        {"d1", 0, 0, 0, 3},
                        {"", 0, 0, 0, 8}});
}

// An ID is stored cut to 127 bytes, but grouping compares the whole ID. longA and longB therefore
// show the same 127 'a's yet stay in separate records, while certificate 3 joins public key 1.
TEST(ObjectTable, LongAndUnreadableIdsKeepTheirObjects) {
    FakeModule m;
    const std::string longA(200, 'a'), longB = std::string(199, 'a') + "b";
    m.add(CKO_PUBLIC_KEY, longA);     // 1
    m.add(CKO_PRIVATE_KEY, longB);    // 2: same first 127 bytes, another ID
    m.add(CKO_CERTIFICATE, longA);    // 3: groups with 1 by the whole ID
    m.add(CKO_CERTIFICATE, "x");      // 4
    // Index 3 is handle 4. Its ID read fails, so it gets a record with an empty ID, and
    // certificate 5 after it is still found.
    m.objects[3].idUnreadable = true;
    m.add(CKO_CERTIFICATE, "x");      // 5: the class goes on after a failed read
    std::vector<ObjectInfo_t> table;
    EXPECT_EQ(tokenArrayObjectsGet(&m.token, &table), 4);
    expectEveryObjectOnce(m, table);
    const std::string cut(127, 'a');
    expectTable(table, {{cut, 1, 0, 3, 0}, {cut, 0, 2, 0, 0}, {"", 0, 0, 4, 0}, {"x", 0, 0, 5, 0}});
}

// A module that reports more than it can have written: more handles than the room given
// (the search is refused: what it wrote cannot be trusted), or a CKA_ID length that no memory
// holds (the object with that ID keeps a record of its own).
TEST(ObjectTable, ModuleReportingImpossibleLengths) {
    FakeModule m;
    m.add(CKO_PUBLIC_KEY, "p");   // 1
    m.add(CKO_DATA, "huge");      // 2
    // Whenever anything was found, the count is overstated by 1000. The expected message "1128 ...
    // room for 128" shows that the search asks for 128 handles per call.
    m.list.C_FindObjects = [](CK_SESSION_HANDLE s, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR count) {
        const CK_RV rv = FakeModule::find(s, out, max, count);
        if (*count) *count = max + 1000;
        return rv;
    };
    std::vector<CK_OBJECT_HANDLE> handles;
    // The buffer captures the refusal message. It is reset after the check so that later calls in
    // this test do not write into it.
    log_reset();
    log_buf_init(0, 0);
    EXPECT_EQ(tokenObjectHandlesGet(&m.token, &handles, CKO_PUBLIC_KEY), -1);
    EXPECT_TRUE(handles.empty());
    EXPECT_NE(std::string(log_buf_get()).find("reported 1128 objects found where there was room for 128"),
              std::string::npos);
    log_reset();

    m.list.C_FindObjects = FakeModule::find;
    // On the length query only (pValue null), handle 2's CKA_ID is reported as 2^62 bytes. The
    // data object then keeps a record of its own with an empty ID.
    m.list.C_GetAttributeValue = [](CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
        const CK_RV rv = FakeModule::getAttr(s, o, t, n);
        if (o == 2 && t[0].type == CKA_ID && t[0].pValue == nullptr) t[0].ulValueLen = CK_ULONG(1) << 62;
        return rv;
    };
    std::vector<ObjectInfo_t> table;
    EXPECT_EQ(tokenArrayObjectsGet(&m.token, &table), 2);
    expectTable(table, {{"p", 1, 0, 0, 0}, {"", 0, 0, 0, 2}});
}

// Each class whose search fails has its own code: -1 for public keys, -2 for private keys, -3 for
// certificates and -4 for data.
TEST(ObjectTable, SearchFailureGivesTheClassCode) {
    struct Case {
        CK_OBJECT_CLASS failing;
        int expected;
    };
    for (const Case& c : {Case{CKO_PUBLIC_KEY, -1}, Case{CKO_PRIVATE_KEY, -2}, Case{CKO_CERTIFICATE, -3},
                          Case{CKO_DATA, -4}}) {
        FakeModule m;
        // Static because the lambda below must convert to a plain function pointer and so cannot
        // capture c. It reads the class to fail through this variable.
        static CK_OBJECT_CLASS failing;
        failing = c.failing;
        // Fail C_FindObjectsInit only for the chosen class.
        m.list.C_FindObjectsInit = [](CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n) -> CK_RV {
            // Takes the first template attribute to be the object class being searched for.
            if (*static_cast<CK_OBJECT_CLASS*>(t[0].pValue) == failing) return CKR_DEVICE_ERROR;
            return FakeModule::findInit(s, t, n);
        };
        EXPECT_EQ(tokenArrayObjectsGet(&m.token, nullptr), c.expected);
    }
}

// 300 certificates take several 128-handle calls and come back in handle order, 1 to 300. The
// public key "c7" (301) is not part of a certificate search, so the unfiltered search gives 302
// handles: 1-300, 302 and 303.
TEST(ObjectSearch, FindsEveryObjectPast128AndFiltersByIdBytes) {
    FakeModule m;
    for (int i = 0; i < 300; ++i) m.add(CKO_CERTIFICATE, "c" + std::to_string(i));
    m.add(CKO_PUBLIC_KEY, "c7");
    const std::string zeroId("z\0z", 3);
    m.add(CKO_CERTIFICATE, zeroId);  // 302
    m.add(CKO_CERTIFICATE, "z");     // 303: the ID cut at its zero byte
    std::vector<CK_OBJECT_HANDLE> handles;
    ASSERT_EQ(tokenObjectHandlesGet(&m.token, &handles, CKO_CERTIFICATE), 0);
    ASSERT_EQ(handles.size(), 302u);
    for (size_t i = 0; i < 300; ++i) EXPECT_EQ(handles[i], i + 1);
    const std::string c7 = "c7";
    // The ID filter matches whole IDs as bytes. "c7" matches only certificate 8, and "z\0z"
    // matches 302 but not 303, whose ID is "z".
    ASSERT_EQ(tokenObjectHandlesGet(&m.token, &handles, CKO_CERTIFICATE, &c7), 0);
    ASSERT_EQ(handles, std::vector<CK_OBJECT_HANDLE>{8u});
    ASSERT_EQ(tokenObjectHandlesGet(&m.token, &handles, CKO_CERTIFICATE, &zeroId), 0);
    ASSERT_EQ(handles, std::vector<CK_OBJECT_HANDLE>{302u});
    EXPECT_EQ(tokenObjectHandlesGet(&m.token, &handles, CKO_DATA), 0);
    EXPECT_TRUE(handles.empty());
}

// which picks the failing call: 0 for C_FindObjectsInit, 1 for C_FindObjects and 2 for
// C_FindObjectsFinal. Even a failure in the final call, after handles were found, leaves the
// vector empty.
TEST(ObjectSearch, EachFailingCallGivesMinusOne) {
    for (int which = 0; which < 3; ++which) {
        FakeModule m;
        (which == 0 ? m.findInitRv : which == 1 ? m.findRv : m.findFinalRv) = CKR_GENERAL_ERROR;
        m.add(CKO_CERTIFICATE, "c");
        std::vector<CK_OBJECT_HANDLE> handles;
        EXPECT_EQ(tokenObjectHandlesGet(&m.token, &handles, CKO_CERTIFICATE), -1);
        EXPECT_TRUE(handles.empty());
    }
}

TEST(AttributeRead, LengthQueryThenReadIntoCallersBuffer) {
    FakeModule m;
    const CK_OBJECT_HANDLE h = m.add(CKO_PUBLIC_KEY, "abcdef");
    int len = 0;
    // With a null buffer the call only reports the value's length, here 6 bytes.
    ASSERT_EQ(tokenObjectAttrGet(&m.token, h, CKA_ID, nullptr, &len), 0);
    EXPECT_EQ(len, 6);

    char buf[10];
    memset(buf, 'Z', sizeof(buf));
    len = 10;
    ASSERT_EQ(tokenObjectAttrGet(&m.token, h, CKA_ID, buf, &len), 0);
    EXPECT_EQ(len, 10);  // a read leaves the length as the caller set it
    // The 'Z' fill shows that the bytes past the 6-byte value, up to the given length, come back
    // as zeros.
    EXPECT_EQ(std::string(buf, 10), std::string("abcdef\0\0\0\0", 10));

    // A missing or negative length is refused with -2 before the module is asked. A length of 2 is
    // too small for 6 bytes, and the failed read gives -3.
    EXPECT_EQ(tokenObjectAttrGet(&m.token, h, CKA_ID, buf, nullptr), -2);
    len = -1;
    EXPECT_EQ(tokenObjectAttrGet(&m.token, h, CKA_ID, buf, &len), -2);
    len = 2;
    EXPECT_EQ(tokenObjectAttrGet(&m.token, h, CKA_ID, buf, &len), -3);  // too small: the call fails
}

// The new buffer is one byte longer than the value and ends in a zero. len counts only the value:
// 5 bytes here, with a 6-byte buffer.
TEST(AttributeRead, NewBufferHoldsValueAndATerminator) {
    FakeModule m;
    const std::string der("\x30\x03\x02\x01\x00", 5);
    const CK_OBJECT_HANDLE cert = m.add(CKO_CERTIFICATE, "c", der);
    const CK_OBJECT_HANDLE empty = m.add(CKO_CERTIFICATE, "e");
    std::vector<unsigned char> buf;
    int len = -1;
    ASSERT_EQ(tokenCertificateGet(&m.token, cert, &buf, &len), 0);
    EXPECT_EQ(len, 5);
    ASSERT_EQ(buf.size(), 6u);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 5), der);
    EXPECT_EQ(buf[5], 0);

    ASSERT_EQ(tokenObjectAttrGet1(&m.token, cert, CKA_ID, &buf, &len), 0);
    EXPECT_EQ(len, 1);
    EXPECT_STREQ(reinterpret_cast<char*>(buf.data()), "c");

    // A certificate without a value: a one-byte buffer and length 0.
    log_reset();
    log_buf_init(0, 0);
    // An empty certificate still returns 0, with a one-byte buffer and length 0, and its only sign
    // is the logged message.
    ASSERT_EQ(tokenCertificateGet(&m.token, empty, &buf, &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buf.size(), 1u);
    EXPECT_NE(std::string(log_buf_get()).find("Unable to get a certificate"), std::string::npos);
    log_reset();
}

TEST(AttributeRead, RefusedArgumentsAndFailedCalls) {
    FakeModule m;
    const CK_OBJECT_HANDLE h = m.add(CKO_CERTIFICATE, "c", "xyz");
    std::vector<unsigned char> buf;
    int len = 0;
    // A missing buffer or length pointer gives -1. A length query that fails, for an unknown
    // handle or for an attribute the object cannot give, gives -2.
    EXPECT_EQ(tokenObjectAttrGet1(&m.token, h, CKA_VALUE, nullptr, &len), -1);
    EXPECT_EQ(tokenObjectAttrGet1(&m.token, h, CKA_VALUE, &buf, nullptr), -1);
    EXPECT_EQ(tokenCertificateGet(&m.token, h, nullptr, &len), -1);
    EXPECT_EQ(tokenCertificateGet(&m.token, h, &buf, nullptr), -1);
    EXPECT_EQ(tokenCertificateGet(&m.token, 999, &buf, &len), -2);  // the length query fails
    EXPECT_EQ(tokenObjectAttrGet1(&m.token, h, CKA_LABEL, &buf, &len), -2);

    // The length query succeeds, the read fails: nothing is handed out.
    static int calls;
    calls = 0;
    m.list.C_GetAttributeValue = [](CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t,
                                    CK_ULONG n) -> CK_RV {
        // Call 1, the length query, succeeds and call 2, the read, fails. The -4 result leaves the
        // caller's buffer and length as they were set.
        return ++calls == 2 ? CKR_DEVICE_ERROR : FakeModule::getAttr(s, o, t, n);
    };
    buf.assign(1, 7);
    len = 42;
    EXPECT_EQ(tokenCertificateGet(&m.token, h, &buf, &len), -4);
    EXPECT_EQ(buf.size(), 1u);
    EXPECT_EQ(len, 42);
}

}  // namespace
