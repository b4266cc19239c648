// File-name helpers and the data-name check.
#include "messagecapture.hpp"
#include "tempdir.hpp"

#include <kesto/vfilehelper.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

namespace
{

// Returns an empty string when getcwd fails, since building a std::string from a null pointer is
// undefined.
std::string WorkingDir()
{
    char cwd[4096];
    return getcwd(cwd, sizeof(cwd)) ? cwd : "";
}

TEST(FileHelper, CombineDirAndFile)
{
    struct Case
    {
        const char* dir;
        const char* file;
        const char* expected;
    };
    // The directory's own trailing separator is reused, and a backslash is added only where none
    // is there. An absolute file name drops the directory. An empty file name still leaves the
    // separator, as in "data\\".
    const Case cases[] = {
        {"data", "a.txt", "data\\a.txt"},   {"data\\", "a.txt", "data\\a.txt"},
        {"data/", "a.txt", "data/a.txt"},   {"", "a.txt", "a.txt"},
        {nullptr, "a.txt", "a.txt"},        {"data", "/abs/a.txt", "/abs/a.txt"},
        {"data", "C:\\a.txt", "C:\\a.txt"}, {"data", "", "data\\"},
    };
    for (const Case& c : cases)
    {
        char out[KESTO_MAX_PATH];
        EXPECT_TRUE(VFileHelper::CombineDirAndFile(out, c.dir, c.file)) << c.file;
        EXPECT_STREQ(out, c.expected) << (c.dir ? c.dir : "(null)") << " + " << c.file;
    }
}

TEST(FileHelper, JoinedNamesNeverOverflow)
{
    // 259 characters fit; one more does not, and the output is then empty rather than cut.
    std::string dir(200, 'd');
    char out[KESTO_MAX_PATH];
    // 200 + 1 separator + 58 = 259, which with the terminating zero fills the 260 bytes exactly.
    // The 59 further down make it 260 and leave no room for the zero.
    std::string fits(58, 'f');
    ASSERT_TRUE(VFileHelper::CombineDirAndFile(out, dir.c_str(), fits.c_str()));
    EXPECT_EQ(std::string(out).size(), 259u);
    std::string tooLong(59, 'f');
    EXPECT_FALSE(VFileHelper::CombineDirAndFile(out, dir.c_str(), tooLong.c_str()));
    EXPECT_STREQ(out, "");

    // A name of exactly 260 characters copied as it is (no directory, or an absolute one) is refused
    // whole too, and a buffer of exactly KESTO_MAX_PATH bytes is never written past its end.
    const std::string name260(KESTO_MAX_PATH, 'n');
    const std::string absolute260 = "/" + std::string(KESTO_MAX_PATH - 1, 'a');
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        bool (*call)(char* out, const std::string& name);
        // A reference, so the strings must outlive the table; name260 and absolute260 are declared
        // before it in the same scope.
        const std::string& name;
    };
    const Case exact[] = {
        {"no directory",
         [](char* o, const std::string& n) { return VFileHelper::CombineDirAndFile(o, nullptr, n.c_str()); },
         name260},
        {"absolute file",
         [](char* o, const std::string& n) { return VFileHelper::CombineDirAndFile(o, "data", n.c_str()); },
         absolute260},
        {"absolute directory",
         [](char* o, const std::string& n) { return VFileHelper::MakeAbsoluteDir(o, n.c_str()); },
         absolute260},
    };
    for (const Case& c : exact)
    {
        // The block has exactly KESTO_MAX_PATH bytes, so a terminator written at index 260 would
        // land outside it, where a memory checker can see it.
        std::unique_ptr<char[]> exactBuffer(new char[KESTO_MAX_PATH]);
        EXPECT_FALSE(c.call(exactBuffer.get(), c.name)) << c.what;
        EXPECT_STREQ(exactBuffer.get(), "") << c.what;
        // One character less fits.
        const std::string shorter = c.name.substr(0, c.name.size() - 1);
        // Dropping the last character keeps the leading "/", so the absolute cases still take the
        // same path at 259 characters.
        EXPECT_TRUE(c.call(exactBuffer.get(), shorter)) << c.what;
        EXPECT_EQ(exactBuffer.get(), shorter) << c.what;
    }

    std::string longName(300, 'n');
    // The name is too long even before the extension is added, and again the output is emptied
    // instead of keeping a cut name.
    EXPECT_FALSE(VFileHelper::AddExtension(out, longName.c_str(), "lit"));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(VFileHelper::MakeAbsoluteDir(out, longName.c_str()));
    EXPECT_STREQ(out, "");
}

TEST(FileHelper, MakeAbsoluteDir)
{
    const std::string cwd = WorkingDir();
    char out[KESTO_MAX_PATH];
    // "." and null both give the bare working directory, with no "\\." at the end.
    ASSERT_TRUE(VFileHelper::MakeAbsoluteDir(out, "."));
    EXPECT_EQ(out, cwd);
    ASSERT_TRUE(VFileHelper::MakeAbsoluteDir(out, nullptr));
    EXPECT_EQ(out, cwd);
    ASSERT_TRUE(VFileHelper::MakeAbsoluteDir(out, "data"));
    EXPECT_EQ(out, cwd + "\\data");
    ASSERT_TRUE(VFileHelper::MakeAbsoluteDir(out, "/opt/game"));
    EXPECT_STREQ(out, "/opt/game");
}

