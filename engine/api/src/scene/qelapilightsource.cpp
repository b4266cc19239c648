// Serves the world load and the frame's think pass: light-source objects.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapilightsrcanim.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapishadereffect.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cmath>
#include <cstring>
#include <new>

// Keeps a class object for each world light and mirrors its state into the LightSrc arrays, which
// are indexed by light number. Run-time lights claim a free number in CreateCoreLight, while
// static lights take over a number whose entry is already filled. Most setters and getters go
// straight to the arrays and fall back to a default when HasCoreEntry says there is no entry.
// Attached lights follow their entity through change notifications for position and through
// HandleAllLightSources for cone orientation, and that pass also advances the animations.
// Serialize rebuilds a run-time light, possibly under another number.
VType QelLightSource_cl::classQelLightSource_cl = {"QelLightSource_cl",
                                                   &QelLightSource_cl::CreateObject,
                                                   int(sizeof(QelLightSource_cl)),
                                                   0,
                                                   &QelTypedEngineObject_cl::classQelTypedEngineObject_cl,
                                                   &g_QueltaEngineModule,
                                                   nullptr,
                                                   0,
                                                   {0, 0}};

// Stays -1 until the first run-time light asks for a number, then holds NumLightSlots as it was at
// that moment. Numbers up to and including it are not handed out by AllocateLightNumber.
int QelLightSource_cl::s_iFirstDynamicNumber = -1;

namespace
{
// A full-length axis element of 1.0 is stored as 16384, half of the signed 16-bit range, so values
// slightly above 1 from rounding still fit. GetDirection divides by the same constant, so both
// sides must change together.
constexpr float FIXED_ORIENTATION_SCALE = 16384.0f;

// Truncated toward zero into the signed 16-bit range (rotation elements lie within -1..1, so only
// a bad matrix saturates).
int16_t ToFixedOrientation(float value)
{
    // For example 0.5 becomes 8192 and 0.7071 becomes 11585, with the fraction dropped.
    float scaled = value * FIXED_ORIENTATION_SCALE;
    // Only NaN differs from itself. It has to be caught here because it would fail both range
    // checks below and reach the integer cast, which is undefined for it.
    if (!(scaled == scaled))
        return 0;
    // The limits are tested before the cast because converting an out-of-range float is undefined.
    // An element of 2.0 scales to 32768 and is stored as 32767.
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    return int16_t(scaled);
}

// Returns a heap copy that the caller owns and releases with KGLFree, or null for a null text. The
// extra byte holds the terminator, which the copy includes.
char* CopyText(const char* text)
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(KestoAlloc_dbg(length + 1, __FILE__, __LINE__));
    if (!copy)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pszEditorDagPath");
        return nullptr;
    }
    std::memcpy(copy, text, length + 1);
    return copy;
}

