// Serves the world load, the game's surface marks and the frame's pre-render update: wallmarks, their
// placement on the world's surfaces, their particle groups and their ageing.
#include <engine/qelapiwallmark.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcorewallmarks.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace
{
constexpr float kPi = 3.1415927f;
// Particle counts of new wallmark groups: 64 doubling with every full group, up to 1024.
constexpr int kFirstGroupSize = 64;
constexpr int kMaxGroupDoublings = 4;

// The primitives near the point as the wallmark searches list them (count first); one search at
// a time.
constinit int g_NearPrimitives[MAX_NEAR_POINT_PRIMITIVES + 1] = {};

// The frame on a surface of normal n: right = n x (0, 0.01, -1) ((0, 0, 1) when that vanishes) and
// up = n x right, both normalised.
void SurfaceFrame(const QelVector_cl& n, QelVector_cl& right, QelVector_cl& up)
{
    // The small y part keeps this cross product from vanishing on level floors: n = (0, 0, 1)
    // gives (-0.01, 0, 0), so right becomes (-1, 0, 0) and up (0, -1, 0).
    right = n.Cross(QelVector_cl(0.0f, 0.01f, -1.0f));
    if (right.x == 0.0f && right.y == 0.0f && right.z == 0.0f)
        right = QelVector_cl(0.0f, 0.0f, 1.0f);
    right.Normalize();
    up = n.Cross(right);
    up.Normalize();
}

// Whether the surface is flat at p for the plane (n, d): a trace through p along the normal meets a
// surface of nearly the same plane.
bool FlatAt(const QelVector_cl& p, const QelVector_cl& n, float d)
{
    // The trace runs from 3 units in front of the surface to 3 units behind it, so a point past
    // the surface's edge finds nothing or another plane, and fails.
    WallmarkSurfaceHit_t hit;
    if (!TraceWallmarkSurface(p + n * 3.0f, p - n * 3.0f, hit))
        return false;
    const QelVector_cl hitNormal(hit.plane.nx, hit.plane.ny, hit.plane.nz);
    // A dot product of 0.999 allows about 2.6 degrees between the unit normals. A surface facing
    // the other way gives a negative value and fails as well.
    return hitNormal.Dot(n) >= 0.999f && std::fabs(hit.plane.d - d) <= 0.4f;
}

// A heap copy of a 1-based primitive list.
int* CopyPrimitiveList(const int* list)
{
    // Element 0 is the count, so a list of 3 primitives takes 4 ints. The caller owns the copy,
    // which is null when the allocation fails.
    const int count = list[0];
    auto* copy = static_cast<int*>(KestoAlloc_dbg(sizeof(int) * size_t(count + 1), __FILE__, __LINE__));
    if (copy)
        std::memcpy(copy, list, sizeof(int) * size_t(count + 1));
    return copy;
}
} // namespace

int WallmarkDrawTypeToTransparency(int drawType)
{
    switch (drawType)
    {
    case QEL_SURFMANIP_DRAW_OPAQUE: return 0;
    case QEL_SURFMANIP_DRAW_ADDITIVE: return 3;
    case QEL_SURFMANIP_DRAW_MULTIPLICATIVE: return 1;
    case QEL_SURFMANIP_DRAW_ALPHA: return 2;
    case QEL_SURFMANIP_DRAW_MODULATE: return 8;
    default: VASSERT_TEXT(false, "invalid QEL_SurfaceManip_DrawType"); return 0;
    }
}

// Not an exact inverse of WallmarkDrawTypeToTransparency: 4 and 5 share a draw type with 2 and 8,
// so a round trip turns 4 into 2 and 5 into 8.
int WallmarkTransparencyToDrawType(int transparency)
{
    switch (transparency)
    {
    case 0: return QEL_SURFMANIP_DRAW_OPAQUE;
    case 1: return QEL_SURFMANIP_DRAW_MULTIPLICATIVE;
    case 2:
    case 4: return QEL_SURFMANIP_DRAW_ALPHA;
    case 3: return QEL_SURFMANIP_DRAW_ADDITIVE;
    case 5:
    case 8: return QEL_SURFMANIP_DRAW_MODULATE;
    default: VASSERT_TEXT(false, "invalid QEL_TransparencyType"); return QEL_SURFMANIP_DRAW_OPAQUE;
    }
}

