// Test support: core models and skeletal animation sets made the way the engine makes them.
#include "modelfixtures.hpp"

#include "tempdir.hpp"

#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiskeletalanimationset.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelbuild.hpp>

namespace qtest
{

// The vertices lie in the z = 0 plane and run counter-clockwise seen from +z, which agrees with
// the normal (0, 0, 1) that MakeMeshModel gives each vertex.
QelModelInterfacePtr MakeTriangleModel(const char* name, float radius, const QelBoundingBox_cl& box)
{
    return MakeMeshModel(name, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 2, 3}}, radius, box);
}

QelModelInterfacePtr MakeMeshModel(const char* name, const std::vector<std::array<float, 3>>& vertices,
                                   const std::vector<std::array<int, 3>>& triangles, float radius,
                                   const QelBoundingBox_cl& box)
{
    QelModelInterfacePtr model =
        K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, name, QelVector_cl());
    // Without a core model there is nothing to fill, so the caller gets the model as it is,
    // possibly null, with no surface or triangles.
    CoreModel* core = model ? model->GetModel() : nullptr;
    if (!core)
        return model;
    // The counts must match what is added below, because the arrays are allocated from them before
    // the first vertex goes in.
    ModelCreateInfo_t info;
    info.iSurfaceCount = 1;
    info.iVertexCount = int(vertices.size());
    info.iPolygonCount = int(triangles.size());
    info.iBoneCount = info.iMuscleFrameCount = info.iMuscleAnimCount = 0;
    AllocateModelArrays(info, core);
    const float normal[3] = {0, 0, 1}, uv[2] = {0, 0};
    for (const auto& vertex : vertices)
        AddModelVertex(core, vertex.data(), normal, uv, uv, 0, 0, 0);
    AddModelSurface(core, "surface", "", 0, 0, nullptr, nullptr, nullptr, 0.0f, nullptr, 5, 0, 0, 0, 0,
                    nullptr, 0, 0, 0, nullptr, 0, nullptr);
    for (const auto& triangle : triangles)
        AddModelPolygon(core, 3, triangle.data(), 0);
    // The bounds come from the arguments and are not worked out from the vertices, so a test can
    // give a mesh any radius or box.
    core->SetSphereRadius(radius);
    core->SetBoundingBox(box);
    // Building comes last, once vertices, surface, triangles and bounds are in place.
    BuildModelArrays(core, false);
    return model;
}

QelSkeletalAnimationSet_cl* LoadSkeletalSetFromBytes(const std::string& fileName,
                                                     const std::vector<uint8_t>& bytes)
{
    TempDir folder;
    if (!folder.Write(fileName, std::string(bytes.begin(), bytes.end())) ||
        !Quelta::File.AddDataDirectory(folder.Path().c_str()))
        return nullptr;
    QelSkeletalAnimationSet_cl* set =
        QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile(fileName.c_str(), false);
    // Loading is forced while the folder is still a data directory; the file itself is deleted
    // when the TempDir goes at the end of the function.
    if (set)
        set->EnsureLoaded();
    Quelta::File.RemoveDataDirectory(folder.Path().c_str());
    return set && set->IsLoaded() ? set : nullptr;
}

const char* TriangleModelFileText()
{
    return "[VNUM=1.43]\nSRF,s,0,0,0,31,1,0,0,0,0,0,0,0,0,0,0,0\n"
           "D,0,0,0,0,0,256,0,0,0,0,0,0\nD,100,0,0,0,0,256,0,0,0,0,0,0\nD,0,100,0,0,0,256,0,0,0,0,0,0\n"
           "P,3,1,2,3,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0\n";
}

} // namespace qtest
