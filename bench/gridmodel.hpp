// A generated skinned model for the collision benchmarks: a grid of columns x rows vertices (x the
// column, y the row, z from the height function), two triangles per cell, the first half of the
// vertices on bone "lower" and the rest on bone "upper" (identity bind matrices), one surface.
#pragma once

#include <engine/qelapimodelinterface.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelbuild.hpp>

#include <vector>

namespace gridmodel
{

// The model interface named so (entities name it as their model file); double-sided when asked.
template <class Height>
QelModelInterfacePtr BuildGridModel(const char* name, int columns, int rows, Height height, bool doubleSided)
{
    QelModelInterfacePtr model =
        K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, name, QelVector_cl());
    CoreModel* core = model->GetModel();
    const int vertices = columns * rows;
    ModelCreateInfo_t info;
    info.iSurfaceCount = 1;
    info.iVertexCount = vertices;
    info.iPolygonCount = 2 * (columns - 1) * (rows - 1);
    info.iBoneCount = 2;
    info.iMuscleFrameCount = info.iMuscleAnimCount = 0;
    AllocateModelArrays(info, core);
    const float normal[3] = {0, 0, 1};
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
        {
            const float p[3] = {float(c), float(r), height(c, r)};
            const float uv[2] = {float(c) / float(columns), float(r) / float(rows)};
            AddModelVertex(core, p, normal, uv, uv, 0, 0, 0);
        }
    AddModelSurface(core, name, "", 0, 0, nullptr, nullptr, nullptr, 0.0f, nullptr, 5, 0, 0, 0, 0, nullptr, 0,
                    0, doubleSided ? 1 : 0, nullptr, 0, nullptr);
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < columns; ++c)
        {
            const int a = r * columns + c + 1, b = a + 1, d = a + columns, e = d + 1;
            const int first[3] = {a, b, e}, second[3] = {a, e, d};
            AddModelPolygon(core, 3, first, 0);
            AddModelPolygon(core, 3, second, 0);
        }
    std::vector<int> lower, upper;
    for (int v = 1; v <= vertices; ++v)
        (v <= vertices / 2 ? lower : upper).push_back(v);
    const std::vector<float> ones(size_t(vertices), 1.0f);
    const int32_t box[6] = {-10000, -10000, -10000, 10000, 10000, 10000};
    float identity[16] = {};
    identity[0] = identity[5] = identity[10] = identity[15] = 1.0f;
    AddBone(core, "lower", 0, 2, 0, box, identity, int(lower.size()), lower.data(), ones.data(), 0);
    AddBone(core, "upper", 1, 0, 0, box, identity, int(upper.size()), upper.data(), ones.data(), 0);
    CheckBlendPoints(core);
    BuildModelArrays(core, false);
    return model;
}

} // namespace gridmodel
