// The ".k3o" model file reader: the field stream, the version gates, every record, the links to
// skeletal animation files, progress and the refusals of files that would overrun its buffers.
#include "k3obuild.hpp"
#include "modeltest.hpp"

#include <engine/qelapicallback.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapisurface.hpp>

#include <models/qelcoremodelfile.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Fields of a colour surface after "SRF,name" for 1.31 and later: ..., effect count 0.
constexpr char kColourSurfaceTail[] = ",0,0,0,31,1,0,0,0,0,0,0,0,0,0,0,0";
// This tail carries its own surface number: four zeros, surface 1, then ten more zeros. Only the
// record with four corners uses it, since Polygon() below has to put a chosen surface in that
// place.
constexpr char kPolygonTail[] = ",0,0,0,0,1,0,0,0,0,0,0,0,0,0,0";

// A D record. The three fields with defaults stay zero for plain vertices; the refusal cases set
// collapse or idVertex to 9 in a file of four vertices to name one that does not exist.
std::string Vertex(int x, int y, int z, int lod = 0, int collapse = 0, int idVertex = 0)
{
    return "D," + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + ",0,0,256,0,0,0," +
           std::to_string(lod) + "," + std::to_string(collapse) + "," + std::to_string(idVertex) + "\n";
}

// A P record with three corners. Corners and surface count from 1 as in the file, so Polygon(1, 2,
// 3, 2) uses the first three vertices and lands on surface index 1 in the loaded model.
std::string Polygon(int a, int b, int c, int surface = 1)
{
    return "P,3," + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + ",0,0,0,0," +
           std::to_string(surface) + ",0,0,0,0,0,0,0,0,0,0\n";
}

// One surface, one triangle.
std::string Triangle(const std::string& version = "1.43")
{
    // The version line must stay first and 12 characters long, newline included, because the
    // section test cuts it off with substr(12). The SRF line has to come before the vertices, as a
    // D record ahead of it is refused.
    return "[VNUM=" + version + "]\nSRF,plain" + kColourSurfaceTail + "\n" + Vertex(0, 0, 0) +
           Vertex(100, 0, 0) + Vertex(0, 100, 0) + Polygon(1, 2, 3);
}

// Fixture for texts fed to the reader. A test gets the core model back from Load, or null after a
// refusal, and asks m_spFileModel for the interface that belongs to it.
class ModelFile : public modeltest::ModelTest
{
protected:
    void TearDown() override
    {
        // One test sets this global to 1. Resetting it here rather than in that test also covers a
        // test that leaves early through a failed ASSERT, so the next one starts with missing
        // models not being fatal.
        MissingModelIsFatal = 0;
        ModelTest::TearDown();
    }
    CoreModel* Load(const std::string& name, const std::string& text) { return LoadModelText(name, text); }
};