TEST(FileHelper, NameParts)
{
    // A leading separator of either kind or a drive letter makes a path absolute on every
    // platform. Empty and null count as relative.
    EXPECT_TRUE(VFileHelper::IsAbsolutePath("/a"));
    EXPECT_TRUE(VFileHelper::IsAbsolutePath("\\a"));
    EXPECT_TRUE(VFileHelper::IsAbsolutePath("c:\\a"));
    EXPECT_FALSE(VFileHelper::IsAbsolutePath("a\\b"));
    EXPECT_FALSE(VFileHelper::IsAbsolutePath(""));
    EXPECT_FALSE(VFileHelper::IsAbsolutePath(nullptr));

    EXPECT_STREQ(VFileHelper::GetFilename("a\\b/c.txt"), "c.txt");
    EXPECT_STREQ(VFileHelper::GetFilename("c.txt"), "c.txt");

    char out[KESTO_MAX_PATH];
    // The input comes first and the output second, the reverse of the other helpers here. The
    // split is at the last separator of either kind, and that separator is dropped.
    VFileHelper::GetFileDir("maps\\level/one.hft", out);
    EXPECT_STREQ(out, "maps\\level");
    VFileHelper::GetFileDir("one.hft", out);
    EXPECT_STREQ(out, "");

    struct Case
    {
        const char* name;
        const char* ext;
        const char* expected;
    };
    // An extension is added only if the file name has none, so "world.hft" stays as it is. The dot
    // in "dir.v2" belongs to a folder and doesn't count, a leading dot in ".klg" isn't doubled,
    // and an empty extension adds no dot.
    const Case extensions[] = {
        {"world", "lit", "world.lit"},
        {"world", ".klg", "world.klg"},
        {"world.hft", "lit", "world.hft"},
        {"dir.v2\\world", "k3d", "dir.v2\\world.k3d"},
        {"a/b", "", "a/b"},
    };
    for (const Case& c : extensions)
    {
        ASSERT_TRUE(VFileHelper::AddExtension(out, c.name, c.ext));
        EXPECT_STREQ(out, c.expected) << c.name;
    }

    // This has to be an array, because the helper rewrites the characters in place and a string
    // literal must not be modified.
    char slashes[] = "a/b\\c/d";
    VFileHelper::FrontToBackSlash(slashes);
    EXPECT_STREQ(slashes, "a\\b\\c\\d");
}

TEST(FileHelper, ToNativePathResolvesCase)
{
    qtest::TempDir dir;
    ASSERT_TRUE(dir.Write("Plugins/MyPlugin.SO", "x"));
    char out[KESTO_MAX_PATH];
    // The name differs from the file on disk in both case and separator, and the result must take
    // its spelling from the disk.
    std::string written = dir.Path() + "\\plugins\\myplugin.so";
    ASSERT_TRUE(VFileHelper::ToNativePath(out, written.c_str()));
    EXPECT_EQ(out, dir / "Plugins/MyPlugin.SO");
    EXPECT_TRUE(VFileHelper::Exists(written.c_str()));
    EXPECT_FALSE(VFileHelper::Exists((dir.Path() + "/plugins").c_str())); // a folder is not a file
    // A missing component ends the resolution; the rest stays as written.
    ASSERT_TRUE(VFileHelper::ToNativePath(out, (dir.Path() + "\\PLUGINS\\missing\\X").c_str()));
    // "PLUGINS" is found and becomes "Plugins"; "missing" is not, so "X" keeps its case while the
    // separators still turn native.
    EXPECT_EQ(out, dir / "Plugins/missing/X");
}

TEST(FileHelper, DataNamesCannotLeaveTheDirectory)
{
    struct Case
    {
        const char* name;
        bool accepted;
        bool warned;
    };
    // What counts is whether the name ever climbs above its start. "a/../b.txt" goes down one and
    // back up, while "a/../../b" ends one level above. The empty name and "a/.." leave no file
    // name at all, and are refused without a warning.
    const Case cases[] = {
        {"a\\b.txt", true, false}, {"a/../b.txt", true, false}, {"./a//b", true, false},
        {"..\\a", false, true},    {"a/../../b", false, true},  {"/etc/passwd", false, true},
        {"\\a", false, true},      {"C:\\a", false, true},      {"", false, false},
        {"a/..", false, false},
    };
    for (const Case& c : cases)
    {
        qtest::MessageCapture capture;
        EXPECT_EQ(VFileHelper::CheckDataFileName(c.name), c.accepted) << c.name;
        // The message must quote the name as it was passed in, before any separators or dots are
        // changed.
        EXPECT_EQ(capture.Contains(qtest::kWarning, "refused file name '" + std::string(c.name) +
                                                        "' (absolute or outside the data directory)"),
                  c.warned)
            << c.name << "\n"
            << capture.Dump();
    }
}

} // namespace
