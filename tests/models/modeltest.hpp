// What the model tests share: a fixture with a message capture and a scratch data folder, and
// builders of small models and KMO files.
#pragma once

#include "kmobuild.hpp"
#include "messagecapture.hpp"
#include "tempdir.hpp"

#include <engine/qelapifile.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiskeletalanimationset.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelbuild.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace modeltest
{

// The models and skeletal animation sets that nobody holds are purged before and after each test;
// the scratch folder is a data directory meanwhile. Fatal errors are recorded, not raised.
class ModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Purge();
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Data.Path().c_str()));
    }
    void TearDown() override
    {
        Quelta::File.RemoveDataDirectory(m_Data.Path().c_str());
        Purge();
        EXPECT_EQ(m_Capture.Count(qtest::kAssert), m_iExpectedAsserts) << m_Capture.Dump();
    }
    static void Purge()
    {
        g_ModelManager.PurgeUnusedResources();
        g_BoneAnimSetManager.PurgeUnusedResources();
    }
    // A model interface of the kind built from memory, with an empty core model.
    static QelModelInterfacePtr NewModel(const char* name)
    {
        return K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, name, QelVector_cl());
    }
    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(m_Data.Write(name, std::string(bytes.begin(), bytes.end())));
    }
    // Writes the KMO file and loads its set (not fatal when it does not load).
    QelSkeletalAnimationSet_cl* LoadKmo(const std::string& name, const kmobuild::KmoFile& file)
    {
        WriteFile(name, kmobuild::WriteKmo(file));
        return QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile(name.c_str(), false);
    }
    int Fatals() const { return m_Capture.Count(qtest::kFatal); }

    qtest::MessageCapture m_Capture;
    qtest::TempDir m_Data;
    int m_iExpectedAsserts = 0;
};

// Counts of a model: every one given.
inline ModelCreateInfo_t Counts(int surfaces, int vertices, int polygons, int bones)
{
    ModelCreateInfo_t info;
    info.iSurfaceCount = surfaces;
    info.iBlendedVertexCount = 0;
    info.iVertexCount = vertices;
    info.iPolygonCount = polygons;
    info.iBoneCount = bones;
    info.iMuscleFrameCount = 0;
    info.iMuscleAnimCount = 0;
    return info;
}

// A colour surface (no texture to load) with the translucency and sort key given.
inline int AddColourSurface(CoreModel* model, const char* name, int translucency = 0, int sortKey = 0)
{
    const uint8_t colour[3] = {10, 20, 30};
    return AddModelSurface(model, name, "", 0, 0, nullptr, nullptr, nullptr, 0.0f, colour, 1, 0, translucency,
                           0, 0, nullptr, 0, sortKey, 0, nullptr, 0, nullptr);
}

inline int AddVertex(CoreModel* model, float x, float y, float z, float u = 0, float v = 0, int idVertex = 0)
{
    const float position[3] = {x, y, z}, normal[3] = {0, 0, 1}, uv[2] = {u, v};
    return AddModelVertex(model, position, normal, uv, uv, 0, 0, idVertex);
}

inline int AddTriangle(CoreModel* model, int a, int b, int c, int surface)
{
    const int numbers[3] = {a, b, c};
    return AddModelPolygon(model, 3, numbers, surface);
}

inline const float* Identity()
{
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return identity;
}

// A bone with the vertices given, each of weight `weight`.
inline int AddWeightedBone(CoreModel* model, const char* name, int parent, std::vector<int> vertices,
                           float weight = 1.0f)
{
    const int32_t box[6] = {};
    std::vector<float> weights(vertices.size(), weight);
    return AddBone(model, name, parent, 0, 0, box, Identity(), int(vertices.size()), vertices.data(),
                   weights.data(), 0);
}

// A KMO animation of `frames` frames of 100 ms over the bones; matrix element 3 of bone b in frame f
// is f x 10 + b (the rest identity), so every bone moves.
inline kmobuild::KmoAnimation MovingAnimation(const std::string& name, std::vector<std::string> bones,
                                              int frames)
{
    kmobuild::KmoAnimation anim;
    anim.name = name;
    anim.bones = bones;
    for (int f = 0; f < frames; ++f)
    {
        kmobuild::KmoFrame frame;
        frame.duration = 100;
        for (size_t b = 0; b < bones.size(); ++b)
        {
            std::vector<float> m(Identity(), Identity() + 16);
            m[3] = float(f * 10 + int(b));
            frame.matrices.insert(frame.matrices.end(), m.begin(), m.end());
        }
        anim.frames.push_back(frame);
    }
    return anim;
}

} // namespace modeltest
