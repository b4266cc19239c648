// Wallmarks: decals on the world's surfaces (bullet holes, scorch marks, painted projections). A
// wallmark made at a flat spot becomes one oriented particle of a particle group shared by the
// wallmarks of its texture and blending (QelParticleWallmark_cl, drawn with the particle groups);
// elsewhere, or when asked, it is projected: the world polygons around the spot are drawn again with
// the texture projected onto them (QelProjectedWallmark_cl, drawn by the render loop's wallmark
// pass). The world file's wallmark records make projected wallmarks. Every wallmark has a life time
// after which it fades and goes. Wallmarks are reference counted and listed in their element table
// from construction until their last reference goes.
#pragma once

#include <engine/qelapielementmanager.hpp>
#include <engine/qelapiparticlegroup.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vcolorref.hpp>
#include <kesto/vrefcounter.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstdint>

// How a wallmark is blended onto the surface.
enum QEL_SurfaceManip_DrawType : int32_t
{
    QEL_SURFMANIP_DRAW_OPAQUE = 1,
    QEL_SURFMANIP_DRAW_ADDITIVE = 2,
    QEL_SURFMANIP_DRAW_MULTIPLICATIVE = 3,
    QEL_SURFMANIP_DRAW_ALPHA = 4,
    QEL_SURFMANIP_DRAW_MODULATE = 5 // modulated by the colour already there
};

// The kinds of wallmark (GetWallmarkType) and the "any" value that IsWallmarkType accepts too.
enum QEL_SurfaceManip_RenderMethod : int32_t
{
    QEL_SURFMANIP_PROJECTED = 1,
    QEL_SURFMANIP_PARTICLE = 2,
    QEL_SURFMANIP_ANY = 255
};

// Draw type 1..5 to the transparency type (0, 3, 1, 2, 8); other draw types assert and give 0.
int WallmarkDrawTypeToTransparency(int drawType);
// The reverse: 0 -> 1, 1 -> 3, 2 and 4 -> 4, 3 -> 2, 5 and 8 -> 5; others assert and give 1.
int WallmarkTransparencyToDrawType(int transparency);

class QelWallmark_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelWallmark_cl*> QelElementManager_cl<QelWallmark_cl*>::elementTable;

class QelWallmark_cl : public VRefCounter, public QelElementManager_cl<QelWallmark_cl*>
{
public:
    ~QelWallmark_cl() override;

    virtual void GetPosition(QelVector_cl& position) const = 0;
    virtual void GetNormal(QelVector_cl& normal) const = 0;
    virtual void GetColor(VColorRef& color) const = 0;
    virtual int GetTransparencyType() const = 0;
    // QEL_SURFMANIP_PROJECTED or QEL_SURFMANIP_PARTICLE.
    virtual int GetWallmarkType() const = 0;
    // Whether the wallmark is of that kind; QEL_SURFMANIP_ANY matches both.
    virtual int IsWallmarkType(int type) const = 0;
    virtual int IsFromWorldFile() const = 0;
    // Seconds left before it fades; below 0 it never does.
    virtual void SetLifeTime(float lifeTime);
    // Red, green and blue; the alpha stays.
    virtual void SetColor(VColorRef color) = 0;
    // The full opacity that fading starts from.
    virtual void SetAlpha(uint8_t alpha);
    // The wallmark is no longer aged. With fadeOut and a fade time it fades out from now and then
    // goes; otherwise it goes at once (when nobody else holds it).
    virtual void Remove(int fadeOut);
    // The opacity drawn now.
    virtual void SetCurrentAlpha(uint8_t alpha) = 0;

    // Once per frame before rendering: every active wallmark ages by the frame time (seconds); an
    // expired one fades and goes, or with the view test goes once it lies behind the camera.
    static void HandleAllWallmarks(float frameTime);

    float GetLifeTime() const { return m_fLifeTime; }
    float GetFadeValue() const { return m_fFadeValue; }
    float GetFadeSpeed() const { return m_fFadeSpeed; }
    uint8_t GetAlpha() const { return m_iAlpha; }
    bool IsActive() const { return m_bActive != 0; }
    bool HasViewTest() const { return m_bViewTest != 0; }

protected:
    // A fade time above 0 gives the fade speed 1 / fade time, else none.
    QelWallmark_cl(uint8_t alpha, float lifeTime, float fadeTime, int viewTest);
    // One step of the ageing by t seconds.
    void Age(float frameTime);