// ---------------------------------------------------------------------------------------------
// The base: life, fading and removal

QelWallmark_cl::QelWallmark_cl(uint8_t alpha, float lifeTime, float fadeTime, int viewTest)
    : m_fLifeTime(lifeTime), m_fFadeSpeed(fadeTime > 0.0f ? 1.0f / fadeTime : 0.0f), m_iAlpha(alpha),
      m_bViewTest(viewTest ? 1 : 0)
{
    // Listing the wallmark is what lets HandleAllWallmarks reach and age it.
    ElementManagerAdd();
}

QelWallmark_cl::~QelWallmark_cl()
{
    if (IsListed())
        ElementManagerRemove();
}

void QelWallmark_cl::SetLifeTime(float lifeTime)
{
    m_fLifeTime = lifeTime;
}

void QelWallmark_cl::SetAlpha(uint8_t alpha)
{
    m_iAlpha = alpha;
}

void QelWallmark_cl::Remove(int fadeOut)
{
    if (fadeOut && m_fFadeSpeed > 0.0f)
    {
        // It stays active so that the ageing fades it out and then removes it.
        m_bFadingOut = 1;
        // The life must be 0 here because Age ignores a negative one, and a wallmark without a
        // time limit would then not fade. Ageing by 0 takes nothing off the fade value and merely
        // applies the current alpha.
        m_fLifeTime = 0.0f;
        Age(0.0f);
        return;
    }
    m_bActive = 0;
    // Taking and dropping a reference lets an object that nobody holds be deleted by the Release,
    // while a held one lives on as inactive. After Remove(0) the wallmark may be gone, so callers
    // must return without touching its members.
    AddRef();
    Release();
}

// Runs through the stages in order: the life counts down, then a view-tested wallmark waits until
// the camera has passed it, others fade, and at the end the wallmark is removed. A negative life
// means no limit.
void QelWallmark_cl::Age(float frameTime)
{
    if (m_fLifeTime < 0.0f)
        return;
    m_fLifeTime -= frameTime;
    if (m_fLifeTime > 0.0f)
        return;
    // Without this reset the life would stay below 0, and the next call would take it for
    // unlimited and stop the fade.
    m_fLifeTime = 0.0f;
    // A wallmark kept by the view test disappears without a fade once it is behind the camera. An
    // explicit fading removal skips the test, or the wallmark would hold at full alpha while it is
    // in view.
    if (m_bViewTest && !m_bFadingOut)
    {
        // Kept while it lies in front of the camera (the eye matrix's third row is minus the
        // viewing direction), removed once it is behind it.
        QelVector_cl position;
        GetPosition(position);
        const float* camera = g_CoreView.fCameraPosition;
        const float* eye = g_CoreView.fEyeMatrix;
        const QelVector_cl offset(position.x - camera[0], position.y - camera[1], position.z - camera[2]);
        if (-(offset.x * eye[2] + offset.y * eye[6] + offset.z * eye[10]) > 0.0f)
            return;
        Remove(0);
        return;
    }
    if (m_fFadeSpeed > 0.0f)
    {
        // The speed is the reciprocal of the fade time: a fade time of 2 gives 0.5, so a step of
        // 0.1 takes 0.05 off. The alpha is scaled from the unchanged m_iAlpha, so 200 at a fade
        // value of 0.5 shows as 100.
        m_fFadeValue -= frameTime * m_fFadeSpeed;
        if (m_fFadeValue > 0.0f)
        {
            SetCurrentAlpha(uint8_t(float(m_iAlpha) * m_fFadeValue));
            return;
        }
    }
    Remove(0);
}

void QelWallmark_cl::HandleAllWallmarks(float frameTime)
{
    // By slot, reading the table anew each step: a wallmark that goes empties its slot.
    for (unsigned int slot = 0; slot < ElementManagerGetSize(); ++slot)
    {
        QelWallmark_cl* wallmark = ElementTableAt(slot);
        if (wallmark && wallmark->m_bActive)
            wallmark->Age(frameTime);
    }
}

// ---------------------------------------------------------------------------------------------
// Wallmark particle groups