TEST_F(ModelFile, TheSampleFigureLoadsWithItsSurfacesBonesAnimationsAndScaledValues)
{
    // The figure's animation files are written beside it.
    for (const kmobuild::SampleFile& file : kmobuild::BuildSampleModelFiles())
        WriteFile(file.m_sPath, file.m_Bytes);
    const k3obuild::K3oModel figure = k3obuild::BuildSampleFigure();
    // The name keeps the models/ folder because the KMO lines are looked up beside the model; in
    // another folder the two sets expected below would not be found.
    CoreModel* core = Load("models/figure.k3o", k3obuild::WriteK3o(figure));
    ASSERT_NE(core, nullptr) << m_Capture.Dump();
    EXPECT_TRUE(m_spFileModel->IsLoaded());
    EXPECT_EQ(Fatals(), 0) << m_Capture.Dump();
    EXPECT_EQ(m_spFileModel->GetNumOfVertices(), int(figure.vertices.size()));
    EXPECT_EQ(m_spFileModel->GetNumOfPolygons(), int(figure.polygons.size()));
    EXPECT_EQ(m_spFileModel->GetNumOfBones(), 12);
    EXPECT_EQ(m_spFileModel->GetSurfaceCount(), 2);
    EXPECT_STREQ(m_spFileModel->GetSurfaceByIndex(1)->GetName(), "face");
    EXPECT_EQ(m_spFileModel->GetNumSkeletalAnimationSets(), 2) << "both KMO lines, in the model's folder";
    EXPECT_TRUE(m_spFileModel->DoesSequenceExist(QEL_MODELANIM_SKELETAL, "walk"));
    EXPECT_TRUE(m_spFileModel->DoesSequenceExist(QEL_MODELANIM_SKELETAL, "wave"));
    ASSERT_EQ(m_spFileModel->GetNumOfSequences(QEL_MODELANIM_MUSCLE), 1);
    const MuscleAnim* talk = core->m_MuscleAnims.Get(0);
    EXPECT_STREQ(talk->GetName(), "talk");
    EXPECT_EQ(talk->m_iNumFrames, 3);
    EXPECT_EQ(talk->m_iLength, 450);
    // This has to be an ASSERT, since the next line indexes the deltas. The expected -1.5 there
    // corresponds to -150 in the file, divided by 100.
    ASSERT_EQ(talk->m_pFrames[1].m_iNumDeltas, 2);
    EXPECT_FLOAT_EQ(talk->m_pFrames[1].m_pDeltas[0].m_fDelta[2], -1.5f) << "deltas in hundredths";
    EXPECT_STREQ(m_spFileModel->GetRootBoneName(), "pelvis");
    // Parents count from 1 while the array counts from 0: entry 3 is the fourth bone, and its
    // parent 3 is the third bone, entry 2. The 6.0 below is 98304 / 16384.
    EXPECT_EQ(core->m_pBones[3].m_iParent, 3);
    EXPECT_FLOAT_EQ(core->m_pBones[3].m_mMatrix[11], 6.0f) << "matrix elements in 1/16384";
    EXPECT_FLOAT_EQ(core->m_fRadius, 52.0f);
    EXPECT_FLOAT_EQ(core->m_BoundingBox.m_vMax.z, 100.0f);
    EXPECT_EQ(core->m_bVersion143, 1);

    // Positions in hundredths, normals in 1/256, texture coordinates in 1/1024.
    std::vector<QelCompactObjectVertex_t> vertices(size_t(m_spFileModel->GetNumOfVertices()));
    // A limit of -1 copies every vertex, so the vector must already have the model's full vertex
    // count. The returned number is checked before the elements are read.
    ASSERT_EQ(m_spFileModel->CopyCompactModelVertices(vertices.data(), -1, 7), int(vertices.size()));
    const k3obuild::K3oVertex& first = figure.vertices[0];
    EXPECT_FLOAT_EQ(vertices[0].x, float(first.position[0]) / 100.0f);
    EXPECT_FLOAT_EQ(vertices[0].z, float(first.position[2]) / 100.0f);
    EXPECT_NEAR(vertices[0].nx, float(first.normal[0]) / 256.0f, 0.02f) << "(normals are shared by position)";
    EXPECT_FLOAT_EQ(vertices[1].u, float(figure.vertices[1].uv[0]) / 1024.0f);
    EXPECT_EQ(core->m_pModelVertices[0].m_iNumBones, 1);
    EXPECT_FLOAT_EQ(core->m_pModelVertices[0].m_fWeights[0], 1.0f);
}