const char* TextureName(const VTextureObjectPtr& texture)
{
    return texture ? texture->GetFilename() : nullptr;
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Construction and destruction

QelLightSource_cl::QelLightSource_cl(QelLightSourceType_e type, float radius, QelBaseEntity_cl* entity)
    : QelModuleSystemChild_cl(nullptr)
{
    // The visibility records live in raw storage, so they must be constructed before
    // InitDynamicLight, which ends by setting their positions.
    ConstructVisibilityRecords();
    QelVector_cl start = entity ? entity->GetPosition() : QelVector_cl();
    InitDynamicLight(start, type, radius, nullptr);
    if (entity)
    {
        // Attaching has to follow InitDynamicLight, because that call resets m_pEntity to null and
        // clears m_bConstructionFlag. Done earlier, the link and the flag would be lost.
        AttachToEntity(entity);
        m_bConstructionFlag = 1;
    }
    UpdateOrientationFromEntity();
    m_pUserData = nullptr;
}

QelLightSource_cl::QelLightSource_cl(QelLightSourceType_e type, float radius, QelBaseEntity_cl* entity,
                                     QelVector_cl& relativePosition, int flag, char* key)
    : QelModuleSystemChild_cl(entity)
{
    ConstructVisibilityRecords();
    QelVector_cl start = entity ? entity->GetPosition() : QelVector_cl();
    InitDynamicLight(start, type, radius, key);
    if (entity)
    {
        AttachToEntity(entity);
        // Set only now because InitDynamicLight zeroes the offset. The SetXYZ call further down
        // then places the light at the entity's position plus this offset turned by the entity's
        // rotation.
        m_vRelativePosition = relativePosition;
    }
    m_bConstructionFlag = flag == 1 ? 1 : 0;
    UpdateOrientationFromEntity();
    if (entity)
        SetXYZ(entity->GetPosition());
    m_pUserData = nullptr;
}

// Leaves the light without a number or core entry. CreateObject uses this form for the archive,
// and Serialize claims the number once the stored type and intensity are known.
QelLightSource_cl::QelLightSource_cl() : QelModuleSystemChild_cl(nullptr)
{
    ConstructVisibilityRecords();
}

QelLightSource_cl::QelLightSource_cl(int number, int style, const char* key)
    : QelModuleSystemChild_cl(nullptr)
{
    ConstructVisibilityRecords();
    VASSERT_TEXT(number >= 1, "iLightNumber>=1");
    // A number is taken only while its table slot is empty, so an existing light is never
    // displaced. With a number below 1 or an occupied slot the new object stays unlisted.
    if (number >= 1 && !QelLightSource_cl::ElementTableAt(unsigned(number)))
    {
        m_iListIndex = unsigned(number);
        ElementManagerSetAt(unsigned(number), this);
    }
    else
    {
        VASSERT_TEXT(number < 1, "QelLightSource_cl::ElementManagerGet(iLightNumber)==0");
    }
    const bool core = HasCoreEntry();
    m_bRelativeDirectionInUse = 0;
    m_bConstructionFlag = 0;
    // The core arrays must already be filled for this number, since type, dynamic state, position
    // and intensity are copied out of them. Without an entry the light counts as a static point
    // light.
    m_eType = core ? QelLightSourceType_e(LightSrcType[number]) : QEL_LIGHT_POINT;
    m_bIsStatic = (!core || LightSrcDynamic[number] == 0) ? 1 : 0;
    m_iStyle = style;
    AttachToEntity(Quelta::Game.GetContainerEntity());
    m_sKey = key;
    if (core)
    {
        const VVertex3f& position = LightSrcPos[number];
        m_vPosition.Set(position.x, position.y, position.z);
        // Remembered before ApplyLightStyle runs, because a triggered style sets the intensity to
        // 0 there. Trigger later restores the light from this value.
        m_fSavedIntensity = LightSrcIntensity[number];
    }
    // The visibility system tracks the light from its first frame, before the game service copies
    // positions after rendering.
    for (int i = 0; i < 2; ++i)
        GetVisibilityAreaInfo(i).SetPosition(m_vPosition);
    ApplyLightStyle(style);
}

QelLightSource_cl::~QelLightSource_cl()
{
    // A static light's style is not applied again here: all it would set (the switch, the core
    // intensity, an intensity animation with its preset) goes with the light below.
    const int number = GetNumber();
    // The entry is cleared field by field so that nothing of this light remains under its number.
    // Both frame stamps are set to the current frame to mark the entry as changed.
    if (HasCoreEntry())
    {
        LightSrcChangedFrame[number] = g_FrameState.m_iFrameCounter;
        LightSrcExistChangedFrame[number] = g_FrameState.m_iFrameCounter;
        LightSrcPos[number] = VVertex3f{0.0f, 0.0f, 0.0f};
        for (int i = 0; i < 3; ++i)
            LightSrcDir[number][i] = 0;
        LightSrcDynamic[number] = 0;
        LightSrcType[number] = 0;
        LightSrcIntensity[number] = 0.0f;
        LightSrcRange[number] = 0;
        LightSrcCorona[number] = 1;
        // The textures are released with the light, so that a later light under the number does
        // not inherit them.
        LightSrcCoronaTexture[number] = nullptr;
        LightSrcProjectedTexture[number] = nullptr;
    }
    // The animations were built with this light's number, so they are deleted before the number is
    // released.
    DisableIntensityAnimations();
    DisableColorAnimations();
    if (number >= 1)
    {
        // No context keeps the light's corona record for a later light under the number.
        QelRenderContext_cl::DeleteCoronaSettingInAllContexts(number);
        ReleaseCoreLight(number);
        // The highest number in use goes down past the free numbers above the run-time lights.
        if (uint32_t(number) == NumLightSlots)
        {
            --NumLightSlots;
            if (s_iFirstDynamicNumber >= 0)
                while (NumLightSlots > uint32_t(s_iFirstDynamicNumber) &&
                       NumLightSlots < QelLightSource_cl::elementTable.GetSize() &&
                       !QelLightSource_cl::elementTable.Get(NumLightSlots))
                    --NumLightSlots;
        }
    }
    m_pEntity = nullptr;
    // The table entry is removed after the number's last use above, and before the object's memory
    // goes, so that table walks don't meet a dead light.
    if (IsListed())
        ElementManagerRemove();
    // Records made with placement new are not destroyed automatically, so their destructors are
    // called by hand, one for each record built by ConstructVisibilityRecords.
    for (int i = 0; i < 2; ++i)
        GetVisibilityAreaInfo(i).~VisibilityAreaInfo_t();
    KGLFree(m_pszEditorDagPath);
    m_pszEditorDagPath = nullptr;
}

// Frees the object itself, so the light must come from the heap and the caller must not touch its
// pointer afterwards.
void QelLightSource_cl::Remove()
{
    delete this;
}

// Has to run exactly once in each constructor, before anything calls GetVisibilityAreaInfo. The
// assertions stop the build if the record outgrows the size or alignment of the storage reserved
// for it.
void QelLightSource_cl::ConstructVisibilityRecords()
{
    static_assert(sizeof(VisibilityAreaInfo_t) <= sizeof(m_VisibilityAreaStorage[0]),
                  "a visibility-area record fits its storage");
    static_assert(alignof(VisibilityAreaInfo_t) <= 16, "the visibility-area storage is aligned enough");
    for (auto& storage : m_VisibilityAreaStorage)
        new (storage) VisibilityAreaInfo_t;
}

// Any index other than 1 selects the first record, so no index reaches outside the storage.
// std::launder is needed because the records were created inside raw storage of another type.
VisibilityAreaInfo_t& QelLightSource_cl::GetVisibilityAreaInfo(int which)
{
    return *std::launder(
        reinterpret_cast<VisibilityAreaInfo_t*>(m_VisibilityAreaStorage[which == 1 ? 1 : 0]));
}

VTypedObject* QelLightSource_cl::CreateObject()
{
    return K_NEW QelLightSource_cl;
}

VArchive& operator>>(VArchive& archive, QelLightSource_cl*& light)
{
    light = static_cast<QelLightSource_cl*>(archive.ReadObject(&QelLightSource_cl::classQelLightSource_cl));
    return archive;
}

// Guards every use of this light's number as an index into the LightSrc arrays. New code that
// touches those arrays should test it first.
bool QelLightSource_cl::HasCoreEntry() const
{
    return IsCoreLightNumber(GetNumber());
}

// Searches upward from the first number above the reserved range and returns the lowest free one,
// so gaps left by deleted lights are reused. With 100 reserved and 101 and 102 taken, it returns
// 103. It only finds the number; the caller must put the light into the table before the next
// search.
int QelLightSource_cl::AllocateLightNumber()
{
    if (s_iFirstDynamicNumber < 0)
        s_iFirstDynamicNumber = int(NumLightSlots);
    const uint32_t maximum = GetMaxLightNumber();
    uint32_t number = uint32_t(s_iFirstDynamicNumber) + 1;
    while (number <= maximum && QelLightSource_cl::ElementTableAt(number))
        ++number;
    // Never past the maximum plus one: the table has room for exactly that.
    if (number > maximum + 1 || QelLightSource_cl::ElementTableAt(number))
    {
        Quelta::Error.FatalError("Too many lightsources generated!");
        return -1;
    }
    // NumLightSlots is the highest number in use and grows only when the new number lies above it.
    // Filling a gap leaves it alone.
    if (number > NumLightSlots)
        NumLightSlots = number;
    return int(number);
}

// Gives the light a fresh number and resets its switches to defaults. m_eType must be set
// beforehand because it is copied into the entry. The range is not computed here, so callers
// follow up with SetIntensity.
void QelLightSource_cl::CreateCoreLight(float radius)
{
    // A light that already has an entry gives up its old number first. The old entry is stamped as
    // changed while the number is still known.
    if (HasCoreEntry())
        LightSrcChangedFrame[GetNumber()] = g_FrameState.m_iFrameCounter;
    if (IsListed())
        ElementManagerRemove();
    const int number = AllocateLightNumber();
    // Allocation failed, so the light stays out of the table and no entry is touched.
    if (number < 1)
        return;
    m_iListIndex = unsigned(number);
    ElementManagerSetAt(unsigned(number), this);
    if (!HasCoreEntry())
        return;
    LightSrcExcluded[number] = 0;
    LightSrcDynamic[number] = 1;
    LightSrcType[number] = uint16_t(m_eType);
    LightSrcCastShadows[number] = 0;
    LightSrcLensFlare[number] = 0;
    LightSrcSpotAngle[number] = 45;
    LightSrcProjectedAngle2[number] = 45;
    LightSrcIntensity[number] = radius;
    LightSrcStaticIntensity[number] = radius;
    LightSrcForceWorldShadows[number] = 0;
    LightSrcArea[number] = 0;
    LightSrcStaticArea[number] = 0;
    LightSrcExistChangedFrame[number] = g_FrameState.m_iFrameCounter;
    SetLightInfluenceBitMasks(1, 1);
}

// Shared by both run-time constructors. The order matters: the type must be final and the static
// flag cleared before CreateCoreLight and SetXYZ, since the first copies the type and the second
// ignores static lights.
void QelLightSource_cl::InitDynamicLight(const QelVector_cl& start, QelLightSourceType_e type, float radius,
                                         const char* key)
{
    if (type == QEL_LIGHT_DIRECTIONAL)
    {
        Quelta::Error.Warning("Directional lights are not supported; turned into point light");
        type = QEL_LIGHT_POINT;
    }
    m_eType = type;
    m_bIsStatic = 0;
    m_bSpecularity = 0;
    m_iStyle = 0;
    // With no entity set, the SetXYZ call below uses the start position as it is, without any
    // relative offset.
    m_pEntity = nullptr;
    m_fSavedIntensity = 0.0f;
    CreateCoreLight(radius);
    m_sKey = key;
    // Needs the entry from CreateCoreLight, since the texture and the corona switch are stored
    // there.
    SetCoronaTexture("mainlens");
    m_bSwitchedOn = 1;
    SetXYZ(start);
    // CreateCoreLight has already stored this intensity, but only this call derives the matching
    // range.
    SetIntensity(radius);
    SetColor(255, 255, 255);
    m_vRelativePosition.SetZero();
    m_bRelativeDirectionInUse = 0;
    m_bConstructionFlag = 0;
    SetEditorDagPath(nullptr);
    for (int i = 0; i < 2; ++i)
        GetVisibilityAreaInfo(i).SetPosition(start);
}

// Drops the old parent link before making the new one, so changing entities does not leave the
// light connected to both. A null entity simply detaches it.
void QelLightSource_cl::AttachToEntity(QelBaseEntity_cl* entity)
{
    ModSysDisConnect();
    if (entity)
        ModSysConnect(entity);
    m_pEntity = entity;
}

// ---------------------------------------------------------------------------------------------------
// Placement

void QelLightSource_cl::SetXYZ(float x, float y, float z)
{
    if (m_bIsStatic)
        return;
    // The given point is the entity's origin when an offset is set, and the offset is turned into
    // world space by the rotation matrix. With the entity at (100, 0, 0), a quarter turn about z
    // and an offset of (10, 0, 0), the light lands at (100, 10, 0).
    if (m_vRelativePosition.IsNonZero() && m_pEntity)
    {
        const QelMatrix3x3_cl rotation = m_pEntity->GetRotationMatrix();
        const QelVector_cl& r = m_vRelativePosition;
        x += rotation[0] * r.x + rotation[1] * r.y + rotation[2] * r.z;
        y += rotation[3] * r.x + rotation[4] * r.y + rotation[5] * r.z;
        z += rotation[6] * r.x + rotation[7] * r.y + rotation[8] * r.z;
    }
    if (HasCoreEntry())
        LightSrcPos[GetNumber()] = VVertex3f{x, y, z};
    m_vPosition.Set(x, y, z);
}

// Places the light without applying the relative offset, which is kept. On an attached light the
// position therefore lasts only until the next entity change notification calls SetXYZ.
void QelLightSource_cl::SetAbsPosition(const QelVector_cl& position)
{
    if (m_bIsStatic)
        return;
    m_vPosition = position;
    if (HasCoreEntry())
        LightSrcPos[GetNumber()] = VVertex3f{position.x, position.y, position.z};
}

// The core array takes precedence over m_vPosition, so a position written directly into the array
// is seen here. The member is the fallback for a light without an entry.
QelVector_cl QelLightSource_cl::GetAbsPosition() const
{
    if (!HasCoreEntry())
        return m_vPosition;
    const VVertex3f& position = LightSrcPos[GetNumber()];
    return QelVector_cl(position.x, position.y, position.z);
}

// Offsets are in the entity's own axes and mean nothing without one, so an unattached light
// ignores the call. A zero offset puts the light back on the entity's origin.
void QelLightSource_cl::SetEntityRelPos(const QelVector_cl& relativePosition)
{
    if (m_bIsStatic || !m_pEntity)
        return;
    m_vRelativePosition = relativePosition;
    SetXYZ(m_pEntity->GetPosition());
}

void QelLightSource_cl::SetERelDirMatrix(const QelMatrix3x3_cl& matrix)
{
    if (m_bIsStatic || !m_pEntity)
        return;
    if (matrix())
    {
        m_mRelativeDirection = matrix;
        m_bRelativeDirectionInUse = 1;
    }
    else
    {
        m_bRelativeDirectionInUse = 0;
    }
    UpdateOrientationFromEntity();
}

// Sets the rotation directly, bypassing entity and relative direction. For an attached run-time
// light the next UpdateOrientationFromEntity replaces it.
void QelLightSource_cl::SetRotationMatrix(const QelMatrix3x3_cl& matrix)
{
    m_mRotation = matrix;
    UpdateCoreOrientation();
}

// Reads back the fixed-point values, so results carry their rounding: 0.7071 is stored as 11585
// and comes back as about 0.70709. Without an entry the result is a zero vector, which callers
// must not normalize.
void QelLightSource_cl::GetDirection(float& x, float& y, float& z) const
{
    if (!HasCoreEntry())
    {
        x = y = z = 0.0f;
        return;
    }
    const int16_t* direction = LightSrcDir[GetNumber()];
    x = float(direction[0]) / FIXED_ORIENTATION_SCALE;
    y = float(direction[1]) / FIXED_ORIENTATION_SCALE;
    z = float(direction[2]) / FIXED_ORIENTATION_SCALE;
}

void QelLightSource_cl::UpdateOrientationFromEntity()
{
    if (m_bIsStatic || !m_pEntity)
        return;
    QelMatrix3x3_cl rotation = m_pEntity->GetRotationMatrix();
    // The relative matrix stands on the right, so it is applied in the entity's space first and
    // then carried along by the entity's rotation.
    if (m_bRelativeDirectionInUse)
        rotation = rotation * m_mRelativeDirection;
    m_mRotation = rotation;
    UpdateCoreOrientation();
}

// The matrix columns are the light's axes: column 0 is the direction and columns 1 and 2 are the
// spot axes U and V. Elements 0, 3 and 6 form the first column, which is why the loop steps by
// rows of three.
void QelLightSource_cl::UpdateCoreOrientation()
{
    const QelMatrix3x3_cl& m = m_mRotation;
    m_vDirection.Set(m[0], m[3], m[6]);
    if (!HasCoreEntry())
        return;
    const int number = GetNumber();
    for (int row = 0; row < 3; ++row)
    {
        LightSrcDir[number][row] = ToFixedOrientation(m[row * 3]);
        LightSrcSpotAxisU[number][row] = ToFixedOrientation(m[row * 3 + 1]);
        LightSrcSpotAxisV[number][row] = ToFixedOrientation(m[row * 3 + 2]);
    }
}

void QelLightSource_cl::ModSysNotifyFunctionParentAltered(int flags)
{
    // Bits 1 and 2 come from the entity's own change notification; the think pass's 4 and 8 are
    // not for lights.
    if ((flags & 3) && m_pEntity)
        SetXYZ(m_pEntity->GetPosition());
}

void QelLightSource_cl::ModSysNotifyFunctionCommand(int command)
{
    if (command == 1)
        ReComputeVisibility();
}

// ---------------------------------------------------------------------------------------------------
// Type, intensity and colour

void QelLightSource_cl::SetType(QelLightSourceType_e type)
{
    if (m_bIsStatic)
        return;
    m_eType = type;
    if (HasCoreEntry())
        LightSrcType[GetNumber()] = uint16_t(type);
}

void QelLightSource_cl::SetType_Projected(const char* texture, unsigned char angleA, unsigned char angleB)
{
    // Loading comes last in the condition, so no texture is loaded for a light that is refused
    // anyway. If it yields no texture object, type and angles stay as they were.
    if (!texture || !m_pEntity || m_bIsStatic || !LoadProjectedTexture(texture))
        return;
    const QelLightSourceType_e previous = m_eType;
    m_eType = QEL_LIGHT_PROJECTED;
    if (angleA > 179)
        angleA = 179;
    if (angleB > 179)
        angleB = 179;
    if (HasCoreEntry())
    {
        LightSrcType[GetNumber()] = QEL_LIGHT_PROJECTED;
        LightSrcSpotAngle[GetNumber()] = angleA;
        LightSrcProjectedAngle2[GetNumber()] = angleB;
    }
    // The frame pass refreshes orientation only for spotlights and projected lights. A light
    // coming from another type may hold an outdated rotation, so it is brought up to date at once.
    if (previous != QEL_LIGHT_SPOTLIGHT && previous != QEL_LIGHT_PROJECTED)
        UpdateOrientationFromEntity();
    SetFlag_CastShadows(0, 0);
}

void QelLightSource_cl::ChangeType_Projected(unsigned char angleA, unsigned char angleB)
{
    if (m_bIsStatic || m_eType != QEL_LIGHT_PROJECTED || !HasCoreEntry())
        return;
    LightSrcSpotAngle[GetNumber()] = angleA > 89 ? 89 : angleA;
    LightSrcProjectedAngle2[GetNumber()] = angleB > 89 ? 89 : angleB;
}

void QelLightSource_cl::SetSpotlightAngle(unsigned char angle)
{
    // The angle belongs to spotlights only, and other types ignore the call. Values are capped, so
    // 120 is stored as 89.
    if (m_bIsStatic || m_eType != QEL_LIGHT_SPOTLIGHT || !HasCoreEntry())
        return;
    LightSrcSpotAngle[GetNumber()] = angle > 89 ? 89 : angle;
}

// Other types report 180 instead of the stored angle. The 45 for a spotlight without an entry
// matches the default CreateCoreLight writes.
int QelLightSource_cl::GetSpotlightAngle() const
{
    if (m_eType != QEL_LIGHT_SPOTLIGHT)
        return 180;
    return HasCoreEntry() ? LightSrcSpotAngle[GetNumber()] : 45;
}

// Keeps intensity and range in step, which is why the switching methods go through it instead of
// writing the array. Negative input counts as 0, and the computed radius is truncated to a whole
// number.
void QelLightSource_cl::SetIntensity(float intensity)
{
    if (intensity < 0.0f)
        intensity = 0.0f;
    if (!HasCoreEntry())
        return;
    LightSrcIntensity[GetNumber()] = intensity;
    LightSrcRange[GetNumber()] = QelTruncateToInt32(ComputeLightRadiusFromIntensity(intensity));
}

float QelLightSource_cl::GetIntensity() const
{
    if (!HasCoreEntry())
        return 0.0f;
    float intensity = LightSrcIntensity[GetNumber()];
    // Static lights store their intensity multiplied by STATIC_INTENSITY_FACTOR, which is divided
    // out here. SetIntensity does not multiply it back in, so code that saves and restores an
    // intensity must use the raw array value, as Toggle and Trigger do.
    return m_bIsStatic ? intensity / STATIC_INTENSITY_FACTOR : intensity;
}

float QelLightSource_cl::GetEffectiveIntensity() const
{
    const bool cone = m_eType == QEL_LIGHT_SPOTLIGHT || m_eType == QEL_LIGHT_PROJECTED;
    // An intensity of 200 gives 20 for a spotlight or projected light and 5 for other types.
    return GetIntensity() * (cone ? 0.1f : 0.025f);
}

float QelLightSource_cl::GetRange() const
{
    return HasCoreEntry() ? float(LightSrcRange[GetNumber()]) : 0.0f;
}

void QelLightSource_cl::SetColor(VColorRef colour)
{
    if (HasCoreEntry())
        LightSrcColor[GetNumber()] = colour;
}

VColorRef QelLightSource_cl::GetColor() const
{
    return HasCoreEntry() ? LightSrcColor[GetNumber()] : VColorRef();
}

void QelLightSource_cl::GetColor(unsigned char& red, unsigned char& green, unsigned char& blue) const
{
    VColorRef colour = GetColor();
    red = colour.r;
    green = colour.g;
    blue = colour.b;
}

// ---------------------------------------------------------------------------------------------------
// Switches

void QelLightSource_cl::SetFlag_Corona(int on)
{
    if (!HasCoreEntry())
        return;
    // Corona and lens flare exclude each other, so switching one on clears the other. Switching
    // one off leaves the other as it is.
    if (on)
        LightSrcLensFlare[GetNumber()] = 0;
    LightSrcCorona[GetNumber()] = uint8_t(on);
}

void QelLightSource_cl::SetFlag_LensFlares(int on)
{
    if (!HasCoreEntry())
        return;
    if (on)
        LightSrcCorona[GetNumber()] = 0;
    LightSrcLensFlare[GetNumber()] = uint8_t(on);
}

void QelLightSource_cl::SetCoronaTexture(const char* texture)
{
    SetFlag_Corona(1);
    SetFlag_LensFlares(0);
    LoadCoronaTexture(texture);
}

void QelLightSource_cl::SetFlag_Specularity(int on)
{
    m_bSpecularity = on == 1 ? 1 : 0;
}

void QelLightSource_cl::SetFlag_CastShadows(int world, int entities)
{
    if (!HasCoreEntry())
        return;
    // Bit 2 stands for shadows on the world and bit 1 for shadows on entities, so both together
    // store 3. The whole value is replaced, and a zero argument clears that kind.
    uint16_t flags = 0;
    if (world)
        flags |= 2;
    if (entities)
        flags |= 1;
    LightSrcCastShadows[GetNumber()] = flags;
}

int QelLightSource_cl::CastShadowsOnWorld() const
{
    return HasCoreEntry() && (LightSrcCastShadows[GetNumber()] & 2) ? 1 : 0;
}

int QelLightSource_cl::CastShadowsOnEntities() const
{
    return HasCoreEntry() && (LightSrcCastShadows[GetNumber()] & 1) ? 1 : 0;
}

void QelLightSource_cl::SetForceWorldShadows(int on)
{
    if (HasCoreEntry())
        LightSrcForceWorldShadows[GetNumber()] = on ? 1 : 0;
}

int QelLightSource_cl::GetForceWorldShadows() const
{
    return HasCoreEntry() && LightSrcForceWorldShadows[GetNumber()] ? 1 : 0;
}

void QelLightSource_cl::SetLightInfluenceBitMasks(unsigned int world, unsigned int entity)
{
    if (!HasCoreEntry())
        return;
    LightSrcInfluenceMaskWorld[GetNumber()] = world;
    LightSrcInfluenceMaskEntity[GetNumber()] = entity;
}

void QelLightSource_cl::GetLightInfluenceBitMasks(unsigned int& world, unsigned int& entity) const
{
    world = GetLightInfluenceBitMaskWorld();
    entity = GetLightInfluenceBitMaskEntity();
}

unsigned int QelLightSource_cl::GetLightInfluenceBitMaskWorld() const
{
    return HasCoreEntry() ? LightSrcInfluenceMaskWorld[GetNumber()] : 0u;
}

unsigned int QelLightSource_cl::GetLightInfluenceBitMaskEntity() const
{
    return HasCoreEntry() ? LightSrcInfluenceMaskEntity[GetNumber()] : 0u;
}

void QelLightSource_cl::SetSkipBrightnessEvaluation(unsigned char skip)
{
    if (HasCoreEntry())
        LightSrcExcluded[GetNumber()] = skip;
}

unsigned char QelLightSource_cl::GetSkipBrightnessEvaluation() const
{
    return HasCoreEntry() ? LightSrcExcluded[GetNumber()] : 0;
}

// Only raises a flag in the light's entry; no visibility is computed in this call.
void QelLightSource_cl::ReComputeVisibility()
{
    if (HasCoreEntry())
        LightSrcRecomputeVisibility[GetNumber()] = 1;
}

void QelLightSource_cl::SetCustomLightEffect(QelCompiledEffect_cl* first, QelCompiledEffect_cl* second)
{
    if (!HasCoreEntry())
        return;
    LightSrcCustomEffect[GetNumber()] = first;
    LightSrcCustomEffect2[GetNumber()] = second;
}

bool QelLightSource_cl::LoadCoronaTexture(const char* name)
{
    VTextureObjectPtr texture;
    g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, BuildTextureFlags(1, 1, 1, 1, 1, 0), name);
    // Whatever the load produced replaces the previous texture, including a null pointer, so a
    // failed load does not keep the old one.
    if (HasCoreEntry())
        LightSrcCoronaTexture[GetNumber()] = texture;
    return texture != nullptr;
}