WallmarkParticleGroup::WallmarkParticleGroup(int transparencyType, const char* textureName, int count)
{
    Init(nullptr, WALLMARK_TYPE_ID, count);
    SetTransparencyType(transparencyType);
    SetTexture(textureName);
    // The group keeps the converted name because the search compares converted names. A failed
    // conversion leaves the name empty.
    if (!VTextureObject::ConvertTextureFilename(m_szTextureName, textureName))
        m_szTextureName[0] = '\0';
    for (int i = 0; i < GetParticleCount(); ++i)
    {
        Particle_t* particle = GetParticle(i);
        // Clears the whole particle first and then sets the fields that must not be 0. An inactive
        // particle is a free one, so the new group starts with all of them available.
        std::memset(particle, 0, sizeof(Particle_t));
        for (uint8_t& c : particle->m_Color)
            c = 255;
        particle->m_vDirection[0] = 50.0f;
        particle->m_vNormal[1] = 1.0f;
        particle->m_fSize = 50.0f;
        particle->m_bActive = 0;
        particle->m_bStretched = 1;
        particle->m_bOwnNormal = 1;
    }
    HasFreeParticle();
}

bool WallmarkParticleGroup::HasFreeParticle()
{
    // The cache is refilled by a scan just when it is empty. That keeps a particle from being
    // entered twice, since none of those found can already be in it.
    if (m_iFreeCount == 0)
        for (int i = 0; i < GetParticleCount() && m_iFreeCount < FREE_CACHE_SIZE; ++i)
            if (!GetParticle(i)->m_bActive)
                m_pFreeParticles[m_iFreeCount++] = GetParticle(i);
    return m_iFreeCount > 0;
}

Particle_t* WallmarkParticleGroup::TakeFreeParticle()
{
    // The particle leaves the cache still marked inactive. The caller must activate it before the
    // next refill, or the scan would find it again and hand it out twice.
    return HasFreeParticle() ? m_pFreeParticles[--m_iFreeCount] : nullptr;
}

void WallmarkParticleGroup::ReturnParticle(Particle_t* particle)
{
    if (!particle)
        return;
    particle->m_bActive = 0;
    // With a full cache the particle is not lost: it is inactive, so a later scan finds it.
    // Returning the same particle twice would put it in the cache twice.
    if (m_iFreeCount < FREE_CACHE_SIZE)
        m_pFreeParticles[m_iFreeCount++] = particle;
}

WallmarkParticleGroup* WallmarkParticleGroup::FindWallmarkParticleGroup(int transparencyType,
                                                                        const char* textureName)
{
    char wanted[260];
    if (!VTextureObject::ConvertTextureFilename(wanted, textureName))
        return nullptr;
    int full = 0;
    for (unsigned int i = 0; i < ElementManagerGetSize(); ++i)
    {
        // The table can hold empty slots and other kinds of group, and the cast yields null for
        // both.
        auto* group = dynamic_cast<WallmarkParticleGroup*>(ElementTableAt(i));
        if (!group || group->GetTypeId() != WALLMARK_TYPE_ID ||
            group->GetTransparencyType() != transparencyType)
            continue;
        if (strcasecmp(group->GetTextureName(), wanted) != 0)
            continue;
        if (group->HasFreeParticle())
            return group;
        ++full;
    }
    // Each matching group without a free particle doubles the size of the new one: none full gives
    // 64, two give 256, and from four on it stays at 1024.
    const int count = kFirstGroupSize << (full < kMaxGroupDoublings ? full : kMaxGroupDoublings);
    auto* group = K_NEW WallmarkParticleGroup(transparencyType, wanted, count);
    if (!group)
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pNewWallmarkPGroup");
    return group;
}

// ---------------------------------------------------------------------------------------------
// Particle wallmarks

QelParticleWallmark_cl::QelParticleWallmark_cl(WallmarkParticleGroup* group, Particle_t* particle,
                                               uint8_t alpha, float lifeTime, float fadeTime, int viewTest)
    : QelWallmark_cl(alpha, lifeTime, fadeTime, viewTest), m_spGroup(group), m_pParticle(particle)
{
    VASSERT_TEXT(group && particle, "pGroup && pParticle");
}

QelParticleWallmark_cl::~QelParticleWallmark_cl()
{
    // The particle lives in the group's memory, so it is returned before the group's reference is
    // dropped, which could delete the group.
    if (m_spGroup && m_pParticle)
        m_spGroup->ReturnParticle(m_pParticle);
    m_pParticle = nullptr;
    m_spGroup = nullptr;
}

