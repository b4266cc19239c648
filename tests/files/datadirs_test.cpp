// Quelta::File: the ten data-directory slots, precached files and the name rules.
#include "messagecapture.hpp"
#include "streamtext.hpp"
#include "tempdir.hpp"
#include "zipbuilder.hpp"

#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreresourcesystem.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vmemorystreammanager.hpp>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace
{

using qtest::ReadAll;

// ReadAll turns the stream into text, and a failed Open shows up as "<null>", so a test can
// compare found and missing files in the same way.
std::string Read(const char* name, const char* directory = nullptr)
{
    return ReadAll(Quelta::File.Open(name, directory));
}

// A fresh manager with empty slots and no precached files for every test.
class DataDirectories : public testing::Test
{
protected:
    void SetUp() override
    {
        // Quelta::File and g_MemoryStreamManager are globals, so slots and cached files would leak
        // from one test into the next. Dropping the manager empties the slots; the next call that
        // needs a manager makes a new one.
        Quelta::File.SetManager(nullptr);
        g_MemoryStreamManager.PurgeUnusedResources();
        ASSERT_TRUE(m_dir.Write("folderA/shared.txt", "from folder A"));
        ASSERT_TRUE(m_dir.Write("folderA/only-a.txt", "only A"));
        ASSERT_TRUE(m_dir.Write("folderB/shared.txt", "from folder B"));
        // The entry names differ in case and separator from the names the tests ask for, so a hit
        // also shows that the archive lookup ignores both.
        ASSERT_TRUE(qtest::BuildZip(m_dir / "pack.zip", {{"Shared.TXT", "from the archive"},
                                                         {"Sub\\Deep.txt", "deep in the archive"}}));
    }
    void TearDown() override
    {
        // The same reset runs after the test, so that tests outside this fixture don't inherit its
        // slots or cached files. TearDown runs before m_dir is destroyed, so no slot still points
        // into the directory by then.
        Quelta::File.SetManager(nullptr);
        g_MemoryStreamManager.PurgeUnusedResources();
    }

    qtest::TempDir m_dir;
};

TEST_F(DataDirectories, SlotOrderDecidesWhichFileIsFound)
{
    IVFileStreamManager* manager = Quelta::File.GetManager();
    ASSERT_TRUE(manager->SetDataDirectory(0, (m_dir / "folderA").c_str()));
    // Slot 1 is left empty on purpose: a gap must neither stop the search nor move the later slots
    // down.
    ASSERT_TRUE(manager->SetDataDirectory(2, (m_dir / "folderB").c_str()));
    EXPECT_EQ(Read("shared.txt"), "from folder A");
    EXPECT_EQ(Quelta::File.GetDataDirectory(1), nullptr);

    // Folder over archive, then the reverse.
    ASSERT_TRUE(manager->SetDataDirectory(1, (m_dir / "pack.zip").c_str()));
    EXPECT_EQ(Read("SHARED.txt"), "from folder A");
    ASSERT_TRUE(manager->SetDataDirectory(0, nullptr));
    // With slot 0 cleared, the archive in slot 1 comes before folder B in slot 2.
    EXPECT_EQ(Read("shared.txt"), "from the archive");
    EXPECT_EQ(Read("sub/deep.TXT"), "deep in the archive");
    // This file exists in folder A alone, so it can't be found once slot 0 is empty.
    EXPECT_EQ(Read("only-a.txt"), "<null>");
}

TEST_F(DataDirectories, AddingFillsTheFirstFreeSlot)
{
    ASSERT_TRUE(Quelta::File.AddDataDirectory((m_dir / "folderA").c_str()));
    ASSERT_TRUE(Quelta::File.AddDataDirectory((m_dir / "pack.zip").c_str()));
    ASSERT_TRUE(Quelta::File.AddDataDirectory((m_dir / "folderB").c_str()));
    EXPECT_STREQ(QelFile_cl::GetDataDirectory(0), (m_dir / "folderA").c_str());
    EXPECT_STREQ(QelFile_cl::GetDataDirectory(2), (m_dir / "folderB").c_str());

    // Removing slot 0 (the name differs in case) frees it for the next directory.
    std::string upper = m_dir / "FOLDERA";
    ASSERT_TRUE(Quelta::File.RemoveDataDirectory(upper.c_str()));
    EXPECT_EQ(QelFile_cl::GetDataDirectory(0), nullptr);
    // The archive keeps slot 1 and folder B keeps slot 2, so removal doesn't shift the others, and
    // the archive is now the first to hold the name.
    EXPECT_EQ(Read("shared.txt"), "from the archive");
    ASSERT_TRUE(Quelta::File.AddDataDirectory((m_dir / "folderB").c_str()));
    EXPECT_STREQ(QelFile_cl::GetDataDirectory(0), (m_dir / "folderB").c_str());
    // Folder B now fills slots 0 and 2, and its copy in slot 0 hides the archive in slot 1.
    EXPECT_EQ(Read("shared.txt"), "from folder B");

    EXPECT_TRUE(Quelta::File.RemoveAllDataDirectories());
    for (int i = 0; i < QelFile_cl::GetMaxDataDirectoryCount(); ++i)
        EXPECT_EQ(QelFile_cl::GetDataDirectory(i), nullptr);
}

TEST_F(DataDirectories, RelativeDirectoriesBecomeAbsolute)
{
    char cwd[KESTO_MAX_PATH];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // Cuts the working directory and one separator off the front. With "/w" and "/w/t1" the cut is
    // 3 characters and leaves "t1/folderA". This holds only while the temporary directory lies
    // below the working directory.
    std::string relative = m_dir.Path().substr(std::string(cwd).size() + 1) + "/folderA";
    ASSERT_TRUE(Quelta::File.AddDataDirectory(relative.c_str()));
    // The join uses a backslash, but the separators already inside either part stay as they were.
    EXPECT_EQ(std::string(QelFile_cl::GetDataDirectory(0)), std::string(cwd) + "\\" + relative);
    EXPECT_EQ(Read("only-a.txt"), "only A");

    char out[KESTO_MAX_PATH];
    Quelta::File.GetAbsoluteDirectory(out, ".");
    // "." and the empty string both mean the working directory itself, with nothing appended.
    EXPECT_STREQ(out, cwd);
    Quelta::File.GetAbsoluteDirectory(out, "");
    EXPECT_STREQ(out, cwd);
    Quelta::File.GetAbsoluteDirectory(out, "data");
    EXPECT_EQ(std::string(out), std::string(cwd) + "\\data");
    Quelta::File.GetAbsoluteDirectory(out, "/abs/dir");
    EXPECT_STREQ(out, "/abs/dir");
}

TEST_F(DataDirectories, TheEleventhDirectoryFails)
{
    // Adding the same folder again takes another slot instead of being refused, so one folder is
    // enough to fill all ten.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(Quelta::File.AddDataDirectory((m_dir / "folderA").c_str())) << i;
    // The capture starts after the ten successful adds, so the single assert counted below comes
    // from the eleventh.
    qtest::MessageCapture capture;
    EXPECT_FALSE(Quelta::File.AddDataDirectory((m_dir / "folderB").c_str()));
    EXPECT_EQ(capture.Count(qtest::kAssert), 1);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "false"));

    capture.Clear();
    EXPECT_FALSE(Quelta::File.RemoveDataDirectory((m_dir / "folderB").c_str()));
    // Removal insists on an absolute path and asserts on a relative one, whereas AddDataDirectory
    // makes a relative path absolute. The call before it passes an absolute path that no slot
    // holds, and simply fails.
    EXPECT_FALSE(Quelta::File.RemoveDataDirectory("relative\\dir"));
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "VFileHelper::IsAbsolutePath(pszAbsPath)"))
        << capture.Dump();
}