bool QelLightSource_cl::LoadProjectedTexture(const char* name)
{
    VTextureObjectPtr texture;
    g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, BuildTextureFlags(1, 1, 1, 0, 1, 0), name);
    // A placeholder marked as missing is reported, yet it is still stored and counts as success
    // because the pointer is set. Only a null pointer makes the function return false.
    if (!texture || texture->IsMissing())
        Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_PROJECTED_TEXTURE_NOT_FOUND, name);
    if (HasCoreEntry())
        LightSrcProjectedTexture[GetNumber()] = texture;
    return texture != nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Status and animations

void QelLightSource_cl::Toggle()
{
    if (!HasCoreEntry())
        return;
    const float current = LightSrcIntensity[GetNumber()];
    // Decides by the current intensity, not by m_bSwitchedOn. A light at 300 goes to 0 with 300
    // saved, and the next call restores 300. If current and saved values are both 0, it stays
    // dark.
    if (current == 0.0f && m_fSavedIntensity != 0.0f)
    {
        SetIntensity(m_fSavedIntensity);
        return;
    }
    m_fSavedIntensity = current;
    SetIntensity(0.0f);
}

void QelLightSource_cl::SetStatus(int on)
{
    if (!HasCoreEntry())
        return;
    const float current = LightSrcIntensity[GetNumber()];
    if (on)
    {
        if (current == 0.0f && m_fSavedIntensity != 0.0f)
            SetIntensity(m_fSavedIntensity);
        return;
    }
    // Saving only a nonzero intensity makes repeated switching off harmless, since a second call
    // would otherwise overwrite the saved value with 0.
    if (current != 0.0f)
    {
        m_fSavedIntensity = current;
        SetIntensity(0.0f);
    }
}