void QelParticleWallmark_cl::GetPosition(QelVector_cl& position) const
{
    if (!m_pParticle)
        return;
    const float* p = m_pParticle->m_vPosition;
    const float* s = m_pParticle->m_vDirection;
    // The particle's position is the start of its stretch, so half the stretch is added to get the
    // centre: a start at 0 with a stretch of (10, 0, 0) gives (5, 0, 0).
    position = QelVector_cl(p[0] + 0.5f * s[0], p[1] + 0.5f * s[1], p[2] + 0.5f * s[2]);
}

void QelParticleWallmark_cl::GetNormal(QelVector_cl& normal) const
{
    if (m_pParticle)
        normal =
            QelVector_cl(m_pParticle->m_vNormal[0], m_pParticle->m_vNormal[1], m_pParticle->m_vNormal[2]);
}

void QelParticleWallmark_cl::GetColor(VColorRef& color) const
{
    if (m_pParticle)
        color = VColorRef(m_pParticle->m_Color[0], m_pParticle->m_Color[1], m_pParticle->m_Color[2],
                          m_pParticle->m_Color[3]);
}

int QelParticleWallmark_cl::GetTransparencyType() const
{
    return m_spGroup ? m_spGroup->GetTransparencyType() : 0;
}

void QelParticleWallmark_cl::SetColor(VColorRef color)
{
    // Copies red, green and blue and leaves the particle's alpha alone, because the fading
    // controls that through SetCurrentAlpha.
    if (!m_pParticle)
        return;
    m_pParticle->m_Color[0] = color.r;
    m_pParticle->m_Color[1] = color.g;
    m_pParticle->m_Color[2] = color.b;
}

void QelParticleWallmark_cl::SetCurrentAlpha(uint8_t alpha)
{
    if (m_pParticle)
        m_pParticle->m_Color[3] = alpha;
}

// ---------------------------------------------------------------------------------------------
// Projected wallmarks

QelProjectedWallmark_cl::QelProjectedWallmark_cl(uint8_t alpha, float lifeTime, float fadeTime, int viewTest)
    : QelWallmark_cl(alpha, lifeTime, fadeTime, viewTest), m_Color(255, 255, 255, alpha)
{
}

QelProjectedWallmark_cl::~QelProjectedWallmark_cl()
{
    KestoDealloc_dbg(m_pPolygons);
    KestoDealloc_dbg(m_pVisible);
    m_pPolygons = nullptr;
    m_pVisible = nullptr;
    m_spTexture = nullptr;
}

void QelProjectedWallmark_cl::SetColor(VColorRef color)
{
    m_Color.r = color.r;
    m_Color.g = color.g;
    m_Color.b = color.b;
}

void QelProjectedWallmark_cl::SetProjection(const QelVector_cl& origin, const QelVector_cl& surfacePoint,
                                            const QelVector_cl& uAxis, const QelVector_cl& vAxis,
                                            float uScale, float vScale, float depth)
{
    m_vOrigin = origin;
    m_vSurfacePoint = surfacePoint;
    // The direction is derived from the two points, so they must differ: a zero vector has no
    // direction to normalise.
    m_vDirection = surfacePoint - origin;
    m_vDirection.Normalize();
    m_vUAxis = uAxis;
    m_vVAxis = vAxis;
    m_fUScale = uScale;
    m_fVScale = vScale;
    m_fDepth = depth;
}

// Copies the list, so callers may pass the shared search buffer, which the next search overwrites.
// The list of visible polygons gets one entry per listed primitive, so CollectVisiblePolygons
// cannot run past its end.
void QelProjectedWallmark_cl::SetPolygonList(const int* list)
{
    VASSERT_TEXT(list && list[0] > 0, "pList[0]>0");
    if (!list || list[0] <= 0)
        return;
    int* copy = CopyPrimitiveList(list);
    auto* visible = static_cast<unsigned int*>(
        KestoAlloc_dbg(sizeof(unsigned int) * size_t(list[0]), __FILE__, __LINE__));
    // Both buffers are obtained before the old ones are freed, so a failed allocation leaves the
    // previous lists in use.
    if (!copy || !visible)
    {
        KestoDealloc_dbg(copy);
        KestoDealloc_dbg(visible);
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pProjectedWM");
        return;
    }
    KestoDealloc_dbg(m_pPolygons);
    KestoDealloc_dbg(m_pVisible);
    m_pPolygons = copy;
    m_pVisible = visible;
}

