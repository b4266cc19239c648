/*
 * Checks that VArchive writes values and object graphs to a memory stream as fixed bytes and
 * rebuilds them from those bytes, and that damaged input gives an error and no object. Three small
 * classes share one module, which the fixture registers with its own type manager before a test
 * and unregisters after it. A test gets its bytes from Save or builds them by hand, then reads
 * them with a second archive, which finds classes by name through that manager. Objects read back
 * belong to the test, and a count of live nodes shows leaks.
 */
#include <kesto/varchive.hpp>
#include <kesto/vtype.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace
{
VModule g_TestModule = {1,       "ArchiveTests", "test",  "archive test classes",
                        nullptr, nullptr,        nullptr, nullptr};

// Holds one value of every archivable kind; a newer field is gated on the loading version.
class AllTypes : public VTypedObject
{
public:
    VType* GetTypeId() const override { return &classAllTypes; }
    static VTypedObject* Create() { return K_NEW AllTypes; }
    static VType classAllTypes;

    // The stream holds bare values without field names, so both branches must list the fields in
    // the same order. Saving writes newer whatever the version; it comes last, so a reader with
    // version 4 can stop before it without shifting another field of the object.
    void Serialize(VArchive& ar) override
    {
        if (ar.IsLoading())
        {
            ar >> b >> c >> sc >> uc >> s >> us >> i >> ui >> l >> ul >> f >> text >> nullText >> emptyText >>
                vs >> emptyVs >> v;
            if (ar.GetLoadingVersion() >= 5)
                ar >> newer;
        }
        else
        {
            ar << b << c << sc << uc << s << us << i << ui << l << ul << f << text << nullText << emptyText
               << vs << emptyVs << v << newer;
        }
    }
    ~AllTypes() override
    {
        KGLFree(text);
        KGLFree(nullText);
        KGLFree(emptyText);
    }

    bool b = false;
    char c = 0;
    signed char sc = 0;
    unsigned char uc = 0;
    short s = 0;
    unsigned short us = 0;
    int i = 0;
    unsigned int ui = 0;
    long l = 0;
    unsigned long ul = 0;
    float f = 0;
    char* text = nullptr;
    char* nullText = nullptr;
    char* emptyText = nullptr;
    VString vs, emptyVs;
    VVertex3f v;
    int newer = 0;
};
VType AllTypes::classAllTypes = {
    "AllTypes", &AllTypes::Create, sizeof(AllTypes), 0, &VTypedObject::classVTypedObject, &g_TestModule};

// A node of an object graph: owns its children, refers back to its parent.
class Node : public VTypedObject
{
public:
    VType* GetTypeId() const override { return &classNode; }
    static VTypedObject* Create() { return K_NEW Node; }
    static VType classNode;
    static int s_iLive;
    Node() { ++s_iLive; }
    // Deleting a node deletes its subtree, so a test frees a tree through its root alone. Deleting
    // parent as well would come back to a node already being destroyed.
    ~Node() override
    {
        --s_iLive;
        delete first;
        delete second;
    }

    // Writing the root leads on to its children through the pointers. A child's parent is the node
    // whose Serialize is still running, so the archive has to know an object by number before that
    // object's own fields are read.
    void Serialize(VArchive& ar) override
    {
        if (ar.IsLoading())
        {
            ar >> id;
            // Passing classNode makes the archive refuse an object of another class, and the
            // static_cast relies on that. A null reference and a failed read both come back as
            // null.
            parent = static_cast<Node*>(ar.ReadObject(&classNode));
            first = static_cast<Node*>(ar.ReadObject(&classNode));
            second = static_cast<Node*>(ar.ReadObject(&classNode));
        }
        else
        {
            ar << id << parent << first << second;
        }
    }

    int id = 0;
    Node* parent = nullptr; // not owned
    Node* first = nullptr;
    Node* second = nullptr;
};
VType Node::classNode = {"Node",       &Node::Create, sizeof(Node), 0, &VTypedObject::classVTypedObject,
                         &g_TestModule};
int Node::s_iLive = 0;

// Derives from the library root but not from Node.
class Other : public VTypedObject
{
public:
    VType* GetTypeId() const override { return &classOther; }
    static VTypedObject* Create() { return K_NEW Other; }
    static VType classOther;
};
VType Other::classOther = {"Other",      &Other::Create, sizeof(Other), 0, &VTypedObject::classVTypedObject,
                           &g_TestModule};

V_REGISTER_CLASS(AllTypes);
V_REGISTER_CLASS(Node);
V_REGISTER_CLASS(Other);

class ArchiveTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(types.RegisterModule(&g_TestModule)); }
    void TearDown() override
    {
        types.UnregisterModule(&g_TestModule);
        EXPECT_EQ(Node::s_iLive, 0);
    }

    // Runs write on a new archive and returns the bytes, header included. A failure inside is
    // recorded as a test failure, but the bytes are still returned.
    template <class Writer>
    std::vector<uint8_t> Save(Writer write)
    {
        VMemoryOutStream out;
        {
            // The inner scope ends the archive before the bytes are copied from the stream it
            // writes to.
            VArchive ar(&out, &types);
            write(ar);
            EXPECT_FALSE(ar.HasFailed());
        }
        return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetSize());
    }

    VTypeManager types;
};