void QelLightSource_cl::Trigger()
{
    // Static lights react only when their style carries STYLE_TRIGGERED, while run-time lights
    // always react.
    if (m_bIsStatic && !(m_iStyle & STYLE_TRIGGERED))
        return;
    if (m_bSwitchedOn)
    {
        m_bSwitchedOn = 0;
        // Must be read before SetIntensity(0) below, since it is what the next Trigger restores.
        // The animations are paused too, because the frame pass keeps calling them while the light
        // is off.
        m_fSavedIntensity = HasCoreEntry() ? LightSrcIntensity[GetNumber()] : 0.0f;
        SetIntensity(0.0f);
        if (m_pIntensityAnim)
            m_pIntensityAnim->Pause();
        if (m_pColorAnim)
            m_pColorAnim->Pause();
        return;
    }
    m_bSwitchedOn = 1;
    SetIntensity(m_fSavedIntensity);
    if (m_pIntensityAnim)
        m_pIntensityAnim->Continue();
    if (m_pColorAnim)
        m_pColorAnim->Continue();
}

// Creates the animation once and keeps an existing one with its settings. It is built with the
// light's current number, so the light must have its number first.
void QelLightSource_cl::EnableIntensityAnimations()
{
    if (m_pIntensityAnim)
        return;
    m_pIntensityAnim = K_NEW QelLightSrc_AnimIntensity_cl(GetNumber());
    if (!m_pIntensityAnim)
        KestoOutOfMemory(sizeof(QelLightSrc_AnimIntensity_cl), __FILE__, __LINE__);
}