int QelProjectedWallmark_cl::CollectVisiblePolygons(const uint32_t* visibleStamps, uint32_t stamp)
{
    if (!m_pPolygons || !m_pVisible || !visibleStamps)
        return 0;
    int count = 0;
    for (int i = 1; i <= m_pPolygons[0]; ++i)
    {
        const int primitive = m_pPolygons[i];
        // A primitive is visible when its entry holds the current stamp, so entries from earlier
        // stamps need no clearing. The range check comes first because it protects the index into
        // visibleStamps.
        if (primitive >= 1 && uint32_t(primitive) <= NumOfWorldPolys && visibleStamps[primitive] == stamp)
            m_pVisible[count++] = unsigned(primitive);
    }
    return count;
}

void QelProjectedWallmark_cl::Build()
{
    // Cleared before the work starts, so a build that finds no surface is not asked for again.
    m_bNeedsBuild = 0;
    WallmarkSurfaceHit_t hit;
    if (!TraceWallmarkSurface(m_vOrigin, m_vOrigin + m_vDirection * 5000.0f, hit))
    {
        // This may delete the wallmark, so the method returns at once and touches no member
        // afterwards. The same holds for the removal further down.
        Remove(0);
        return;
    }
    m_vSurfacePoint = hit.vPoint;
    // Dividing the distance by a scale gives the extent of the projection at the surface, and the
    // larger of the two covers both axes: distance 100 with scales 0.5 and 1 gives 200.
    const float r = std::max(hit.fDistance / m_fUScale, hit.fDistance / m_fVScale);
    const float point[3] = {hit.vPoint.x, hit.vPoint.y, hit.vPoint.z};
    FindPrimitivesNearPoint(point, r, m_fDepth, g_NearPrimitives);
    if (g_NearPrimitives[0] <= 0)
    {
        Remove(0);
        return;
    }
    SetPolygonList(g_NearPrimitives);
}

// ---------------------------------------------------------------------------------------------
// Creation

QelProjectedWallmark_cl* CreateProjectedWallmark(const QelVector_cl& impact, const QelVector_cl& origin,
                                                 float size, float searchSize, VTextureObject* texture,
                                                 int drawType, uint8_t alpha, float rotation, float lifeTime,
                                                 float fadeTime, int viewTest)
{
    if (!g_RendererCore.bSurfaceManipulations || !texture)
        return nullptr;
    const float point[3] = {impact.x, impact.y, impact.z};
    FindPrimitivesNearPoint(point, size, searchSize, g_NearPrimitives);
    if (g_NearPrimitives[0] <= 0)
        return nullptr;
    QelVector_cl v = impact - origin;
    const float length = v.GetLength();
    // Written as a negation so that a length that is not a number is rejected too, before the
    // division below.
    if (!(length > 0.0001f))
        return nullptr;
    v *= 1.0f / length;
    QelVector_cl right = v.Cross(QelVector_cl(0.0f, 0.01f, -1.0f));
    if (right.x == 0.0f && right.y == 0.0f && right.z == 0.0f)
        right = QelVector_cl(0.0f, 0.0f, 1.0f);
    right.Normalize();
    // The same kind of frame as in SurfaceFrame, but built around the line of projection instead
    // of a surface normal.
    const QelVector_cl up = right.Cross(v);
    // Converts degrees to radians. A rotation of 0 makes u point along up and v against right; 90
    // degrees makes u point along right and v along up.
    const float a = rotation * 0.017453292f;
    const QelVector_cl uAxis = up * std::cos(a) + right * std::sin(a);
    const QelVector_cl vAxis = up * std::sin(a) - right * std::cos(a);
    // With length 100 and size 10 the scale is 5, and dividing the length by it, as Build does
    // with its distance, gives back the full width of 20.
    const float scale = length / (2.0f * size);

    auto* wallmark = K_NEW QelProjectedWallmark_cl(alpha, lifeTime, fadeTime, viewTest);
    if (!wallmark)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pProjectedWM");
        return nullptr;
    }
    wallmark->SetProjection(origin, impact, uAxis, vAxis, scale, scale, searchSize);
    wallmark->SetTexture(texture);
    wallmark->SetTransparencyType(WallmarkDrawTypeToTransparency(drawType));
    wallmark->SetPolygonList(g_NearPrimitives);
    return wallmark;
}