TEST_F(ModelFile, TheFieldStreamTakesQuotesBlanksCommentsAndKeysInsideLines)
{
    // The line starting with < holds a complete D record and would give a fourth vertex if it were
    // read. The junk line must still give its D record, so an unknown field is passed over without
    // dropping the rest of the line. CRLF and bare LF endings are mixed, since Vertex() and
    // Polygon() end in LF.
    const std::string text = "[VNUM=1.43]\r\n"
                             "// a comment, SRF, with fields\r\n"
                             "<tag,D,0,0,0,0,0,256,0,0,0,0,0,0>\r\n"
                             "SRF,\"quoted, with a comma\"" +
                             std::string(kColourSurfaceTail) +
                             "\r\n"
                             "SRF,  second  ,0,0,[NULL],31,1,0,0,0,0,0,0,0,0,0,0,0\r\n"
                             "\r\n" +
                             Vertex(0, 0, 0) + "junk,D,100,0,0,0,0,256,0,0,0,0,0,0\n" + Vertex(0, 100, 0) +
                             Polygon(1, 2, 3, 2);
    CoreModel* core = Load("tokens.k3o", text);
    ASSERT_NE(core, nullptr) << m_Capture.Dump();
    EXPECT_EQ(m_spFileModel->GetNumOfVertices(), 3) << "the comment lines add none, the line led by junk one";
    ASSERT_EQ(m_spFileModel->GetSurfaceCount(), 2);
    // Quotes keep the comma inside one field; a split there would shift every later field of the
    // record. The unquoted name after it loses the blanks on both sides.
    EXPECT_STREQ(core->GetSurface(0)->GetName(), "quoted, with a comma");
    EXPECT_STREQ(core->GetSurface(1)->GetName(), "second");
    EXPECT_EQ(core->GetSurface(1)->m_spEnvMap, nullptr);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << "neither 0 nor [NULL] names a texture\n"
                                                   << m_Capture.Dump();
    EXPECT_EQ(core->GetSurface(0)->m_Color.r, 248) << "colour 31: red 31 x 8";
    // The polygon names surface 2, counted from 1, which is index 1 here.
    EXPECT_EQ(core->m_pPolygons[0].m_iSurface, 1);
}

TEST_F(ModelFile, VersionTextsAndTheirGates)
{
    struct Case
    {
        const char* line;
        bool loads;
        const char* message;
    };
    // 1.430 passes the upper gate as 1.43 does, while 1.44 is the first step beyond it. 12 is
    // larger than both but has no decimal point, so it gets the format error and not the one about
    // newer versions. A null message means that no error text is looked for.
    const Case cases[] = {
        {"[VNUM=1.2]", true, nullptr},
        {"[VNUM=1.31]", true, nullptr},
        {"[VNUM=1.430]", true, nullptr},
        {"[VNUM=1.44]", false, "This engine version does only support K3O files up to version 1.43."},
        {"[VNUM=1.1]", false, "Must be version 1.2 or higher."},
        {"[VNUM=12]", false, "Invalid Version number Information in K3O file. Must be [VNUM=X.XX]."},
        {"", false, "does not contain version number information."},
    };
    for (const Case& c : cases)
    {
        // Without this, a message left by an earlier case could satisfy the checks of the current
        // one.
        m_Capture.Clear();
        // Before 1.31 a surface has no effect count.
        const bool old = std::string(c.line) == "[VNUM=1.2]";
        // The surface line is spelled out because kColourSurfaceTail already ends with the effect
        // count, a field that the 1.2 layout lacks.
        const std::string text = std::string(c.line) + "\nSRF,s,0,0,0,31,1,0,0,0,0,0,0,0,0,0,0" +
                                 (old ? "" : ",0") + "\n" + Vertex(0, 0, 0) + Vertex(1, 0, 0) +
                                 Vertex(0, 1, 0) + Polygon(1, 2, 3);
        CoreModel* core = Load("version.k3o", text);
        EXPECT_EQ(core != nullptr, c.loads) << c.line << "\n" << m_Capture.Dump();
        if (c.message)
        {
            EXPECT_TRUE(Fatal(c.message)) << c.line << "\n" << m_Capture.Dump();
        }
        if (c.loads)
        {
            EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, c.line)) << "the version line is echoed";
        }
        if (core)
        {
            // Of the three versions that load, only 1.430 sets the flag; 1.2 and 1.31 must leave
            // it at 0.
            EXPECT_EQ(core->m_bVersion143, std::string(c.line) == "[VNUM=1.430]" ? 1 : 0);
        }
    }
}