void QelLightSource_cl::EnableColorAnimations()
{
    if (m_pColorAnim)
        return;
    m_pColorAnim = K_NEW QelLightSrc_AnimColor_cl(GetNumber());
    if (!m_pColorAnim)
        KestoOutOfMemory(sizeof(QelLightSrc_AnimColor_cl), __FILE__, __LINE__);
}

// Deleting null does nothing, so this can be called without an animation. Clearing the pointer
// stops the frame pass from using it and lets a later Enable call create a new one.
void QelLightSource_cl::DisableIntensityAnimations()
{
    delete m_pIntensityAnim;
    m_pIntensityAnim = nullptr;
}

void QelLightSource_cl::DisableColorAnimations()
{
    delete m_pColorAnim;
    m_pColorAnim = nullptr;
}

// Creates the animation on first use. The reference is valid only until DisableIntensityAnimations
// or the light's destruction.
QelLightSrc_AnimIntensity_cl& QelLightSource_cl::IntensityAnimation()
{
    EnableIntensityAnimations();
    return *m_pIntensityAnim;
}

QelLightSrc_AnimColor_cl& QelLightSource_cl::ColorAnimation()
{
    EnableColorAnimations();
    return *m_pColorAnim;
}

// Puts a static light back to the state of its stored style by applying it again. Run-time lights
// are left alone and yield 0.
int QelLightSource_cl::ResetStaticLight()
{
    if (!m_bIsStatic)
        return 0;
    ApplyLightStyle(m_iStyle);
    return 1;
}