// Returns a root with id 1 and two children, ids 2 and 3, that point back to it. The caller owns
// the root and through it the children.
Node* BuildTree()
{
    auto* root = static_cast<Node*>(Node::Create());
    root->id = 1;
    root->first = static_cast<Node*>(Node::Create());
    root->first->id = 2;
    root->first->parent = root;
    root->second = static_cast<Node*>(Node::Create());
    root->second->id = 3;
    root->second->parent = root;
    return root;
}
} // namespace

// The same bytes are loaded as version 4 and as version 11, one on either side of the limit of 5
// in Serialize. 250 does not fit a signed char, 65000 a signed short, nor 4000000000 a signed
// 32-bit int, so a lost signedness would change them. The long values stay within 32 bits, the
// width the archive stores.
TEST_F(ArchiveTest, EveryTypeRoundTripsWithTheVersionRule)
{
    AllTypes original;
    original.b = true;
    original.c = 'q';
    original.sc = -5;
    original.uc = 250;
    original.s = -12345;
    original.us = 65000;
    original.i = -2000000000;
    original.ui = 4000000000u;
    original.l = -123456;
    original.ul = 3000000000ul;
    original.f = 3.25f;
    original.text = static_cast<char*>(KestoAlloc_dbg(6, __FILE__, __LINE__));
    std::memcpy(original.text, "hello", 6);
    // A buffer with just a terminator: an empty string must load as a non-null pointer, unlike
    // nullText, which must load as null.
    original.emptyText = static_cast<char*>(KestoAlloc_dbg(1, __FILE__, __LINE__));
    original.emptyText[0] = '\0';
    original.vs = "VString text";
    original.v = {1.5f, -2.0f, 1e6f};
    original.newer = 77;
    std::vector<uint8_t> bytes = Save([&](VArchive& ar) { ar << &original; });

    for (int version : {4, 11})
    {
        VMemoryInStream in(bytes.data(), bytes.size(), false);
        VArchive ar(&in, &types);
        EXPECT_EQ(ar.GetLoadingVersion(), 1); // none set until the host sets it
        ar.SetLoadingVersion(version);
        auto* read = static_cast<AllTypes*>(ar.ReadObject(&AllTypes::classAllTypes));
        ASSERT_NE(read, nullptr) << "version " << version << " " << ar.GetError();
        EXPECT_EQ(read->b, true);
        EXPECT_EQ(read->c, 'q');
        EXPECT_EQ(read->sc, -5);
        EXPECT_EQ(read->uc, 250);
        EXPECT_EQ(read->s, -12345);
        EXPECT_EQ(read->us, 65000);
        EXPECT_EQ(read->i, -2000000000);
        EXPECT_EQ(read->ui, 4000000000u);
        EXPECT_EQ(read->l, -123456);
        EXPECT_EQ(read->ul, 3000000000ul);
        EXPECT_EQ(read->f, 3.25f);
        EXPECT_STREQ(read->text, "hello");
        EXPECT_EQ(read->nullText, nullptr);
        ASSERT_NE(read->emptyText, nullptr);
        EXPECT_STREQ(read->emptyText, "");
        EXPECT_STREQ(read->vs, "VString text");
        EXPECT_TRUE(read->emptyVs.IsEmpty());
        EXPECT_EQ(read->v, VVertex3f(1.5f, -2.0f, 1e6f));
        // A reader of an older version skips the newer field; every later item stays aligned.
        EXPECT_EQ(read->newer, version >= 5 ? 77 : 0);
        EXPECT_FALSE(ar.HasFailed());
        delete read;
    }
}

