// Serves the world chunks' cache builds and the model loads: triangle tangent frames.
#include <renderer/qelcoretangentspace.hpp>

#include <cmath>

namespace
{
struct V3
{
    float x, y, z;
};
V3 Sub(const float* a, const float* b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
V3 Cross(const V3& a, const V3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const V3& a, const V3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 Scaled(const V3& a, float s)
{
    return {a.x * s, a.y * s, a.z * s};
}
V3 Minus(const V3& a, const V3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
} // namespace

// Each frame is nine floats: tangent, bitangent, then the corner's normal as passed in. Both false
// returns come before the first write, so frames then holds nothing the caller may read.
bool ComputeTriangleTangentSpace(const float positions[3][3], const float normals[3][3],
                                 const float texCoords[3][2], float frames[3][9])
{
    const V3 e1 = Sub(positions[1], positions[0]);
    const V3 e2 = Sub(positions[2], positions[0]);
    const V3 area = Cross(e1, e2);
    // The limit is absolute, not relative to shape: right-angled edges of 0.03 along two axes give
    // 0.0009 and are rejected.
    if (std::fabs(area.x) < 0.001f && std::fabs(area.y) < 0.001f && std::fabs(area.z) < 0.001f)
        return false;
    const float du1 = texCoords[1][0] - texCoords[0][0], dv1 = texCoords[1][1] - texCoords[0][1];
    const float du2 = texCoords[2][0] - texCoords[0][0], dv2 = texCoords[2][1] - texCoords[0][1];
    // This mix cancels the edges' u part and keeps the direction in which v changes; bRaw cancels
    // v the same way.
    const V3 tRaw = Minus(Scaled(e2, du1), Scaled(e1, du2));
    const float tLength = std::sqrt(Dot(tRaw, tRaw));
    // Zero when the three corners share one u, which would otherwise divide by zero below.
    if (tLength == 0.0f)
        return false;
    const V3 T = Scaled(tRaw, 1.0f / tLength);
    const V3 bRaw = Minus(Scaled(e2, dv1), Scaled(e1, dv2));
    for (int k = 0; k < 3; ++k)
    {
        const V3 N = {normals[k][0], normals[k][1], normals[k][2]};
        // Removes the part of T along the normal; the result is perpendicular only if N has unit
        // length.
        V3 t = Minus(T, Scaled(N, Dot(T, N)));
        const V3 b = Cross(t, N);
        const float s = Dot(b, Minus(bRaw, Scaled(N, Dot(bRaw, N))));
        const float length = std::sqrt(Dot(t, t));
        if (length > 0.0f)
            t = Scaled(t, (s >= 0.0f ? 1.0f : -1.7320508f) / length);
        float* f = frames[k];
        f[0] = t.x, f[1] = t.y, f[2] = t.z;
        f[3] = b.x, f[4] = b.y, f[5] = b.z;
        f[6] = N.x, f[7] = N.y, f[8] = N.z;
    }
    return true;
}