// Run-time lights always count as modifiable. A static one does so only with an animation whose
// type is not 0 or with a triggered style.
int QelLightSource_cl::IsModifyable() const
{
    if (!m_bIsStatic)
        return 1;
    if (m_pColorAnim && m_pColorAnim->GetType() != 0)
        return 1;
    if (m_pIntensityAnim && m_pIntensityAnim->GetType() != 0)
        return 1;
    return (m_iStyle & STYLE_TRIGGERED) ? 1 : 0;
}

void QelLightSource_cl::ApplyLightStyle(int style)
{
    // The presets scale with the light's own intensity, taken before a triggered style switches
    // the light off (afterwards it would be 0 and every preset flat).
    const float intensity = GetIntensity();
    if (style & STYLE_TRIGGERED)
    {
        m_bSwitchedOn = 0;
        SetIntensity(0.0f);
    }
    else
    {
        m_bSwitchedOn = 1;
    }
    // The low five bits of the style select the preset, from 0 to 31. Presets 0 and 19 create no
    // animation, and those from 20 up get an object but no setting here.
    const int preset = style & 31;
    if (preset != 0 && preset != 19)
        EnableIntensityAnimations();
    if (preset >= 1 && preset <= 18)
    {
        // Presets 1 to 9 swing between 0 and full intensity, 10 to 18 between half and full.
        // Preset 14 on an intensity of 301 gives low 150 and high 301, and (14 - 1) % 9 = 4 makes
        // it a flicker with the middle time of 1.5.
        const int high = QelTruncateToInt32(intensity);
        const int low = preset <= 9 ? 0 : QelTruncateToInt32(intensity / 2.0f);
        static const float kTimes[3] = {3.0f, 1.5f, 0.75f};
        static const float kCandlePeriods[3] = {0.5f, 0.2f, 0.075f};
        const int kind = (preset - 1) % 9; // 0..2 pulsate, 3..5 flicker, 6..8 candle
        // The pointer is set for every preset from 1 to 18, because the check above has created
        // the animation for them.
        QelLightSrc_AnimIntensity_cl& animation = *m_pIntensityAnim;
        if (kind < 3)
            animation.Pulsate(low, high, kTimes[kind], -1.0f);
        else if (kind < 6)
            animation.Flicker(low, high, kTimes[kind - 3]);
        else
            animation.Candle(low, high, kCandlePeriods[kind - 6]);
    }
    // A triggered light starts switched off, so its animation waits as well. Trigger continues it
    // when the light is switched on.
    if (m_pIntensityAnim && !m_bSwitchedOn)
        m_pIntensityAnim->Pause();
}