    float m_fLifeTime;
    float m_fFadeValue = 1.0f;
    float m_fFadeSpeed;
    uint8_t m_iAlpha;
    uint8_t m_bViewTest;
    uint8_t m_bActive = 1;
    // Set by Remove with fadeOut: the wallmark fades out from its expiry without the view test.
    uint8_t m_bFadingOut = 0;
};

// The particle group that the particle wallmarks of one texture and transparency share; drawn before
// all other particle groups. It keeps up to 16 free particles at hand.
class WallmarkParticleGroup : public QelParticleGroup_cl
{
public:
    static constexpr int FREE_CACHE_SIZE = 16;

    // Without parent, of `count` particles (all free), the texture by name and the transparency.
    WallmarkParticleGroup(int transparencyType, const char* textureName, int count);
    // The wallmark group of that transparency and texture (path name without case) with a free
    // particle, or a new one: 64, 128, 256, 512 and then 1024 particles by how many such groups are
    // full.
    static WallmarkParticleGroup* FindWallmarkParticleGroup(int transparencyType, const char* textureName);

    // Refills the cache from the particles when it is empty; whether a particle is free.
    bool HasFreeParticle();
    // A free particle (still marked free), or null.
    Particle_t* TakeFreeParticle();
    // Marks the particle free and caches it while there is room.
    void ReturnParticle(Particle_t* particle);
    int GetCachedFreeCount() const { return m_iFreeCount; }
    // The texture name the group was made for (converted as texture names are).
    const char* GetTextureName() const { return m_szTextureName; }

private:
    Particle_t* m_pFreeParticles[FREE_CACHE_SIZE] = {};
    int m_iFreeCount = 0;
    // Compared by the name asked for, which a missing texture's replacement does not carry.
    char m_szTextureName[260] = {};
};

class QelParticleWallmark_cl : public QelWallmark_cl
{
public:
    // Both the group and its particle must be given.
    QelParticleWallmark_cl(WallmarkParticleGroup* group, Particle_t* particle, uint8_t alpha, float lifeTime,
                           float fadeTime, int viewTest);
    // Gives the particle back to the group and lets go of the group.
    ~QelParticleWallmark_cl() override;

    void GetPosition(QelVector_cl& position) const override;
    void GetNormal(QelVector_cl& normal) const override;
    void GetColor(VColorRef& color) const override;
    int GetTransparencyType() const override;
    int GetWallmarkType() const override { return QEL_SURFMANIP_PARTICLE; }
    int IsWallmarkType(int type) const override
    {
        return type == QEL_SURFMANIP_PARTICLE || type == QEL_SURFMANIP_ANY;
    }
    int IsFromWorldFile() const override { return 0; }
    void SetColor(VColorRef color) override;
    void SetCurrentAlpha(uint8_t alpha) override;

    WallmarkParticleGroup* GetGroup() const { return m_spGroup.Get(); }
    Particle_t* GetParticle() const { return m_pParticle; }

private:
    RefCountedPtr<WallmarkParticleGroup> m_spGroup;
    Particle_t* m_pParticle;
};

class QelProjectedWallmark_cl : public QelWallmark_cl
{
public:
    // Without polygons it draws nothing: full opacity, unlimited life.
    QelProjectedWallmark_cl(uint8_t alpha = 255, float lifeTime = -1.0f, float fadeTime = 0.0f,
                            int viewTest = 0);
    ~QelProjectedWallmark_cl() override;

    void GetPosition(QelVector_cl& position) const override { position = m_vSurfacePoint; }
    void GetNormal(QelVector_cl& normal) const override { normal = -m_vDirection; }
    void GetColor(VColorRef& color) const override { color = m_Color; }
    int GetTransparencyType() const override { return m_iTransparency; }
    int GetWallmarkType() const override { return QEL_SURFMANIP_PROJECTED; }
    int IsWallmarkType(int type) const override
    {
        return type == QEL_SURFMANIP_PROJECTED || type == QEL_SURFMANIP_ANY;
    }
    int IsFromWorldFile() const override { return m_bFromWorldFile; }
    void SetColor(VColorRef color) override;
    void SetCurrentAlpha(uint8_t alpha) override { m_Color.a = alpha; }