TEST_F(DataDirectories, ExtensionChoosesArchiveOrFolder)
{
    // A folder named like an archive is opened as an archive, and fails; an archive under another
    // extension is opened as a folder, and fails. So the kind shows in the result.
    struct Case
    {
        const char* name;
        bool archive;
    };
    const Case cases[] = {{"a.zip", true}, {"b.ZIP", true},     {"c.K", true},     {"d.Kpk", true},
                          {"e.k", true},   {"textures", false}, {"f.zipx", false}, {"g.kp", false}};
    for (const Case& c : cases)
    {
        // The prefix goes in front so that the ending under test stays last: "c.K" gives a real
        // archive "zip-c.K" and a real folder "dir-c.K".
        ASSERT_TRUE(qtest::BuildZip(m_dir / (std::string("zip-") + c.name), {{"x.txt", "archive"}}));
        ASSERT_TRUE(m_dir.Write(std::string("dir-") + c.name + "/x.txt", "folder"));
    }
    IVFileStreamManager* manager = Quelta::File.GetManager();
    for (const Case& c : cases)
    {
        qtest::MessageCapture capture;
        std::string zip = m_dir / (std::string("zip-") + c.name);
        std::string folder = m_dir / (std::string("dir-") + c.name);
        // Exactly one of the two calls succeeds. For "f.zipx" the archive is refused as a folder
        // in slot 0 and the folder is accepted in slot 1, so the read below gives "folder".
        EXPECT_EQ(manager->SetDataDirectory(0, zip.c_str()), c.archive) << c.name;
        EXPECT_EQ(manager->SetDataDirectory(1, folder.c_str()), !c.archive) << c.name;
        EXPECT_EQ(Read("x.txt"), c.archive ? "archive" : "folder") << c.name;
        // Both slots are emptied because each case holds an "x.txt"; one left behind could answer
        // for the next case.
        manager->SetDataDirectory(0, nullptr);
        manager->SetDataDirectory(1, nullptr);
    }
}