// Prefers a flat particle on the first suitable primitive and falls back to a projected wallmark
// if the caller allows it. Returns null when surface marks are off, nothing lies near the point,
// or no particle or object can be had.
QelWallmark_cl* CreateWallmark(const QelVector_cl& impact, const QelVector_cl& origin, float size,
                               float searchSize, const char* textureName, int drawType, uint8_t alpha,
                               float rotation, float lifeTime, float fadeTime, int viewTest,
                               int allowProjection)
{
    if (!g_RendererCore.bSurfaceManipulations || !textureName || !textureName[0] || !PrimType || !PrimPlane)
        return nullptr;
    const float point[3] = {impact.x, impact.y, impact.z};
    FindPrimitivesNearPoint(point, size, searchSize, g_NearPrimitives);
    if (g_NearPrimitives[0] <= 0)
        return nullptr;

    // The first primitive whose surface is flat around the point.
    bool found = false;
    QelVector_cl n, right, up, markPoint;
    for (int i = 1; i <= g_NearPrimitives[0] && !found; ++i)
    {
        const int primitive = g_NearPrimitives[i];
        // Patches and strips are passed over; the code below needs a single plane for the whole
        // mark.
        if (PrimType[primitive] >= PRIMTYPE_FIRST_PATCH || PrimListKind[primitive] == PRIMLIST_STRIP)
            continue;
        QelPlane_cl plane = PrimPlane[primitive];
        // The absolute components of a unit normal add up to at least 1, so a sum below 0.9 means
        // that no usable plane is stored.
        if (std::fabs(plane.nx) + std::fabs(plane.ny) + std::fabs(plane.nz) < 0.9f)
        {
            // No stored plane (a triangle list): the surface a short trace through the point meets.
            QelVector_cl reach = impact - origin;
            reach.Normalize();
            reach *= 3.0f;
            WallmarkSurfaceHit_t hit;
            if (!TraceWallmarkSurface(impact - reach, impact + reach, hit))
                continue;
            plane = hit.plane;
        }
        n = QelVector_cl(plane.nx, plane.ny, plane.nz);
        // The signed distance of the impact from the plane. Beyond 1 unit on either side the
        // primitive is not the one that was hit.
        const float dist = n.Dot(impact) + plane.d;
        if (!(std::fabs(dist) < 1.0f))
            continue;
        SurfaceFrame(n, right, up);
        // A square of half side 10 has its corners 14.142 from the centre, so testing at that
        // distance along both axes covers the mark at any rotation. The minimum of 2 keeps the
        // test points of tiny marks apart.
        const float r = std::max(size * 1.4142f, 2.0f);
        const QelVector_cl a = (right + up) * r, b = (right - up) * r;
        if (!FlatAt(impact, n, plane.d) || !FlatAt(impact + a, n, plane.d) ||
            !FlatAt(impact + b, n, plane.d) || !FlatAt(impact - a, n, plane.d) ||
            !FlatAt(impact - b, n, plane.d))
            continue;
        // Moves the point along the normal to 0.5 in front of the plane: an impact at distance 0.6
        // moves back by 0.1.
        markPoint = impact - n * (dist - 0.5f);
        found = true;
    }
    if (!found)
    {
        if (!allowProjection)
            return nullptr;
        VTextureObjectPtr texture;
        // The texture is loaded here just for the projection; the particle path passes the name on
        // to its group.
        if (!g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f,
                                              BuildTextureFlags(true, true, true, false, true, false),
                                              textureName))
            return nullptr;
        return CreateProjectedWallmark(impact, origin, size, searchSize, texture, drawType, alpha, rotation,
                                       lifeTime, fadeTime, viewTest);
    }

    const int transparency = WallmarkDrawTypeToTransparency(drawType);
    WallmarkParticleGroup* group =
        WallmarkParticleGroup::FindWallmarkParticleGroup(transparency, textureName);
    Particle_t* particle = group ? group->TakeFreeParticle() : nullptr;
    if (!particle)
        return nullptr;
    const float angle = rotation * kPi * 0.0055555557f;
    // Turns the stretch within the surface: a rotation of 0 points along right, 90 degrees against
    // up. It is then scaled to the full width, twice the size.
    QelVector_cl stretch = right * std::cos(angle) - up * std::sin(angle);
    stretch.Normalize();
    stretch *= 2.0f * size;
    // Starts half a stretch before the mark, so that GetPosition returns its centre. The extra 0.3
    // along the normal puts the mark 0.8 in front of the plane.
    const QelVector_cl centreStart = markPoint - stretch * 0.5f + n * 0.3f;
    for (int c = 0; c < 3; ++c)
    {
        particle->m_vPosition[c] = centreStart[c];
        particle->m_vDirection[c] = stretch[c];
        particle->m_vNormal[c] = n[c];
    }
    particle->m_fSize = 2.0f * size;
    // Marks the particle as used before another refill of the group's cache can pick it up.
    particle->m_bActive = 1;
    // A particle is reused after its wallmark goes, so the colour left by SetColor has to be
    // overwritten.
    particle->m_Color[0] = particle->m_Color[1] = particle->m_Color[2] = 255;
    particle->m_Color[3] = alpha;
    auto* wallmark = K_NEW QelParticleWallmark_cl(group, particle, alpha, lifeTime, fadeTime, viewTest);
    if (!wallmark)
    {
        // No wallmark exists whose destructor could give the particle back, so it is returned by
        // hand.
        group->ReturnParticle(particle);
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pWallmark");
        return nullptr;
    }
    return wallmark;
}