    // The projector at the origin looking at the surface point (the direction is their difference,
    // normalised), the texture's axes on the surface, their scales and the depth of the projection.
    void SetProjection(const QelVector_cl& origin, const QelVector_cl& surfacePoint,
                       const QelVector_cl& uAxis, const QelVector_cl& vAxis, float uScale, float vScale,
                       float depth);
    void SetTexture(VTextureObject* texture) { m_spTexture = texture; }
    void SetTransparencyType(int type) { m_iTransparency = type; }
    // A copy of the 1-based list of primitive numbers (count first); an empty list asserts.
    void SetPolygonList(const int* list);
    // A world file's wallmark: built (its surface found) before it is first drawn.
    void SetFromWorldFile() { m_bFromWorldFile = m_bNeedsBuild = 1; }

    // The world file's wallmark finds its surface: the first surface along the direction within 5000
    // units, and the primitives around the hit. None: the wallmark goes (Remove with 0).
    void Build();
    bool NeedsBuild() const { return m_bNeedsBuild != 0; }

    const QelVector_cl& GetOrigin() const { return m_vOrigin; }
    const QelVector_cl& GetSurfacePoint() const { return m_vSurfacePoint; }
    const QelVector_cl& GetDirection() const { return m_vDirection; }
    const QelVector_cl& GetUAxis() const { return m_vUAxis; }
    const QelVector_cl& GetVAxis() const { return m_vVAxis; }
    float GetUScale() const { return m_fUScale; }
    float GetVScale() const { return m_fVScale; }
    float GetProjectionDepth() const { return m_fDepth; }
    VTextureObject* GetTexture() const { return m_spTexture.Get(); }
    // Count first, then the primitive numbers; null without a list.
    const int* GetPolygonList() const { return m_pPolygons; }

    // The primitives of the list in the visible set of the frame, collected for drawing: their count
    // (the buffer holds them afterwards).
    int CollectVisiblePolygons(const uint32_t* visibleStamps, uint32_t stamp);
    const unsigned int* GetVisiblePolygons() const { return m_pVisible; }

private:
    QelVector_cl m_vOrigin;
    QelVector_cl m_vSurfacePoint;
    QelVector_cl m_vDirection;
    QelVector_cl m_vUAxis;
    QelVector_cl m_vVAxis;
    float m_fDepth = 0.0f;
    VTextureObjectPtr m_spTexture;
    int* m_pPolygons = nullptr;
    VColorRef m_Color;
    uint8_t m_bFromWorldFile = 0;
    uint8_t m_bNeedsBuild = 0;
    int m_iTransparency = 0;
    // The visible primitives of the polygon list in the frame being drawn (as many entries as the list).
    unsigned int* m_pVisible = nullptr;
    float m_fUScale = 1.0f;
    float m_fVScale = 1.0f;
};

// A wallmark at the impact point of a world surface seen from the origin: a particle wallmark where
// the surface around the point is flat, else (when allowed) a projected one; null when the
// surface-manipulation switch is off, no wallmark surface lies near, the texture does not load or
// the surface is not flat and projection is not allowed. Size is the mark's half size; search size
// also widens the search for surfaces (and is the depth of a projection); rotation in degrees;
// times in seconds (a life time below 0 never expires).
QelWallmark_cl* CreateWallmark(const QelVector_cl& impact, const QelVector_cl& origin, float size,
                               float searchSize, const char* textureName, int drawType, uint8_t alpha,
                               float rotation, float lifeTime, float fadeTime, int viewTest,
                               int allowProjection);
// A projected wallmark of the texture; null when the switch is off, no wallmark surface lies near, the
// texture is null or the origin is the impact point.
QelProjectedWallmark_cl* CreateProjectedWallmark(const QelVector_cl& impact, const QelVector_cl& origin,
                                                 float size, float searchSize, VTextureObject* texture,
                                                 int drawType, uint8_t alpha, float rotation, float lifeTime,
                                                 float fadeTime, int viewTest);
// The world file's wallmark: a projector at the origin along the direction with the given axes,
// opening angles (degrees, clamped to 0.1..179.9) and depth; intensity 0..1 becomes the alpha. It
// lives until the world's objects are freed; its surface is found before it is first drawn. A draw
// type outside 1..5 (read from the file) is drawn opaque, with a warning.
void CreateWorldWallmark(const QelVector_cl& origin, const QelVector_cl& direction, const QelVector_cl& uAxis,
                         const QelVector_cl& vAxis, float horizontalAngle, float verticalAngle, float depth,
                         VTextureObject* texture, const char* ignored, int drawType, const uint8_t color[3],
                         float intensity);