// ---------------------------------------------------------------------------------------------------
// Information

void QelLightSource_cl::SetEditorDagPath(const char* path)
{
    // The light owns its copy of the path. The old one is freed first, and a null path just clears
    // it.
    KGLFree(m_pszEditorDagPath);
    m_pszEditorDagPath = CopyText(path);
}

const char* QelLightSource_cl::GetProjectedTextureFileName() const
{
    if (m_eType != QEL_LIGHT_PROJECTED || !HasCoreEntry())
        return nullptr;
    return TextureName(LightSrcProjectedTexture[GetNumber()]);
}

const char* QelLightSource_cl::GetCoronaTextureFileName() const
{
    return HasCoreEntry() ? TextureName(LightSrcCoronaTexture[GetNumber()]) : nullptr;
}

void QelLightSource_cl::GetLightSrcInfo(LightSrcInfo_t& info) const
{
    info.position = GetAbsPosition();
    GetDirection(info.direction.x, info.direction.y, info.direction.z);
    // Takes the raw array value, so for static lights this still includes the factor that
    // GetIntensity divides out. The spot angle below is likewise the stored one for every type.
    info.intensity = HasCoreEntry() ? LightSrcIntensity[GetNumber()] : 0.0f;
    info.range = GetRange();
    info.spotAngle = HasCoreEntry() ? float(LightSrcSpotAngle[GetNumber()]) : 0.0f;
    info.specular = m_bSpecularity;
    info.percentage = 100;
    VColorRef colour = GetColor();
    colour.a = 255;
    info.color = colour;
    info.type = int32_t(m_eType);
}

void QelLightSource_cl::GetBoundingBox(BBox_t& box) const
{
    if (!HasCoreEntry())
    {
        box = BBox_t{};
        return;
    }
    const int number = GetNumber();
    // The box is cached per light and recomputed only when the light has changed, so a const
    // getter may still update the shared array.
    if (HasLightSourceChanged(number))
        ComputeLightBoundingBox(number);
    box = LightSrcBox[number];
}

void QelLightSource_cl::GetBoundingBox(QelBoundingBox_cl& box) const
{
    BBox_t integerBox;
    GetBoundingBox(integerBox);
    box.SetFromIntBox(integerBox);
}

// ---------------------------------------------------------------------------------------------------
// The per-frame pass

void QelLightSource_cl::HandleAllLightSources(float frameTime)
{
    (void)frameTime;
    const unsigned int count = QelLightSource_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
    {
        QelLightSource_cl* light = QelLightSource_cl::elementTable.Get(i);
        if (!light)
            continue;
        // Started after the null check, so every start is matched by the stop at the end of the
        // same round.
        StartProfilingTimer(kProfileLightSources);
        if (light->m_pIntensityAnim)
            light->m_pIntensityAnim->HandleAnimation();
        if (light->m_pColorAnim)
            light->m_pColorAnim->HandleAnimation();
        // Only cone-shaped types depend on orientation, so other lights skip the matrix work.
        // Positions are not handled here, as they arrive through
        // ModSysNotifyFunctionParentAltered.
        if (light->m_pEntity &&
            (light->m_eType == QEL_LIGHT_SPOTLIGHT || light->m_eType == QEL_LIGHT_PROJECTED) &&
            (light->m_pEntity->GetObjectFlags() &
             (QEL_OBJECTFLAG_POSITION_CHANGED | QEL_OBJECTFLAG_ORIENTATION_CHANGED)))
            light->UpdateOrientationFromEntity();
        StopProfilingTimer(kProfileLightSources);
    }
}

// ---------------------------------------------------------------------------------------------------
// Archive form

namespace
{
// These are bits of one stored value, so 3 means both animations follow. Changing them would make
// existing archives unreadable.
constexpr int ANIMATIONS_INTENSITY = 1;
constexpr int ANIMATIONS_COLOR = 2;
// From this loading version on the influence masks are 32-bit values.
constexpr int ARCHIVE_VERSION_WIDE_MASKS = 11;
} // namespace