TEST_F(ModelFile, CountLinesCountOnlyAfterTheVersionLineOfVersion143)
{
    // Four vertices are one more than the count of 3 in the headers below, so a count that is
    // honoured makes the load fail and an ignored one does not.
    const std::string fourVertices = Vertex(0, 0, 0) + Vertex(1, 0, 0) + Vertex(0, 1, 0) + Vertex(1, 1, 0);
    const std::string surface = "SRF,s" + std::string(kColourSurfaceTail) + "\n";
    struct Case
    {
        std::string header;
        bool loads;
    };
    // Only the first header has its count honoured: the arrays get 3 entries and the fourth D
    // record is refused. The others are ignored because the line stands before the version line,
    // the version is 1.33, the equals sign is missing or the key is not known.
    const Case cases[] = {
        {"[VNUM=1.43]\n[NUMVERTICES=3]\n", false}, {"[NUMVERTICES=3]\n[VNUM=1.43]\n", true},
        {"[VNUM=1.33]\n[NUMVERTICES=3]\n", true},  {"[VNUM=1.43]\n[NUMVERTICES 3]\n", true},
        {"[VNUM=1.43]\n[NUMVERTS=3]\n", true},
    };
    for (const Case& c : cases)
    {
        m_Capture.Clear();
        CoreModel* core = Load("counts.k3o", c.header + surface + fourVertices + Polygon(1, 2, 3));
        EXPECT_EQ(core != nullptr, c.loads) << c.header << m_Capture.Dump();
        if (!c.loads)
        {
            EXPECT_TRUE(Fatal("has more vertices than its arrays hold (3)")) << m_Capture.Dump();
        }
    }
}

TEST_F(ModelFile, MuscleFramesJoinTheAnimationTheirNameContinues)
{
    // Three frames belong to walk: the prefix is compared without regard to case, and the numbers
    // may skip, as from 1 to 12. Each A line adds a delta to the M line before it, so walk1 has
    // none and WALK12 has two.
    const std::string frames = "M,walk0,100\nA,1,100,0,0,0,0,256\n"
                               "M,walk1,100\nM,WALK12,50\nA,2,0,0,100,256,0,0\nA,3,0,0,100,256,0,0\n"
                               "M,blink0,10\n";
    CoreModel* core = Load("muscles.k3o", Triangle() + frames);
    ASSERT_NE(core, nullptr) << m_Capture.Dump();
    ASSERT_EQ(core->m_MuscleAnims.GetCount(), 2);
    const MuscleAnim* walk = core->m_MuscleAnims.Get(0);
    EXPECT_STREQ(walk->GetName(), "walk");
    ASSERT_EQ(walk->m_iNumFrames, 3);
    EXPECT_EQ(walk->m_pFrames[0].m_iNumDeltas, 1);
    EXPECT_EQ(walk->m_pFrames[1].m_iNumDeltas, 0);
    EXPECT_EQ(walk->m_pFrames[2].m_iNumDeltas, 2);
    // The file gives 256, which is 1.0 in 1/256, and the stored component comes out as 127.
    EXPECT_EQ(walk->m_pFrames[2].m_pDeltas[1].m_iNormal[0], 127) << "normal deltas from 1.32";
    // The length is the sum of the frame durations: 100 + 100 + 50.
    EXPECT_EQ(walk->m_iLength, 250);
    EXPECT_STREQ(core->m_MuscleAnims.GetName(1), "blink");
    // The frame count covers all animations: three of walk and one of blink.
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem,
                                   "Model contains 3 vertices, 1 polygons, 0 bones, 4 muscleanimframes"));

    // walker1 is no frame of walk, so it starts an animation, and a first frame must end in 0.
    EXPECT_EQ(Load("walker.k3o", Triangle() + "M,walk0,100\nM,walker1,100\n"), nullptr);
    EXPECT_TRUE(Fatal("the muscle frame walker1 starts an animation, but its name does not end in 0"))
        << m_Capture.Dump();
    // The name walk0 is a valid start, so the duration is the only thing left to refuse.
    EXPECT_EQ(Load("backwards.k3o", Triangle() + "M,walk0,-100\n"), nullptr);
    EXPECT_TRUE(Fatal("negative duration"));
}

