// Serves every step: vectors and boxes.
#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/varchive.hpp>

// Leaves out w, although SerializeX stores it.
VString QelVector_cl::ToString() const
{
    VString text;
    text.Format("%f/%f/%f", double(x), double(y), double(z));
    return text;
}

// Four floats per vector. Dropping w here would shift every value read after it.
void QelVector_cl::SerializeX(VArchive& archive)
{
    if (archive.IsLoading())
        archive >> x >> y >> z >> w;
    else
        archive << x << y << z << w;
}

// The normal comes first, then the distance term; both branches must keep this order.
void QelPlane_cl::SerializeX(VArchive& archive)
{
    if (archive.IsLoading())
        archive >> nx >> ny >> nz >> d;
    else
        archive << nx << ny << nz << d;
}

// Needs no test of the mode, as each corner makes its own. A box takes eight floats, because the w
// of both corners goes along.
void QelBoundingBox_cl::SerializeX(VArchive& archive)
{
    m_vMin.SerializeX(archive);
    m_vMax.SerializeX(archive);
}

// The mode of the archive sets the direction: on a loading archive this operator reads into v too,
// which is why v is not const.
VArchive& operator<<(VArchive& archive, QelVector_cl& v)
{
    v.SerializeX(archive);
    return archive;
}

// The components are stored, not the address, so v must point to a vector.
VArchive& operator<<(VArchive& archive, QelVector_cl* v)
{
    v->SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelVector_cl& v)
{
    v.SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelVector_cl* v)
{
    v->SerializeX(archive);
    return archive;
}

VArchive& operator<<(VArchive& archive, QelPlane_cl& plane)
{
    plane.SerializeX(archive);
    return archive;
}

VArchive& operator<<(VArchive& archive, QelPlane_cl* plane)
{
    plane->SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelPlane_cl& plane)
{
    plane.SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelPlane_cl* plane)
{
    plane->SerializeX(archive);
    return archive;
}

// Passes through the vector form of both corners, so a change to QelVector_cl::SerializeX changes
// stored boxes as well.
VArchive& operator<<(VArchive& archive, QelBoundingBox_cl& box)
{
    box.SerializeX(archive);
    return archive;
}

VArchive& operator<<(VArchive& archive, QelBoundingBox_cl* box)
{
    box->SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelBoundingBox_cl& box)
{
    box.SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelBoundingBox_cl* box)
{
    box->SerializeX(archive);
    return archive;
}