namespace
{
// Keeps the half angle away from 0, where the caller would divide by a tangent of 0, and from 90
// degrees, where the tangent grows without bound. The negated comparison also turns a value that
// is not a number into 0.1.
float ClampAngle(float angle)
{
    if (!(angle >= 0.1f))
        return 0.1f;
    return angle > 179.9f ? 179.9f : angle;
}
} // namespace

void CreateWorldWallmark(const QelVector_cl& origin, const QelVector_cl& direction, const QelVector_cl& uAxis,
                         const QelVector_cl& vAxis, float horizontalAngle, float verticalAngle, float depth,
                         VTextureObject* texture, const char* ignored, int drawType, const uint8_t color[3],
                         float intensity)
{
    (void)ignored;
    const float alpha = intensity * 255.0f;
    // Limits the alpha to 0 to 255 before the conversion, with a value that is not a number giving
    // 0. An intensity of 0.5 gives 127.5, which is cut to 127.
    const int a = !(alpha > 0.0f) ? 0 : (alpha >= 255.0f ? 255 : int(alpha));
    // The life of -1 makes Age leave the wallmark alone, so it does not expire by itself.
    auto* wallmark = K_NEW QelProjectedWallmark_cl(uint8_t(a), -1.0f, 0.0f, 0);
    if (!wallmark)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pProjectedWM");
        return;
    }
    // Dividing by 360 instead of 180 takes the half angle: 90 degrees gives tan(45) = 1 and so a
    // scale of 0.5, which makes the image twice as wide as its distance.
    const float uScale = 0.5f / std::tan(ClampAngle(horizontalAngle) * kPi / 360.0f);
    const float vScale = 0.5f / std::tan(ClampAngle(verticalAngle) * kPi / 360.0f);
    // The surface point here just fixes the direction. Build later replaces it with the point its
    // trace meets and finds the polygons, which are not set here.
    wallmark->SetProjection(origin, origin + direction, uAxis, vAxis, uScale, vScale, depth);
    wallmark->SetTexture(texture);
    // The draw type comes from the file: one the engine does not know is drawn opaque.
    if (drawType < QEL_SURFMANIP_DRAW_OPAQUE || drawType > QEL_SURFMANIP_DRAW_MODULATE)
    {
        Quelta::Error.Warning("A wallmark of the world file has the unknown draw type %d: drawn opaque",
                              drawType);
        drawType = QEL_SURFMANIP_DRAW_OPAQUE;
    }
    wallmark->SetTransparencyType(WallmarkDrawTypeToTransparency(drawType));
    // SetColor takes over just the three colour components; the alpha was already given to the
    // constructor.
    wallmark->SetColor(VColorRef(color[0], color[1], color[2], uint8_t(a)));
    wallmark->SetFromWorldFile();
}
