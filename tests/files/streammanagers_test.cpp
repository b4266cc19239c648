// The folder and archive stream managers on their own.
#include "messagecapture.hpp"
#include "streamtext.hpp"
#include "tempdir.hpp"
#include "zipbuilder.hpp"

#include <engine/qelapismartptr.hpp>

#include <kesto/vfilestreammanager.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

using qtest::ReadAll;

// A name that can't be opened reaches ReadAll as a null stream.
std::string ReadFrom(IVFileStreamManager& manager, const char* name)
{
    return ReadAll(manager.Open(name));
}

class FolderManager : public testing::Test
{
protected:
    void SetUp() override
    {
        // These names need a case-sensitive file system; elsewhere "Textures" and "textures", or
        // the two "same.txt" files, would fall together and overwrite each other.
        ASSERT_TRUE(m_dir.Write("Textures/Wall.TGA", "wall"));
        ASSERT_TRUE(m_dir.Write("textures/floor.tga", "floor-lower"));
        ASSERT_TRUE(m_dir.Write("Maps/Level1/World.hft", "world"));
        ASSERT_TRUE(m_dir.Write("same.txt", "exact"));
        ASSERT_TRUE(m_dir.Write("SAME.TXT", "upper"));
        m_spManager = new VDiskFileStreamManager;
        ASSERT_TRUE(m_spManager->SetDataDirectory(0, m_dir.Path().c_str()));
    }

    qtest::TempDir m_dir;
    // Declared after m_dir and so destroyed before it: the fixture lets go of the manager while
    // the directory object still exists.
    RefCountedPtr<IVFileStreamManager> m_spManager;
};

TEST_F(FolderManager, LooksUpWithEitherSeparatorAndAnyCase)
{
    EXPECT_EQ(ReadFrom(*m_spManager, "Textures/Wall.TGA"), "wall");
    EXPECT_EQ(ReadFrom(*m_spManager, "textures\\wall.tga"), "wall");
    EXPECT_EQ(ReadFrom(*m_spManager, "MAPS\\level1\\world.HFT"), "world");
    // "." and the empty part between two slashes are skipped.
    EXPECT_EQ(ReadFrom(*m_spManager, "maps/./level1//World.hft"), "world");
    // Two folders differ only in case ("Textures", "textures"): both are searched, the exact spelling
    // first; two files differing only in case: the exact spelling wins.
    EXPECT_EQ(ReadFrom(*m_spManager, "textures/floor.tga"), "floor-lower");
    EXPECT_EQ(ReadFrom(*m_spManager, "same.txt"), "exact");
    EXPECT_EQ(ReadFrom(*m_spManager, "SAME.TXT"), "upper");
    EXPECT_EQ(m_spManager->Open("missing.txt"), nullptr);
    EXPECT_EQ(m_spManager->Exists("Textures"), 0) << "a folder is not a file";
    // Existence follows the same caseless lookup as Open, so this finds "Textures/Wall.TGA".
    EXPECT_EQ(m_spManager->Exists("TEXTURES\\WALL.tga"), 1);
}

TEST_F(FolderManager, SeesFilesAddedAfterAListingWasCached)
{
    // The failed lookup makes the manager look through the folders first, so the file written next
    // is newer than anything it has remembered.
    EXPECT_EQ(m_spManager->Open("textures/new.tga"), nullptr);
    ASSERT_TRUE(m_dir.Write("Textures/New.tga", "new"));
    // A miss in a remembered listing must not be final, or files added while the program runs
    // would stay invisible.
    EXPECT_EQ(ReadFrom(*m_spManager, "textures/NEW.TGA"), "new");
}

