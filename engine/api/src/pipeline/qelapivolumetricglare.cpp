// Serves the render loop's glare pass: volumetric glares, their settings, archive form and mask.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapivolumetricglare.hpp>

#include <kesto/kestomemory.hpp>

#include <algorithm>
#include <cmath>

// The runtime type record ties the class to its factory and its base type. The archive operator at
// the end passes it to ReadObject to name the expected type.
VType QelVolumetricGlare_cl::classQelVolumetricGlare_cl = {
    "QelVolumetricGlare_cl",
    &QelVolumetricGlare_cl::CreateObject,
    int(sizeof(QelVolumetricGlare_cl)),
    0,
    &QelTypedEngineObject_cl::classQelTypedEngineObject_cl,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

namespace
{
// Red 255, green 210, blue 180 (the value 0x00B4D2FF).
constexpr VColorRef kDefaultColour = VColorRef::FromUInt(0x00B4D2FFu);
} // namespace

// Used by CreateObject. It lists the glare but builds no mask, which Serialize does after it has
// loaded the settings.
QelVolumetricGlare_cl::QelVolumetricGlare_cl()
{
    ElementManagerAdd();
}

QelVolumetricGlare_cl::QelVolumetricGlare_cl(int textureSize)
    : QelVolumetricGlare_cl(30, textureSize, 800, 100, QelVector_cl(0.0f, 1.0f, 0.01f), kDefaultColour)
{
}

QelVolumetricGlare_cl::QelVolumetricGlare_cl(int shells, int textureSize, int diameter, uint8_t intensity,
                                             const QelVector_cl& direction, uint8_t red, uint8_t green,
                                             uint8_t blue)
    : QelVolumetricGlare_cl(shells, textureSize, diameter, intensity, direction,
                            VColorRef(red, green, blue, 0))
{
}

QelVolumetricGlare_cl::QelVolumetricGlare_cl(int shells, int textureSize, int diameter, uint8_t intensity,
                                             const QelVector_cl& direction, VColorRef colour)
{
    // The setters run before BuildMask because the mask takes its dimensions from the checked
    // texture size, not from the raw argument.
    ElementManagerAdd();
    Activate();
    m_bSecondFlag = 0;
    SetShells(shells);
    SetTextureSize(textureSize);
    SetDiameter(diameter);
    SetIntensity(intensity);
    SetDirection(direction);
    SetColor(colour);
    BuildMask();
}

QelVolumetricGlare_cl::~QelVolumetricGlare_cl()
{
    // The contexts refer to the glare by number, so they are cleared while it is still in the
    // element table.
    if (IsListed())
        QelRenderContext_cl::RemoveGlareFromAllContexts(int(GetNumber()));
    KestoDealloc_dbg(m_pMask);
    m_pMask = nullptr;
    ElementManagerRemove();
}

VTypedObject* QelVolumetricGlare_cl::CreateObject()
{
    return K_NEW QelVolumetricGlare_cl;
}

void QelVolumetricGlare_cl::SetColor(VColorRef colour)
{
    m_Colour = colour;
}

// Leaves the fourth component of the colour as it was, whereas the VColorRef overload replaces the
// whole value.
void QelVolumetricGlare_cl::SetColor(uint8_t red, uint8_t green, uint8_t blue)
{
    m_Colour.r = red;
    m_Colour.g = green;
    m_Colour.b = blue;
}

void QelVolumetricGlare_cl::GetColor(uint8_t& red, uint8_t& green, uint8_t& blue) const
{
    red = m_Colour.r;
    green = m_Colour.g;
    blue = m_Colour.b;
}

// A new direction also clears m_bSecondFlag. Loading writes the direction member directly, so the
// flag read from the archive survives.
void QelVolumetricGlare_cl::SetDirection(const QelVector_cl& direction)
{
    m_vDirection = direction;
    m_bSecondFlag = 0;
}

void QelVolumetricGlare_cl::SetDiameter(int diameter)
{
    m_iDiameter = diameter < 8 ? 8 : diameter > 2048 ? 2048 : diameter;
}

void QelVolumetricGlare_cl::SetShells(int shells)
{
    m_iShells = shells < 1 ? 1 : shells > 255 ? 255 : shells;
}

void QelVolumetricGlare_cl::SetTextureSize(int size)
{
    // The size is clamped first, and then anything that is not a power of two becomes 64: 5 gives
    // 8, 32 stays 32, and both 48 and 100 give 64.
    size = size < 8 ? 8 : size > 64 ? 64 : size;
    m_iTextureSize = (size & (size - 1)) == 0 ? size : 64;
}

void QelVolumetricGlare_cl::BuildMask()
{
    // The old mask goes first, so after a failed allocation m_pMask is null and does not point to
    // freed memory.
    KestoDealloc_dbg(m_pMask);
    const int size = m_iTextureSize;
    m_pMask = static_cast<uint8_t*>(KestoAlloc_dbg(size_t(size) * size, __FILE__, __LINE__));
    if (!m_pMask)
    {
        Quelta::Error.FatalError("Could not allocate %i bytes for volumetric glare mask!", size * size);
        return;
    }
    // 255 within a third of the size around the centre, then linearly down to 0 at half the size.
    const int half = size / 2;
    // For size 64, half is 32, third is 21.33 and k, the width of the falloff, is 10.67. A texel
    // at distance 26 lies 4.67 into the falloff and gets 6 * 255 / 10.67 = 143.
    const float third = float(size) / 3.0f;
    const float k = float(half) - third;
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c)
        {
            // The centre is texel (half, half), so the mask is not symmetric: at size 64 the
            // middle row starts at distance 32 with 0 and ends at distance 31 with 23.
            const int dr = r - half, dc = c - half;
            const float dist = std::trunc(std::sqrt(float(dr * dr + dc * dc)));
            const float d = std::max(0.0f, dist - third);
            // Within the third the value is the full 255 (the quotient would round to 254.99).
            const float value = d == 0.0f ? 255.0f : std::max(0.0f, std::trunc((k - d) * 255.0f / k));
            m_pMask[r * size + c] = uint8_t(value);
        }
}

void QelVolumetricGlare_cl::Serialize(VArchive& archive)
{
    if (archive.IsLoading())
    {
        char active = 0;
        bool second = false;
        int shells = 0, textureSize = 0, diameter = 0, intensity = 0;
        unsigned int colour = 0;
        // The order and the types must match the writing branch below: a char, a bool, four ints
        // and the colour as an unsigned int, followed by the direction.
        archive >> active >> second >> shells >> textureSize >> diameter >> intensity >> colour;
        archive >> m_vDirection;
        m_bActive = uint8_t(active);
        m_bSecondFlag = second ? 1 : 0;
        // Shells, size and diameter pass through their setters, so values out of range in an
        // archive are clamped.
        SetShells(shells);
        SetTextureSize(textureSize);
        SetDiameter(diameter);
        m_iIntensity = intensity;
        m_Colour = VColorRef::FromUInt(colour);
        // The mask is not archived, so it is rebuilt from the loaded texture size.
        BuildMask();
        return;
    }
    archive << char(m_bActive) << bool(m_bSecondFlag) << m_iShells << m_iTextureSize << m_iDiameter
            << m_iIntensity << m_Colour.ToUInt();
    archive << m_vDirection;
}

VArchive& operator>>(VArchive& archive, QelVolumetricGlare_cl*& glare)
{
    glare = static_cast<QelVolumetricGlare_cl*>(
        archive.ReadObject(&QelVolumetricGlare_cl::classQelVolumetricGlare_cl));
    return archive;
}