TEST_F(DataDirectories, AFolderOrArchiveThatCannotBeOpenedIsReportedAndLeavesTheSlotFree)
{
    // The first four bytes are the signature of a zip entry header, so the file looks like an
    // archive at its start but has no directory at its end.
    ASSERT_TRUE(m_dir.Write("broken.zip", "PK\x03\x04 but nothing else"));
    qtest::MessageCapture capture;
    EXPECT_FALSE(Quelta::File.AddDataDirectory((m_dir / "broken.zip").c_str()));
    EXPECT_FALSE(Quelta::File.AddDataDirectory((m_dir / "no-such-folder").c_str()));
    EXPECT_EQ(capture.Count(qtest::kWarning), 2) << capture.Dump();
    EXPECT_EQ(QelFile_cl::GetDataDirectory(0), nullptr);
    // The two failed adds used up no slot, so this folder lands in slot 0.
    ASSERT_TRUE(Quelta::File.AddDataDirectory((m_dir / "folderA").c_str()));
    EXPECT_STREQ(QelFile_cl::GetDataDirectory(0), (m_dir / "folderA").c_str());

    // A failing replacement keeps what the slot held.
    EXPECT_FALSE(Quelta::File.GetManager()->SetDataDirectory(0, (m_dir / "broken.zip").c_str()));
    EXPECT_STREQ(QelFile_cl::GetDataDirectory(0), (m_dir / "folderA").c_str());
    // Valid slots run from 0 to 9. Slot 10 is refused on writing and reads back as null.
    EXPECT_FALSE(Quelta::File.GetManager()->SetDataDirectory(10, (m_dir / "folderB").c_str()));
    EXPECT_EQ(QelFile_cl::GetDataDirectory(10), nullptr);
}

TEST_F(DataDirectories, PrecachedFilesComeFirst)
{
    ASSERT_TRUE(Quelta::File.AddDataDirectory((m_dir / "folderA").c_str()));
    ASSERT_EQ(Quelta::File.PrecacheFile("shared.txt"), 1);
    EXPECT_EQ(Quelta::File.PrecacheFile("missing.txt"), 0);
    // The failed precache of "missing.txt" left no entry behind, so only "shared.txt" counts.
    EXPECT_EQ(g_MemoryStreamManager.GetUsedResourceCount(), 1);
    ASSERT_TRUE(Quelta::File.RemoveAllDataDirectories());
    // No directory holds it any more, but memory does, under either separator and any case.
    EXPECT_EQ(Read("SHARED.TXT"), "from folder A");
    EXPECT_EQ(Read("shared.txt", "."), "from folder A") << "'.\\shared.txt' names the same file";

    // Precached beats the directories too; an open stream keeps the cached file from a purge.
    ASSERT_TRUE(Quelta::File.AddDataDirectory((m_dir / "folderB").c_str()));
    EXPECT_EQ(Read("shared.txt"), "from folder A");
    // This stream stays open across the next call, which is what makes the first purge return 0.
    IVFileInStream* open = Quelta::File.Open("shared.txt");
    EXPECT_EQ(g_MemoryStreamManager.PurgeUnusedResources(), 0);
    EXPECT_EQ(ReadAll(open), "from folder A");
    // ReadAll has finished with the stream, so nothing uses the cached file any more and the purge
    // can drop it. The read after that falls through to folder B.
    EXPECT_EQ(g_MemoryStreamManager.PurgeUnusedResources(), 1);
    EXPECT_EQ(Read("shared.txt"), "from folder B");
}