// Pins the exact bytes, so a change of format shows even when writer and reader change together.
// The int 0x01020304 becomes 4, 3, 2, 1, and 1.0f, whose bits are 0x3F800000, becomes 0, 0, 128,
// 63. A string's length leaves out the terminator, and length -1 marks a null string.
TEST_F(ArchiveTest, ByteLayoutIsLittleEndianWithLengthPrefixedStrings)
{
    std::vector<uint8_t> bytes = Save(
        [](VArchive& ar)
        {
            // The cast on nullptr picks the string overload; a bare nullptr would not say which
            // pointer type is meant.
            ar << int(0x01020304) << short(0x0506) << "ab" << static_cast<const char*>(nullptr) << true
               << 1.0f << long(-1);
        });
    const uint8_t expected[] = {'K', 'S', 'A', 'R', 1,   0,   0, 0, // header
                                4,   3,   2,   1,                   // int
                                6,   5,                             // short
                                2,   0,   0,   0,   'a', 'b',       // string
                                255, 255, 255, 255,                 // null string
                                1,                                  // bool
                                0,   0,   128, 63,                  // float 1.0
                                255, 255, 255, 255};                // long as 32 bits
    // Must stop the test on a mismatch, as memcmp would read past the end of a shorter vector.
    ASSERT_EQ(bytes.size(), sizeof(expected));
    EXPECT_EQ(std::memcmp(bytes.data(), expected, sizeof(expected)), 0);
}

TEST_F(ArchiveTest, ObjectGraphKeepsSharedAndBackReferences)
{
    Node* root = BuildTree();
    std::vector<uint8_t> bytes = Save(
        [&](VArchive& ar)
        {
            ar << root;
            ar << root->first; // already written: only its number
            ar << static_cast<VTypedObject*>(nullptr);
        });
    delete root;

    VMemoryInStream in(bytes.data(), bytes.size(), false);
    VArchive ar(&in, &types);
    auto* read = static_cast<Node*>(ar.ReadObject(&Node::classNode));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->id, 1);
    EXPECT_EQ(read->parent, nullptr);
    ASSERT_NE(read->first, nullptr);
    ASSERT_NE(read->second, nullptr);
    EXPECT_EQ(read->first->id, 2);
    EXPECT_EQ(read->second->id, 3);
    EXPECT_EQ(read->first->parent, read); // the back reference resolved to the object being read
    EXPECT_EQ(read->second->parent, read);
    EXPECT_EQ(ar.ReadObject(&Node::classNode), read->first); // same object, not a copy
    EXPECT_EQ(ar.ReadObject(nullptr), nullptr);
    EXPECT_FALSE(ar.HasFailed());
    delete read;
}

// ReadObject must check the class for a back reference too, not just for a new object. A null
// class argument accepts any class, which is how the first Other is read in both halves.
TEST_F(ArchiveTest, ABackReferenceToAnotherClassIsRefused)
{
    Other other;
    std::vector<uint8_t> bytes = Save(
        [&](VArchive& ar)
        {
            ar << &other;
            ar << &other; // only its number
        });
    {
        // Asked for as its own class, the reference gives the object read before.
        VMemoryInStream in(bytes.data(), bytes.size(), false);
        VArchive ar(&in, &types);
        VTypedObject* first = ar.ReadObject(nullptr);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(ar.ReadObject(&Other::classOther), first);
        EXPECT_FALSE(ar.HasFailed());
        delete first;
    }
    qtest::MessageCapture capture;
    VMemoryInStream in(bytes.data(), bytes.size(), false);
    VArchive ar(&in, &types);
    VTypedObject* first = ar.ReadObject(nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ar.ReadObject(&Node::classNode), nullptr) << "an Other is not handed out as a Node";
    EXPECT_TRUE(ar.HasFailed());
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "object reference of the wrong class")) << capture.Dump();
    delete first;
}

// Cuts the saved tree at every length from 0 to one byte short of whole. Whatever nodes exist when
// the data runs out must be destroyed by the archive, since the caller gets null and has nothing
// to delete.
TEST_F(ArchiveTest, EveryTruncationFailsCleanly)
{
    Node* root = BuildTree();
    std::vector<uint8_t> bytes = Save([&](VArchive& ar) { ar << root; });
    delete root;
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        // Installed before the archive is built, so a warning from opening a cut header is counted
        // as well.
        qtest::MessageCapture capture;
        VMemoryInStream in(bytes.data(), cut, false);
        VArchive ar(&in, &types);
        VTypedObject* read = ar.ReadObject(&Node::classNode);
        EXPECT_EQ(read, nullptr) << "cut at " << cut;
        EXPECT_TRUE(ar.HasFailed()) << "cut at " << cut;
        EXPECT_EQ(capture.Count(qtest::kWarning), 1) << capture.Dump();
        EXPECT_EQ(Node::s_iLive, 0) << "a half-built object survived the cut at " << cut;
        int after = 123;
        ar >> after;
        EXPECT_EQ(after, 0); // reads give zeros once failed
    }
}