TEST_F(FolderManager, NamesResolvedBeforeFollowRenamedFilesAndFolders)
{
    // Folders resolved once are remembered; a file renamed to another case, or its folder, is still
    // found under any case.
    EXPECT_EQ(ReadFrom(*m_spManager, "maps/level1/world.hft"), "world");
    // The first read has resolved this path, so what the manager remembers is out of date after
    // the rename. The check for 0 makes sure the rename really took place.
    ASSERT_EQ(std::rename((m_dir.Path() + "/Maps/Level1/World.hft").c_str(),
                          (m_dir.Path() + "/Maps/Level1/WORLD.hft").c_str()),
              0);
    EXPECT_EQ(ReadFrom(*m_spManager, "maps/level1/world.hft"), "world");
    // Now the remembered folder itself is gone under its old spelling, so the path has to be
    // resolved again from "Maps" down.
    ASSERT_EQ(std::rename((m_dir.Path() + "/Maps/Level1").c_str(), (m_dir.Path() + "/Maps/LEVEL1").c_str()),
              0);
    EXPECT_EQ(ReadFrom(*m_spManager, "maps/level1/world.hft"), "world");
    EXPECT_EQ(m_spManager->Exists("MAPS/Level1/World.HFT"), 1);
}

TEST_F(FolderManager, StreamReadsSeeksAndStamps)
{
    ASSERT_TRUE(m_dir.Write("data.bin", std::string("\x01\x02\x03\x04\x05\x06\x07", 7)));
    // The time is given as seconds and nanoseconds; the stream reports both as one count of
    // nanoseconds. The LL in the checks keeps the product from overflowing a 32-bit type.
    ASSERT_TRUE(m_dir.SetTime("data.bin", 1700000000, 123456789));
    IVFileInStream* stream = m_spManager->Open("DATA.BIN");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetSize(), 7);
    EXPECT_EQ(stream->GetTimeStamp().m_iTime, 1700000000LL * 1000000000 + 123456789);
    uint8_t fields[7] = {};
    // Even with a format string the result counts bytes, not fields: 7 here, the whole file.
    EXPECT_EQ(stream->Read(fields, sizeof(fields), "ics"), 7u);
    EXPECT_EQ(fields[6], 7);
    EXPECT_TRUE(stream->IsEOF());
    // The end state is not permanent; a successful seek to a place before the end clears it.
    EXPECT_TRUE(stream->SetPos(5));
    EXPECT_FALSE(stream->IsEOF());
    EXPECT_EQ(stream->GetPos(), 5);
    // From position 5 only 2 of the 7 bytes remain, so a request for 4 returns 2.
    EXPECT_EQ(stream->Read(fields, 4), 2u) << "a short read means the end";
    EXPECT_TRUE(stream->IsEOF());
    // Seeking back after the short read clears the end state: the bytes read again.
    ASSERT_TRUE(stream->SetPos(4));
    EXPECT_FALSE(stream->IsEOF());
    // Bytes 4 to 6 are read again, so the first one holds the value 5.
    EXPECT_EQ(stream->Read(fields, 3), 3u);
    EXPECT_EQ(fields[0], 5);
    // Position 8 is past the 7 bytes, and the seek is refused rather than extending the stream.
    EXPECT_FALSE(stream->SetPos(8));
    stream->Close();

    VFileTime time;
    EXPECT_EQ(m_spManager->GetTimeStamp("data.bin", time), 1);
    EXPECT_EQ(time.m_iTime, 1700000000LL * 1000000000 + 123456789);
    // The result is 0 when the file is missing, so time should be used only after a 1.
    EXPECT_EQ(m_spManager->GetTimeStamp("nothing.bin", time), 0);
}

TEST_F(FolderManager, CreateMakesFoldersAndReusesThoseOfAnotherCase)
{
    IVFileOutStream* out = m_spManager->Create("TEXTURES\\Baked\\light.raw");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Write("lit", 3), 3u);
    out->Close();
    // Went into an existing folder ("Textures" sorts before "textures"), not a new "TEXTURES".
    EXPECT_EQ(qtest::ReadNativeFile(m_dir / "Textures/Baked/light.raw"), "lit");
    EXPECT_EQ(ReadFrom(*m_spManager, "TEXTURES/BAKED/LIGHT.RAW"), "lit");

    // Writing an existing file in another case overwrites it instead of making a twin.
    out = m_spManager->Create("maps/level1/world.hft");
    ASSERT_NE(out, nullptr);
    out->Write("new world", 9);
    out->Close();
    // The native read uses the old spelling, so it shows the new text only if the existing file
    // was overwritten.
    EXPECT_EQ(qtest::ReadNativeFile(m_dir / "Maps/Level1/World.hft"), "new world");
}