TEST_F(ModelFile, BonesWithoutKmoLinesLinkTheFileNamedLikeTheModel)
{
    // The bone record ends with a count and that many pairs led by a vertex number. All three
    // vertices are listed, because a model with bones is refused if one of its vertices has none.
    const std::string text = Triangle() +
                             "K,root,0,0,0,0,0,0,0,0,0,16384,0,0,0,0,16384,0,0,0,0,16384,0,0,0,0,16384,"
                             "0,0,0,0,0,0,0,0,3,1,1024,2,1024,3,1024\n";
    CoreModel* core = Load("boned.k3o", text);
    ASSERT_NE(core, nullptr) << m_Capture.Dump();
    EXPECT_EQ(m_spFileModel->GetNumOfBones(), 1);
    // The text has no KMO line, so the single set can only come from the model's own name. The
    // lookup below uses that name without its extension.
    ASSERT_EQ(m_spFileModel->GetNumSkeletalAnimationSets(), 1);
    EXPECT_NE(m_spFileModel->GetSkeletalAnimationSetByName("boned"), nullptr)
        << m_spFileModel->GetSkeletalAnimationSet(0)->GetFilename();
}

TEST_F(ModelFile, ProgressRunsFromTheStartThroughTheStagesToTheEndAndTheCallbackFires)
{
    struct Recorder : public IQelCallbackHandler_cl
    {
        virtual ~Recorder() = default;
        void OnHandleCallback(IQelCallbackDataObject_cl* data) override
        {
            // One handler serves both callbacks, so the sender decides which type the data is cast
            // to. Registering it with a third callback would need another branch, since everything
            // else is taken for a progress report.
            if (data->m_pSender == &Quelta::Callbacks.OnModelLoaded)
                models.push_back(static_cast<QelModelLoadedDataObject_cl*>(data)->m_pLoadedModel);
            else
            {
                auto* progress = static_cast<LoadingProgressDataObject*>(data);
                statuses.emplace_back(progress->m_iStatus, progress->m_fPercentage);
            }
        }
        std::vector<QelModelInterface_cl*> models;
        std::vector<std::pair<int, float>> statuses;
    } recorder;
    // The handler is attached for this one load only, so the direct progress reports at the end of
    // the test do not reach it.
    Quelta::Callbacks.OnModelLoaded += &recorder;
    Quelta::Callbacks.OnWorldLoadProgress += &recorder;
    ASSERT_NE(Load("progress.k3o", Triangle()), nullptr);
    Quelta::Callbacks.OnModelLoaded -= &recorder;
    Quelta::Callbacks.OnWorldLoadProgress -= &recorder;
    ASSERT_EQ(recorder.models.size(), 1u);
    EXPECT_EQ(recorder.models[0], m_spFileModel.Get());
    // The first pair is the start and the last one the end. One surface out of 32 moves the
    // surface stage to 30 x 1 / 32 = 0.9375 percent, a value a float holds exactly, so plain
    // equality works for the whole list.
    const std::vector<std::pair<int, float>> expected = {{8, 0.0f},   {16, 30.0f / 32.0f}, {16, 70.0f},
                                                         {16, 80.0f}, {16, 90.0f},         {32, 100.0f}};
    EXPECT_EQ(recorder.statuses, expected) << "one surface of the default 32";

    // Fractions below 0 and above 1 raise no assert. Stage 6 lies past LMC_SHADERS and raises one,
    // which is the single assert announced to the fixture.
    ReportModelLoadProgress(LMC_VERTICES, -1.0f);
    ReportModelLoadProgress(LMC_VERTICES, 2.0f);
    ReportModelLoadProgress(6, 0.0f);
    m_iExpectedAsserts = 1; // "iStatus<=LMC_SHADERS"
}