namespace
{
// Builds archive bytes by hand after a valid header.
std::vector<uint8_t> Raw(std::initializer_list<uint8_t> items)
{
    // Sized once and copied into: GCC 12 reports a false out-of-bounds copy for an insert that
    // grows the vector.
    static constexpr uint8_t kHeader[] = {'K', 'S', 'A', 'R', 1, 0, 0, 0};
    std::vector<uint8_t> bytes(sizeof(kHeader) + items.size());
    std::copy(std::begin(kHeader), std::end(kHeader), bytes.begin());
    std::copy(items.begin(), items.end(), bytes.begin() + sizeof(kHeader));
    return bytes;
}
} // namespace

TEST_F(ArchiveTest, BadInputIsReportedAndGivesNoObject)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const VType* expected;
        const char* message;
    };
    // An object starts with a 32-bit number. 255, 255, 255, 255 announces a new object and is
    // followed by the length and text of its class name; the 3 refers to an object that was not
    // read before. The length 0xFE, 255, 255, 255 is -2, which is neither a size nor the -1 of a
    // null string. The first two rows spell out their header because the header is what is wrong.
    const Case cases[] = {
        {"bad magic", {'X', 'S', 'A', 'R', 1, 0, 0, 0, 0, 0, 0, 0}, nullptr, "bad magic"},
        {"wrong format version", {'K', 'S', 'A', 'R', 2, 0, 0, 0, 0, 0, 0, 0}, nullptr, "format version 2"},
        {"unknown class", Raw({255, 255, 255, 255, 4, 0, 0, 0, 'N', 'o', 'p', 'e'}), nullptr,
         "unknown class 'Nope'"},
        {"wrong class", Raw({255, 255, 255, 255, 5, 0, 0, 0, 'O', 't', 'h', 'e', 'r'}), &Node::classNode,
         "is not a 'Node'"},
        {"reference never written", Raw({3, 0, 0, 0}), nullptr, "bad object reference"},
        {"string longer than the stream", Raw({255, 255, 255, 255, 100, 0, 0, 0, 'N'}), nullptr, "truncated"},
        {"negative string length", Raw({255, 255, 255, 255, 0xFE, 255, 255, 255}), nullptr,
         "bad string length"},
        {"abstract root class",
         Raw({255, 255, 255, 255, 12, 0, 0, 0, 'V', 'T', 'y', 'p', 'e', 'd', 'O', 'b', 'j', 'e', 'c', 't'}),
         nullptr, "cannot be created"},
    };
    for (const Case& c : cases)
    {
        qtest::MessageCapture capture;
        VMemoryInStream in(c.bytes.data(), c.bytes.size(), false);
        VArchive ar(&in, &types);
        EXPECT_EQ(ar.ReadObject(c.expected), nullptr) << c.name;
        EXPECT_TRUE(ar.HasFailed()) << c.name;
        EXPECT_TRUE(capture.Contains(qtest::kWarning, c.message)) << c.name << "\n" << capture.Dump();
    }
}

TEST_F(ArchiveTest, ClassesOfAnUnregisteredModuleAreUnknown)
{
    Other other;
    std::vector<uint8_t> bytes = Save([&](VArchive& ar) { ar << &other; });
    types.UnregisterModule(&g_TestModule);
    {
        qtest::MessageCapture capture;
        VMemoryInStream in(bytes.data(), bytes.size(), false);
        VArchive ar(&in, &types);
        EXPECT_EQ(ar.ReadObject(nullptr), nullptr);
        EXPECT_TRUE(capture.Contains(qtest::kWarning, "unknown class 'Other'"));
    }
    // TearDown unregisters the module again, so it has to be registered when the test ends.
    ASSERT_TRUE(types.RegisterModule(&g_TestModule));
}

// The return value is the full stored length, 10, although just 4 characters fit beside the
// terminator, so a caller can tell that the string was cut. The other 6 bytes must still be
// consumed, or next would be read from digits.
TEST_F(ArchiveTest, StringIntoABoundedBufferIsCutButConsumed)
{
    std::vector<uint8_t> bytes = Save([](VArchive& ar) { ar << "0123456789" << int(42); });
    VMemoryInStream in(bytes.data(), bytes.size(), false);
    VArchive ar(&in, &types);
    char buffer[5];
    EXPECT_EQ(ar.ReadStringBinary(buffer, sizeof(buffer)), 10);
    EXPECT_STREQ(buffer, "0123");
    int next = 0;
    ar >> next;
    EXPECT_EQ(next, 42);
}

// The header takes 8 bytes and the ints 4 each, 20 in all, so a limit of 10 cannot hold them. Save
// is not used because it expects the archive to succeed.
TEST_F(ArchiveTest, ShortWriteFailsTheArchive)
{
    qtest::MessageCapture capture;
    VMemoryOutStream out;
    out.SetWriteLimit(10);
    VArchive ar(&out, &types);
    ar << int(1) << int(2) << int(3);
    EXPECT_TRUE(ar.HasFailed());
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "write failed"));
}