TEST_F(FolderManager, RefusesNamesOutsideTheDirectory)
{
    qtest::TempDir outside;
    ASSERT_TRUE(outside.Write("secret.txt", "secret"));
    // Takes the last part of the other directory's path: "/t/b" gives "../b/secret.txt". If both
    // temporary directories share a parent, the name leads to a real file, so a null result comes
    // from the refusal and not from a missing file.
    std::string climbing = "../" + outside.Path().substr(outside.Path().rfind('/') + 1) + "/secret.txt";
    const std::string names[] = {climbing,  "..\\x.txt", "a/../../x.txt", outside / "secret.txt",
                                 "\\x.txt", "C:\\x.txt"};
    for (const std::string& name : names)
    {
        qtest::MessageCapture capture;
        EXPECT_EQ(m_spManager->Open(name.c_str()), nullptr) << name;
        EXPECT_EQ(m_spManager->Create(name.c_str()), nullptr) << name;
        EXPECT_EQ(m_spManager->Exists(name.c_str()), 0) << name;
        // Open, Create and Exists each check the name and warn once, which makes three.
        EXPECT_EQ(capture.Count(qtest::kWarning), 3) << name << "\n" << capture.Dump();
        EXPECT_TRUE(capture.Contains(qtest::kWarning, "refused file name '" + name + "'"));
    }
    // Create was called with this file's names too; unchanged content shows that it didn't empty
    // the file.
    EXPECT_EQ(qtest::ReadNativeFile(outside / "secret.txt"), "secret");
}

TEST(FolderManagerSetup, MissingFolderFailsWithAWarning)
{
    qtest::TempDir dir;
    ASSERT_TRUE(dir.Write("file.txt", "x"));
    RefCountedPtr<IVFileStreamManager> manager = new VDiskFileStreamManager;
    qtest::MessageCapture capture;
    EXPECT_FALSE(manager->SetDataDirectory(0, (dir / "nothing").c_str()));
    // An existing path is not enough; it has to be a folder.
    EXPECT_FALSE(manager->SetDataDirectory(0, (dir / "file.txt").c_str()));
    EXPECT_EQ(capture.Count(qtest::kWarning), 2);
    EXPECT_EQ(manager->GetDataDirectory(0), nullptr);
    // The folder is valid but the slot isn't: this manager holds a single directory, in slot 0.
    EXPECT_FALSE(manager->SetDataDirectory(1, dir.Path().c_str()));
    EXPECT_EQ(manager->GetNumDataDirectories(), 1);
    EXPECT_EQ(manager->Open("file.txt"), nullptr);
}

class ArchiveManager : public testing::Test
{
protected:
    void SetUp() override
    {
        // The third value stores an entry uncompressed and the fifth sets its time. "models/" is a
        // folder entry whose case differs from the "Models" in the hero's path.
        ASSERT_TRUE(qtest::BuildZip(m_dir / "pack.zip",
                                    {
                                        {"Textures/Wall.TGA", "deflated wall " + std::string(500, 'w')},
                                        {"Textures\\Stored.tga", "stored", true},
                                        {"models/", ""},
                                        {"Models/Hero.K3D", "hero", false, false, 1600000000},
                                        {"same.txt", "exact"},
                                        {"SAME.TXT", "upper"},
                                    }));
        m_spManager = new VZipFileStreamManager;
        ASSERT_TRUE(m_spManager->SetDataDirectory(0, (m_dir / "pack.zip").c_str()));
    }

    qtest::TempDir m_dir;
    // As in the folder fixture, this member is destroyed before the directory that holds the
    // archive.
    RefCountedPtr<IVFileStreamManager> m_spManager;
};

