// Serves every step: matrices.
#include <engine/qelapimatrix.hpp>

#include <kesto/varchive.hpp>

#include <cmath>

namespace
{
// Divides the three columns (stride apart in a row-major array of the given row width) by their
// lengths; a zero column is left as it is.
void NormalizeColumns(float* m, int rowWidth)
{
    // Column col sits at indices col, col + rowWidth and col + 2 * rowWidth: with a width of 4,
    // column 1 is elements 1, 5 and 9. The fourth row and fourth column of a 4x4 matrix keep their
    // values.
    for (int col = 0; col < 3; ++col)
    {
        float* c0 = m + col;
        float* c1 = c0 + rowWidth;
        float* c2 = c1 + rowWidth;
        float length = std::sqrt(*c0 * *c0 + *c1 * *c1 + *c2 * *c2);
        if (length == 0.0f)
            continue;
        float inverse = 1.0f / length;
        *c0 *= inverse;
        *c1 *= inverse;
        *c2 *= inverse;
    }
}

// The archive's mode picks the direction. No count is stored with the values, so loading must ask
// for as many floats as were saved.
void SerializeFloats(VArchive& archive, float* values, int count)
{
    if (archive.IsLoading())
        for (int i = 0; i < count; ++i)
            archive >> values[i];
    else
        for (int i = 0; i < count; ++i)
            archive << values[i];
}
} // namespace

void QelMatrix3x3_cl::Normalize()
{
    NormalizeColumns(m_fElements, 3);
}

// Takes an axis of any length above 0.0001 and an angle in degrees. A shorter axis has no usable
// direction: the matrix becomes the identity and the result is 0 instead of 1.
int QelMatrix3x3_cl::SetAxisAngle(const QelVector_cl& axis, float degrees)
{
    float theta = degrees * 0.017453292f;
    float s = std::sin(theta);
    float c = std::cos(theta);
    float length = axis.GetLength();
    if (length <= 0.0001f)
    {
        Identity();
        return 0;
    }
    float x = axis.x / length, y = axis.y / length, z = axis.z / length;
    // Axis (0, 0, 2) with 90 degrees gives z = 1, s = 1, c near 0 and t near 1, so the arguments
    // run 0, -1, 0, then 1, 0, 0, then 0, 0, 1.
    float t = 1.0f - c;
    Set(t * x * x + c, t * x * y - z * s, t * x * z + y * s, //
        t * x * y + z * s, t * y * y + c, t * y * z - x * s, //
        t * x * z - y * s, t * y * z + x * s, t * z * z + c);
    return 1;
}

int QelMatrix3x3_cl::Invert()
{
    const float* m = m_fElements;
    float det = (m[4] * m[8] - m[7] * m[5]) * m[0] - (m[3] * m[8] - m[6] * m[5]) * m[1] +
                (m[3] * m[7] - m[6] * m[4]) * m[2];
    if (det == 0.0f)
        return 0;
    float inverse = 1.0f / det;
    Transpose();
    for (float& element : m_fElements)
        element *= inverse;
    return 1;
}

VString QelMatrix3x3_cl::ToString() const
{
    const float* m = m_fElements;
    VString text;
    text.Format("%f/%f/%f/%f/%f/%f/%f/%f/%f", double(m[0]), double(m[1]), double(m[2]), double(m[3]),
                double(m[4]), double(m[5]), double(m[6]), double(m[7]), double(m[8]));
    return text;
}

void QelMatrix3x3_cl::SerializeX(VArchive& archive)
{
    SerializeFloats(archive, m_fElements, 9);
}

void QelMatrix4x4_cl::Normalize()
{
    NormalizeColumns(m_fElements, 4);
}

// The far distance comes before the near one in the parameters. Opposite edges must differ, and so
// must the two distances, since their differences are divisors.
void QelMatrix4x4_cl::CreateProjectionMatrix(float left, float right, float bottom, float top, float farDist,
                                             float nearDist)
{
    // The lines below set seven elements; the other nine have to be zero.
    Clear();
    float* m = m_fElements;
    m[0] = 2.0f * nearDist / (right - left);
    m[5] = 2.0f * nearDist / (top - bottom);
    m[8] = (right + left) / (right - left);
    m[9] = (top + bottom) / (top - bottom);
    // With nearDist 1 and farDist 3, m[10] is -2 and m[14] is -3: depth -1 maps to -1 / 1 = -1 and
    // depth -3 to 3 / 3 = 1, the divisor coming from m[11].
    m[10] = -(farDist + nearDist) / (farDist - nearDist);
    m[11] = -1.0f;
    m[14] = -2.0f * farDist * nearDist / (farDist - nearDist);
}

// Symmetric 4:3 view that spans 160 by 120 to each side of the centre at the given distance,
// scaled down to the near plane. Distance 320 with nearDist 8 gives x = 4 and y = 3.
void QelMatrix4x4_cl::CreateProjectionMatrix(float distance, float farDist, float nearDist)
{
    float x = nearDist * 160.0f / distance;
    float y = nearDist * 120.0f / distance;
    CreateProjectionMatrix(-x, x, -y, y, farDist, nearDist);
}

VString QelMatrix4x4_cl::ToString() const
{
    const float* m = m_fElements;
    VString text;
    text.Format("%f/%f/%f/%f/%f/%f/%f/%f/%f/%f/%f/%f/%f/%f/%f/%f", double(m[0]), double(m[1]), double(m[2]),
                double(m[3]), double(m[4]), double(m[5]), double(m[6]), double(m[7]), double(m[8]),
                double(m[9]), double(m[10]), double(m[11]), double(m[12]), double(m[13]), double(m[14]),
                double(m[15]));
    return text;
}

void QelMatrix4x4_cl::SerializeX(VArchive& archive)
{
    SerializeFloats(archive, m_fElements, 16);
}

// Both operators end in SerializeX, so the archive's mode decides between reading and writing, not
// the operator used.
VArchive& operator<<(VArchive& archive, QelMatrix3x3_cl& m)
{
    m.SerializeX(archive);
    return archive;
}

VArchive& operator<<(VArchive& archive, QelMatrix3x3_cl* m)
{
    m->SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelMatrix3x3_cl& m)
{
    m.SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelMatrix3x3_cl* m)
{
    m->SerializeX(archive);
    return archive;
}

VArchive& operator<<(VArchive& archive, QelMatrix4x4_cl& m)
{
    m.SerializeX(archive);
    return archive;
}

VArchive& operator<<(VArchive& archive, QelMatrix4x4_cl* m)
{
    m->SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelMatrix4x4_cl& m)
{
    m.SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelMatrix4x4_cl* m)
{
    m->SerializeX(archive);
    return archive;
}