TEST_F(ModelFile, AMissingFileIsAReportEntryOrFatal)
{
    // The interface is made directly, because Load would supply a text for the name. A missing
    // file still gives a usable object, with a null model and an entry in the report.
    m_spFileModel =
        K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_FILE, "nowhere.k3o", QelVector_cl());
    EXPECT_EQ(m_spFileModel->GetModel(), nullptr);
    EXPECT_FALSE(m_spFileModel->IsLoaded());
    EXPECT_EQ(Fatals(), 0);
    EXPECT_TRUE(Reported("nowhere.k3o"));
    // The name used next resolves to the same file, so the first model is released and purged
    // before the attempt is repeated.
    m_spFileModel = nullptr;
    Purge();

    MissingModelIsFatal = 1;
    // The name has no extension here, yet the error names nowhere.k3o, so the extension is added
    // before the file is looked for.
    m_spFileModel = K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_FILE, "nowhere", QelVector_cl());
    EXPECT_EQ(m_spFileModel->GetModel(), nullptr);
    EXPECT_TRUE(Fatal("nowhere.k3o")) << m_Capture.Dump();
}

// Every file that would overrun a buffer or name an element that does not exist is refused with a
// fatal error, and the model is not loaded.
TEST_F(ModelFile, FilesThatWouldOverrunTheReaderOrNameMissingElementsAreRefused)
{
    // A valid start with one surface and three vertices, to which most cases add a single fault.
    // Vertex 4 is therefore the first number that does not exist.
    const std::string head = "[VNUM=1.43]\nSRF,s" + std::string(kColourSurfaceTail) + "\n" + Vertex(0, 0, 0) +
                             Vertex(100, 0, 0) + Vertex(0, 100, 0);
    // The count line raises the surface arrays above their default of 32, so that 2048 lines run
    // into the fixed limit of 2047 and not into the array size.
    std::string manySurfaces = "[VNUM=1.43]\n[NUMSURFACES=5000]\n";
    for (int i = 0; i < 2048; ++i)
        manySurfaces += "SRF,s" + std::to_string(i) + kColourSurfaceTail + "\n";
    // The effect count is the last field of the surface line and says 33, one more than allowed,
    // and that many names follow.
    std::string manyEffects = "[VNUM=1.43]\nSRF,s,0,0,0,31,1,0,0,0,0,0,0,0,0,0,0,33";
    for (int i = 0; i < 33; ++i)
        manyEffects += ",fx" + std::to_string(i);
    // The record stops just before its vertex count, so each case appends its own: 1,4,1024 lists
    // one vertex, number 4, and -1 is a negative count.
    const std::string bone =
        "K,b,0,0,0,0,0,0,0,0,0,16384,0,0,0,0,16384,0,0,0,0,16384,0,0,0,0,16384,0,0,0,0,0,0,0,0,";
    struct Case
    {
        std::string text;
        const char* message;
    };
    // Many cases sit right at a limit: 256 characters against 255, and surfaces 0 and 2 around the
    // only valid number, 1. Appending a vertex to the head makes four, so the 9 in the idvertex
    // and LOD cases is still out of range.
    const Case cases[] = {
        {head + "SRF," + std::string(256, 'x') + kColourSurfaceTail + "\n", "more than 255 characters"},
        {"[VNUM=1.43]\n" + std::string(300, 'k') + "\n", "more than 255 characters"},
        {manyEffects + "\n", "more than 32 effect strings"},
        {manySurfaces, "more than 2047 surfaces"},
        {head + "M,a0,100\nA,4,1,1,1,0,0,0\n", "refers to vertex 4"},
        {head + bone + "1,4,1024\n", "refers to vertex 4"},
        {head + "BP,0,0,0,0,0,0,4,1\n", "refers to vertex 4"},
        {head + Polygon(1, 2, 4), "refers to vertex 4"},
        {head + Vertex(0, 0, 100, 0, 0, 9) + Polygon(1, 2, 3), "Illegal idvertex"},
        {head + Vertex(0, 0, 100, 10, 9, 0) + Polygon(1, 2, 3), "Illegal LOD information"},
        {"[VNUM=1.43]\n" + Vertex(0, 0, 0), "D record before its first SRF line"},
        {"[VNUM=1.43]\nM,a0,100\n", "M record before its first SRF line"},
        {head + "P,4,1,2,3,1" + kPolygonTail + "\n", "has a polygon that has more than three vertices!"},
        {head + Polygon(1, 2, 3, 0), "references illegal surface!"},
        {head + Polygon(1, 2, 3, 2), "references illegal surface!"},
        {head + "D,1,2,3\n", "ends inside a D record"},
        {"[VNUM=1.43]\n[SPRITE]\n", "Sprites are not supported any more"},
        {head + bone + "-1\n", "negative number of vertices"},
    };
    for (const Case& c : cases)
    {
        m_Capture.Clear();
        CoreModel* core = Load("refused.k3o", c.text);
        EXPECT_EQ(core, nullptr) << c.message;
        EXPECT_FALSE(m_spFileModel->IsLoaded()) << c.message;
        EXPECT_TRUE(Fatal(c.message)) << c.message << "\n" << m_Capture.Dump();
    }
}

