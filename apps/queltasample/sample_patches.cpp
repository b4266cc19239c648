// The sample host's report of the world's curved patches, after the frames have tessellated them.
#include "sample_patches.hpp"

// Patches have no interface of their own: the host reads the core's tables.
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>

#include <cstdio>

void PrintPatches()
{
    for (uint32_t patch = 1; patch <= PatchCounter; ++patch)
    {
        const BezierPatchRecord& record = BezierPatches[patch];
        const uint32_t primitive = record.m_iPrimitive;
        const char* key = primitive <= NumOfWorldPolys && PrimKey[primitive] ? PrimKey[primitive] : "";
        float steps[4] = {};
        for (int side = 0; side < 4; ++side)
            if (record.m_iEdge[side] >= 1 && record.m_iEdge[side] <= PatchEdgeCounter)
                steps[side] = BezierPatchEdges[record.m_iEdge[side]].m_fStep;
        std::printf("queltasample: patch %u (primitive %u, %s): curvature class %d, edge steps %g %g %g %g, "
                    "%d x %d grid of %u sample vertices, strip of %u indices, %u cull plane(s), %u collision "
                    "triangles\n",
                    patch, primitive, key, record.m_iCurvatureClass, steps[0], steps[1], steps[2], steps[3],
                    record.m_iGridColumns, record.m_iGridRows, record.m_iSampleVertexCount,
                    record.m_pIndices ? unsigned(record.m_pIndices[0]) : 0u,
                    unsigned(record.m_iCullPlaneCount), unsigned(record.m_iCollisionTriangleCount));
    }
}