TEST_F(DataDirectories, NamesCannotLeaveTheDataDirectories)
{
    // The file lies directly in the temporary directory, one level above both slots, so
    // "..\\secret.txt" would reach a real file if the name were let through.
    ASSERT_TRUE(m_dir.Write("secret.txt", "secret"));
    ASSERT_TRUE(Quelta::File.AddDataDirectory((m_dir / "folderA").c_str()));
    ASSERT_TRUE(Quelta::File.AddDataDirectory((m_dir / "folderB").c_str()));
    qtest::MessageCapture capture;
    EXPECT_EQ(Quelta::File.Open("..\\secret.txt"), nullptr);
    EXPECT_EQ(Quelta::File.Open("secret.txt", ".."), nullptr);
    EXPECT_EQ(Quelta::File.Create("../folderB/../../escape.txt"), nullptr);
    EXPECT_EQ(Quelta::File.Create((m_dir / "escape.txt").c_str()), nullptr);
    EXPECT_EQ(Quelta::File.Exists("/etc/passwd"), 0);
    // One warning per refused name, not one per slot.
    EXPECT_EQ(capture.Count(qtest::kWarning), 5) << capture.Dump();
    // Nothing may have been written beside the slot folders either; an absent file reads as empty
    // text here.
    EXPECT_EQ(qtest::ReadNativeFile(m_dir / "escape.txt"), "");
    // A ".." that stays inside is fine.
    EXPECT_EQ(Read("sub/../only-a.txt"), "only A");
}

TEST_F(DataDirectories, CreateGoesToTheFirstSlotThatCanWrite)
{
    // An archive can't be written to, so Create has to pass over slot 0 and go on to folder B in
    // slot 1.
    ASSERT_TRUE(Quelta::File.AddDataDirectory((m_dir / "pack.zip").c_str()));
    ASSERT_TRUE(Quelta::File.AddDataDirectory((m_dir / "folderB").c_str()));
    // The folder "shots" doesn't exist yet; Create makes it below the slot's folder.
    IVFileOutStream* out = Quelta::File.Create("grab0001.bmp", "shots");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Write("BM", 2), 2u);
    // The stream is closed before the file is read back natively, so that its bytes are on disk by
    // then.
    out->Close();
    EXPECT_EQ(qtest::ReadNativeFile(m_dir / "folderB/shots/grab0001.bmp"), "BM");
    EXPECT_NE(Quelta::File.Exists("SHOTS\\GRAB0001.BMP"), 0);
}

TEST_F(DataDirectories, OverlongJoinedNamesAreRefusedNotCut)
{
    ASSERT_TRUE(Quelta::File.AddDataDirectory((m_dir / "folderA").c_str()));
    // 250 characters, a separator and the 10 of "only-a.txt" make 261, over the 259 that fit
    // beside the terminating zero.
    std::string directory(250, 'd');
    qtest::MessageCapture capture;
    EXPECT_EQ(Quelta::File.Open("only-a.txt", directory.c_str()), nullptr);
    EXPECT_EQ(Quelta::File.Create("only-a.txt", directory.c_str()), nullptr);
    EXPECT_EQ(capture.Count(qtest::kWarning), 2);
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "file name too long"));

    // A name of exactly 260 characters without a directory is refused whole as well.
    capture.Clear();
    EXPECT_EQ(Quelta::File.Open(std::string(KESTO_MAX_PATH, 'n').c_str()), nullptr);
    EXPECT_EQ(capture.Count(qtest::kWarning), 1) << capture.Dump();
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "file name too long"));
}

TEST_F(DataDirectories, AManagerThatCannotBeAllocatedIsFatal)
{
    qtest::MessageCapture capture;
    // SetUp dropped the manager, so this Open has to allocate one, and that is the allocation made
    // to fail. An earlier call that needs the manager would use up the failure.
    KestoFailNextAllocations(1);
    EXPECT_EQ(Quelta::File.Open("anything.txt"), nullptr);
    // Switches the failure off again, so that nothing later in the process can run into it.
    KestoFailNextAllocations(0);
    EXPECT_TRUE(capture.Contains(qtest::kFatal, "malloc failed (variable: m_spManager)")) << capture.Dump();
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "0 && (pMan)"));
    // The next call gets a manager.
    EXPECT_NE(Quelta::File.GetManager(), nullptr);
}

} // namespace