TEST_F(ArchiveManager, LooksUpWithoutCaseOrSeparator)
{
    EXPECT_EQ(ReadFrom(*m_spManager, "textures\\wall.tga"), "deflated wall " + std::string(500, 'w'));
    EXPECT_EQ(ReadFrom(*m_spManager, "TEXTURES/STORED.TGA"), "stored");
    EXPECT_EQ(ReadFrom(*m_spManager, "models\\hero.k3d"), "hero");
    // The two names differ only in case, so the exact spelling has to win before the caseless
    // match is tried.
    EXPECT_EQ(ReadFrom(*m_spManager, "same.txt"), "exact");
    EXPECT_EQ(ReadFrom(*m_spManager, "SAME.TXT"), "upper");
    // This spelling fits neither entry exactly. Capitals sort before small letters, so "SAME.TXT"
    // comes first.
    EXPECT_EQ(ReadFrom(*m_spManager, "Same.Txt"), "upper") << "first match in sorted order";
    EXPECT_EQ(m_spManager->Exists("models"), 0) << "folder entries are not files";
    EXPECT_EQ(m_spManager->Open("models/villain.k3d"), nullptr);
    EXPECT_STREQ(m_spManager->GetDataDirectory(0), (m_dir / "pack.zip").c_str());
}

TEST_F(ArchiveManager, EntriesHaveSizeSeekAndTime)
{
    IVFileInStream* stream = m_spManager->Open("textures/wall.tga");
    ASSERT_NE(stream, nullptr);
    // "deflated wall " has 14 characters and 500 follow. The size is that of the unpacked data,
    // not of the compressed entry.
    EXPECT_EQ(stream->GetSize(), 514);
    // Skips the 9 characters of "deflated ", so the next four are "wall".
    ASSERT_TRUE(stream->SetPos(9));
    char word[4];
    EXPECT_EQ(stream->Read(word, 4), 4u);
    EXPECT_EQ(std::string(word, 4), "wall");
    // The entry is a memory stream: it seeks to its own end, and not one byte past it.
    ASSERT_TRUE(stream->SetPos(514));
    EXPECT_TRUE(stream->IsEOF());
    EXPECT_EQ(stream->Read(word, 4), 0u);
    EXPECT_FALSE(stream->SetPos(515));
    // A refused seek leaves the position where it was.
    EXPECT_EQ(stream->GetPos(), 514);
    stream->Close();

    VFileTime time;
    ASSERT_EQ(m_spManager->GetTimeStamp("MODELS/HERO.K3D", time), 1);
    // The time comes back in nanoseconds. The seconds value is even, so it survives the two-second
    // steps of the DOS time in zip entries.
    EXPECT_EQ(time.m_iTime, 1600000000LL * 1000000000);
}

TEST_F(ArchiveManager, IsReadOnlyAndConfined)
{
    EXPECT_EQ(m_spManager->Create("textures/new.tga"), nullptr);
    // The capture starts after Create, so the count of 2 covers only the refused Open and Exists.
    qtest::MessageCapture capture;
    EXPECT_EQ(m_spManager->Open("../pack.zip"), nullptr);
    EXPECT_EQ(m_spManager->Exists("/Textures/Wall.TGA"), 0);
    EXPECT_EQ(capture.Count(qtest::kWarning), 2);
}

