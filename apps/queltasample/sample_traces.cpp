// The sample host's trace into the figure: the collision toolkit's trace line against the entities,
// with the figure traced on its collision mesh, through its head from the front.
#include "sample_traces.hpp"

#include <engine/Quelta.hpp>

#include <world/qelcoreprimitivequeries.hpp>

#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// The name of the entity's bone whose world position lies nearest to the point, walking the bones
// from the first by their child names.
std::string NearestBone(QelBaseEntity_cl* figure, const QelVector_cl& point)
{
    std::string best;
    float bestDistance = FLT_MAX;
    std::vector<std::string> pending;
    // The root is asked for by number (its object carries no name): its children by name.
    const auto visit = [&](QelBone_cl& bone, const std::string& name)
    {
        QelMatrix4x4_cl matrix;
        QelVector_cl position;
        if (bone.GetGlobalBoneMatrix(matrix))
        {
            matrix.GetTranslation(position);
            const float d = (position - point).GetLength();
            if (d < bestDistance)
                bestDistance = d, best = name;
        }
        for (int i = 0; i < bone.GetNumOfChildren(); ++i)
            if (const char* child = bone.GetChildBoneName(i))
                pending.emplace_back(child);
    };
    {
        QelBone_cl root(figure, nullptr, 0);
        if (!root.IsValid())
            return best;
        visit(root, root.GetBoneName() ? root.GetBoneName() : "root");
    }
    while (!pending.empty())
    {
        const std::string name = pending.back();
        pending.pop_back();
        QelBone_cl bone(figure, name.c_str(), 0);
        visit(bone, name);
    }
    return best;
}
} // namespace

void PrintFigureTrace()
{
    QelBaseEntity_cl* figure = Quelta::Game.SearchEntity("figure_B");
    if (!figure || !figure->GetModelInterface())
    {
        std::printf("queltasample: the figure has no model: no trace into it\n");
        return;
    }
    // Through the head, halfway between its bone and the top of the figure's box, from 100 units in
    // front of the figure (it faces -x) to 100 units behind it.
    QelBone_cl head(figure, "head", 0);
    QelMatrix4x4_cl matrix;
    if (!head.GetGlobalBoneMatrix(matrix))
    {
        std::printf("queltasample: the figure has no head: no trace into it\n");
        return;
    }
    QelVector_cl joint;
    matrix.GetTranslation(joint);
    QelBoundingBox_cl box;
    figure->GetCurrentVisBoundingBox(box);
    const float z = 0.5f * (joint.z + box.m_vMax.z);
    const QelVector_cl from(box.m_vMin.x - 100.0f, joint.y, z), to(box.m_vMax.x + 100.0f, joint.y, z);
    const QelTraceAccuracy_e accuracy = figure->GetTraceAccuracy();
    figure->SetTraceAccuracy(QEL_TRACEACC_POLYGONS);
    QelTraceLineInfo_t info;
    // Entities only: room B's screen stands in the figure's middle.
    const bool free =
        Quelta::CollisionToolkit.TraceLine(from, to, 0, 0xffffffffUL, nullptr, nullptr, &info) != 0;
    figure->SetTraceAccuracy(accuracy);
    if (free || info.m_pHitEntity != figure)
    {
        std::printf(
            "queltasample: the trace (%.0f,%.0f,%.0f) to (%.0f,%.0f,%.0f) into the figure's head hits %s\n",
            double(from.x), double(from.y), double(from.z), double(to.x), double(to.y), double(to.z),
            free                ? "nothing"
            : info.m_pHitEntity ? info.m_pHitEntity->GetEntityKeySafe()
                                : "the world");
        return;
    }
    float u = 0.0f, v = 0.0f;
    Quelta::CollisionToolkit.GetModelBaseUVFromTraceHit(info, u, v);
    const QelVector_cl point(info.m_vTouchPoint.x, info.m_vTouchPoint.y, info.m_vTouchPoint.z);
    const char* surface = info.m_pSurface ? info.m_pSurface->GetName() : nullptr;
    std::printf(
        "queltasample: the trace (%.0f,%.0f,%.0f) to (%.0f,%.0f,%.0f) into the figure's head hits its "
        "mesh at %.1f units (triangle %d, surface \"%s\", uv %.2f %.2f), nearest bone \"%s\"\n",
        double(from.x), double(from.y), double(from.z), double(to.x), double(to.y), double(to.z),
        double(info.m_fDistance), info.m_iTriangle, surface ? surface : "none", double(u), double(v),
        NearestBone(figure, point).c_str());
}