TEST_F(ModelFile, SectionsSetTheirFlagsAndAFileWithoutSurfaceLinesIsRefusedAfterItsArrays)
{
    // Triangle() brings its own version line, which is cut off so that the file has just one,
    // ahead of the section lines.
    CoreModel* core =
        Load("flags.k3o",
             "[VNUM=1.43]\n[LEVEL_OF_DETAIL]\n[BONE_LOD]\n[MUSCLE_USE_NORMALS]\n[MUSCLE]\nN,0,0,0,7\n" +
                 Triangle().substr(12));
    ASSERT_NE(core, nullptr) << m_Capture.Dump();
    EXPECT_EQ(core->m_bLevelOfDetail, 1);
    EXPECT_EQ(core->m_bBoneLOD, 1);
    EXPECT_EQ(core->m_bAnimateNormals, 1);
    // The radius is the fourth number of the N line and is taken as it stands; in hundredths, like
    // the vertex positions, it would be 0.07.
    EXPECT_FLOAT_EQ(core->m_fRadius, 7.0f);

    // The arrays are allocated after the last line (the vertex records would have needed them
    // earlier), and a model without surfaces is refused.
    EXPECT_EQ(Load("empty.k3o", "[VNUM=1.43]\nN,0,0,0,7\n"), nullptr);
    EXPECT_TRUE(Fatal("has no surface (SRF) lines")) << m_Capture.Dump();
    // This tells the refusal at the end of the file from the one a D or M record causes. An N line
    // needs no arrays and gets through without a surface.
    EXPECT_FALSE(Fatal("before its first SRF line"));
}

TEST_F(ModelFile, AFatalErrorOfTheBuildLeavesTheModelUnloaded)
{
    // The build flags the model loaded before its check of the skinned vertices refuses it.
    const std::string text = Triangle() +
                             "K,root,0,0,0,0,0,0,0,0,0,16384,0,0,0,0,16384,0,0,0,0,16384,0,0,0,0,16384,"
                             "0,0,0,0,0,0,0,0,2,1,1024,2,1024\n";
    // The bone lists two vertices, 1 and 2, and leaves the third without one. Triangle() alone
    // loads, so it is the added bone that makes the assignment compulsory.
    EXPECT_EQ(Load("unweighted.k3o", text), nullptr);
    EXPECT_TRUE(Fatal("Unassigned vertex 3")) << m_Capture.Dump();
    EXPECT_FALSE(m_spFileModel->IsLoaded());
}

TEST_F(ModelFile, EveryVersionSeedLoads)
{
    for (const k3obuild::SampleFile& seed : k3obuild::BuildVersionSeedFiles())
    {
        m_Capture.Clear();
        CoreModel* core = Load(seed.m_sPath, seed.m_Text);
        ASSERT_NE(core, nullptr) << seed.m_sPath << "\n" << m_Capture.Dump();
        EXPECT_EQ(m_spFileModel->GetSurfaceCount(), 2) << seed.m_sPath;
        EXPECT_EQ(core->m_MuscleAnims.GetCount(), 2) << seed.m_sPath;
        const bool userStrings = seed.m_sPath == "v1.43.k3o";
        // Comparing the two truth values checks both directions: the 1.43 seed must have a user
        // string on its first surface, and the other seeds must give null.
        EXPECT_EQ(core->GetSurface(0)->GetEditorUserDataString() != nullptr, userStrings) << seed.m_sPath;
    }
}

} // namespace