TEST(ArchiveSetup, BadArchivesWarnAndLeaveTheSlotEmpty)
{
    qtest::TempDir dir;
    ASSERT_TRUE(qtest::BuildZip(dir / "good.zip", {{"a.txt", std::string(2000, 'a')}}));
    std::string good = qtest::ReadNativeFile(dir / "good.zip");
    // A zip keeps its directory and end record at the end of the file, so the first half has
    // neither.
    ASSERT_TRUE(dir.Write("truncated.zip", good.substr(0, good.size() / 2)));
    ASSERT_TRUE(dir.Write("text.zip", "this is not a zip archive at all"));
    ASSERT_TRUE(dir.Write("empty.zip", ""));
    std::string garbled = good;
    // Overwrites 30 bytes, from 40 to 10 before the end. Without an archive comment the end record
    // takes up the last 22 bytes, so both its start and the tail of the directory are destroyed.
    for (size_t i = good.size() - 40; i < good.size() - 10; ++i)
        garbled[i] = char(0xFF);
    ASSERT_TRUE(dir.Write("garbled.zip", garbled));

    for (const char* name : {"missing.zip", "truncated.zip", "text.zip", "empty.zip", "garbled.zip"})
    {
        // Each file gets a new manager, so an empty slot can't be the result of an earlier case.
        RefCountedPtr<IVFileStreamManager> manager = new VZipFileStreamManager;
        qtest::MessageCapture capture;
        EXPECT_FALSE(manager->SetDataDirectory(0, (dir / name).c_str())) << name;
        EXPECT_TRUE(capture.Contains(qtest::kWarning, "could not open archive")) << name << capture.Dump();
        EXPECT_EQ(manager->GetDataDirectory(0), nullptr);
        EXPECT_EQ(manager->Open("a.txt"), nullptr);
    }
}

TEST(ArchiveSetup, DamagedEntryDataWarnsOnOpen)
{
    qtest::TempDir dir;
    std::string payload(64, 'p');
    // The entries are stored uncompressed, so the payload appears unchanged in the archive's bytes
    // and can be found there.
    ASSERT_TRUE(qtest::BuildZip(dir / "crc.zip", {{"a.txt", payload, true}, {"b.txt", "fine", true}}));
    std::string bytes = qtest::ReadNativeFile(dir / "crc.zip");
    size_t at = bytes.find(payload);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 10] = 'X'; // the stored data no longer matches its checksum
    ASSERT_TRUE(dir.Write("crc.zip", bytes));

    RefCountedPtr<IVFileStreamManager> manager = new VZipFileStreamManager;
    // The archive still opens, because its directory is intact; the entry's data is checked only
    // when the entry is opened.
    ASSERT_TRUE(manager->SetDataDirectory(0, (dir / "crc.zip").c_str()));
    qtest::MessageCapture capture;
    EXPECT_EQ(manager->Open("a.txt"), nullptr);
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "could not read 'a.txt' from archive")) << capture.Dump();
    // One damaged entry doesn't spoil the others in the same archive.
    EXPECT_EQ(ReadFrom(*manager, "b.txt"), "fine");
}

TEST(ArchiveSetup, EncryptedEntriesFailAndClimbingNamesAreIgnored)
{
    qtest::TempDir dir;
    // The fourth value encrypts the entry. Of the other names two leave the root, while
    // "ok/../fine.txt" stays inside and is listed as "fine.txt".
    ASSERT_TRUE(qtest::BuildZip(dir / "odd.zip", {{"locked.txt", "hidden", false, true},
                                                  {"../escape.txt", "out"},
                                                  {"/abs.txt", "abs"},
                                                  {"ok/../fine.txt", "fine"}}));
    RefCountedPtr<IVFileStreamManager> manager = new VZipFileStreamManager;
    qtest::MessageCapture capture;
    // Bad entries don't make the archive fail; they are left out and reported together in one
    // warning.
    ASSERT_TRUE(manager->SetDataDirectory(0, (dir / "odd.zip").c_str()));
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "2 entries with absolute or climbing names ignored"))
        << capture.Dump();
    capture.Clear();
    EXPECT_EQ(manager->Open("locked.txt"), nullptr);
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "could not read 'locked.txt'")) << capture.Dump();
    EXPECT_EQ(ReadFrom(*manager, "fine.txt"), "fine");
    // The ignored entries must not come back under a shortened name, with "../" or "/" simply cut
    // off.
    EXPECT_EQ(manager->Exists("escape.txt"), 0);
    EXPECT_EQ(manager->Exists("abs.txt"), 0);
}

} // namespace