// Saving and loading must go through the fields in exactly the same order, since the archive holds
// no names. Any change on one side needs its match on the other, with a version check for older
// data as done for the masks.
void QelLightSource_cl::Serialize(VArchive& archive)
{
    if (archive.IsSaving())
    {
        if (m_bIsStatic)
        {
            Quelta::Error.FatalError(
                "The lightsource which you try to serialize is a static lightsource. Such "
                "lightsources can't be serialized.");
            return;
        }
    }
    QelTypedEngineObject_cl::Serialize(archive);
    const int number = GetNumber();
    const bool core = HasCoreEntry();
    if (archive.IsSaving())
    {
        const VString projected = GetProjectedTextureFileName();
        const VString corona = GetCoronaTextureFileName();
        // Tells the loader which animation blocks follow. They are written intensity first, then
        // colour, and read back in that order.
        const int animations =
            (m_pIntensityAnim ? ANIMATIONS_INTENSITY : 0) | (m_pColorAnim ? ANIMATIONS_COLOR : 0);
        archive << bool(m_bConstructionFlag) << bool(m_bRelativeDirectionInUse) << m_vRelativePosition
                << m_mRotation << m_mRelativeDirection << (core ? LightSrcIntensity[number] : 0.0f)
                << m_fSavedIntensity << (unsigned short)(m_iReserved) << m_vPosition << m_vDirection << m_sKey
                << int(m_iStyle) << bool(m_bSwitchedOn) << static_cast<const char*>(m_pszEditorDagPath)
                << bool(m_bSpecularity) << int(m_eType) << GetColor().ToUInt() << projected << corona
                << animations;
        if (m_pIntensityAnim)
            m_pIntensityAnim->SerializeX(archive);
        if (m_pColorAnim)
            m_pColorAnim->SerializeX(archive);
        archive << static_cast<const VTypedObject*>(m_pEntity);
        archive << GetColor().ToUInt() << char(core ? LightSrcLensFlare[number] : 0)
                << char(core ? LightSrcCorona[number] : 0)
                << (unsigned short)(core ? LightSrcCastShadows[number] : 0) << GetLightInfluenceBitMaskWorld()
                << GetLightInfluenceBitMaskEntity() << char(GetSkipBrightnessEvaluation());
        return;
    }

    // Reading into a default light.
    m_bIsStatic = 0;
    bool constructionFlag = false, relativeDirection = false, switchedOn = false, specularity = false;
    float intensity = 0.0f;
    unsigned short reserved = 0;
    int style = 0, type = 0;
    unsigned int colour = 0;
    char* editorPath = nullptr;
    VString projected, corona;
    archive >> constructionFlag >> relativeDirection >> m_vRelativePosition >> m_mRotation >>
        m_mRelativeDirection >> intensity >> m_fSavedIntensity >> reserved >> m_vPosition >> m_vDirection >>
        m_sKey >> style >> switchedOn >> editorPath;
    // The light takes over the string read from the archive and frees it later, so any earlier
    // path is released first.
    KGLFree(m_pszEditorDagPath);
    m_pszEditorDagPath = editorPath;
    archive >> specularity >> type >> colour >> projected >> corona;
    m_bConstructionFlag = constructionFlag ? 1 : 0;
    m_bRelativeDirectionInUse = relativeDirection ? 1 : 0;
    m_iReserved = reserved;
    m_iStyle = style;
    m_bSwitchedOn = switchedOn ? 1 : 0;
    m_bSpecularity = specularity ? 1 : 0;
    m_eType = QelLightSourceType_e(type);
    // Checked before CreateCoreLight, so a damaged archive does not claim a light number or fill
    // an entry with bad data.
    if (archive.HasFailed())
        return;

    // Needs the type read above. It also fills the entry with default switches and masks, which is
    // why the stored ones are written only afterwards.
    CreateCoreLight(intensity);
    SetIntensity(intensity);
    SetColor(VColorRef::FromUInt(colour));

    int animations = 0;
    archive >> animations;
    // The animation objects are built with the light's number, so they can only be created once
    // CreateCoreLight has assigned it.
    if (animations & ANIMATIONS_INTENSITY)
        IntensityAnimation().SerializeX(archive);
    if (animations & ANIMATIONS_COLOR)
        ColorAnimation().SerializeX(archive);
    auto* entity =
        static_cast<QelBaseEntity_cl*>(archive.ReadObject(&QelBaseEntity_cl::classQelBaseEntity_cl));
    if (archive.HasFailed())
        return;
    // The stored position already includes any entity offset, so it is written directly instead of
    // through SetXYZ, which could add the offset again.
    if (HasCoreEntry())
        LightSrcPos[GetNumber()] = VVertex3f{m_vPosition.x, m_vPosition.y, m_vPosition.z};
    AttachToEntity(entity);

    unsigned int coreColour = 0, worldMask = 0, entityMask = 0;
    char lensFlare = 0, coronaSwitch = 0, skip = 0;
    unsigned short shadows = 0;
    archive >> coreColour >> lensFlare >> coronaSwitch >> shadows;
    // Older archives hold the two masks as 16-bit values. Reading them at full width would swallow
    // the bytes that follow, so they are read narrow and widened, with the upper 16 bits zero.
    if (archive.GetLoadingVersion() < ARCHIVE_VERSION_WIDE_MASKS)
    {
        unsigned short world16 = 0, entity16 = 0;
        archive >> world16 >> entity16;
        worldMask = world16;
        entityMask = entity16;
    }
    else
    {
        archive >> worldMask >> entityMask;
    }
    archive >> skip;
    // Overrides the defaults from CreateCoreLight, such as shadows off and both masks at 1, with
    // the stored values.
    if (HasCoreEntry())
    {
        const int n = GetNumber();
        LightSrcColor[n] = VColorRef::FromUInt(coreColour);
        LightSrcLensFlare[n] = uint8_t(lensFlare);
        LightSrcCorona[n] = uint8_t(coronaSwitch);
        LightSrcCastShadows[n] = shadows;
        LightSrcInfluenceMaskWorld[n] = worldMask;
        LightSrcInfluenceMaskEntity[n] = entityMask;
        LightSrcExcluded[n] = uint8_t(skip);
    }
    for (int i = 0; i < 2; ++i)
        GetVisibilityAreaInfo(i).SetPosition(m_vPosition);
    // Calls the loader directly because SetCoronaTexture would also switch the corona on and the
    // lens flare off, undoing the switches just restored. The projected texture below skips
    // SetType_Projected for a similar reason, as that clears the shadow flags.
    if (corona.GetLength() > 0)
        LoadCoronaTexture(corona);
    if (projected.GetLength() > 0)
        LoadProjectedTexture(projected);
    // The rotation matrix came from the archive, but the new entry does not have it yet. This
    // fills in the direction and both spot axes.
    UpdateCoreOrientation();
    ComputeLightBoundingBox(GetNumber());
}

// Number 0 is not a light, and numbers beyond the table or with an empty slot give null, so
// callers must check the result. The record is part of the light object and is gone once the light
// is deleted.
VisibilityAreaInfo_t* GetLightTrackingRecord(uint32_t light, int which)
{
    if (light == 0 || light >= QelLightSource_cl::elementTable.GetSize())
        return nullptr;
    QelLightSource_cl* source = QelLightSource_cl::elementTable.Get(light);
    return source ? &source->GetVisibilityAreaInfo(which) : nullptr;
}
