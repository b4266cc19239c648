// QelWallmark_cl: a mark on the world (a bullet hole, a scorch), held through counted references and
// listed in its element table from construction to destruction. So far a wallmark keeps what it was
// made from (the world file's projected wallmarks) and the frame's wallmark step does nothing; the
// projection onto the world and the drawing come with the render pipeline.
#pragma once

#include <engine/qelapielementmanager.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vcolorref.hpp>
#include <kesto/vrefcounter.hpp>
#include <kesto/vstring.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstdint>

// How a projected wallmark lies on the world.
struct QelWallmarkProjection_t
{
    QelVector_cl m_vPosition;
    QelVector_cl m_vDirection;
    QelVector_cl m_vUp;
    QelVector_cl m_vRight;
    float m_fAngle[2] = {0.0f, 0.0f}; // degrees, 0.1 to 179.9
    float m_fValue = 0.0f;            // third projection value
    uint8_t m_iByte = 0;
    VColorRef m_Color; // modulation colour; alpha the opacity 0 to 255
};

class QelWallmark_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelWallmark_cl*> QelElementManager_cl<QelWallmark_cl*>::elementTable;

class QelWallmark_cl : public VRefCounter, public QelElementManager_cl<QelWallmark_cl*>
{
public:
    QelWallmark_cl() { ElementManagerAdd(); }
    ~QelWallmark_cl() override { ElementManagerRemove(); }

    // Once per frame before rendering: fading and removal by the frame time (seconds).
    static void HandleAllWallmarks(float frameTime);

    const QelWallmarkProjection_t& GetProjection() const { return m_Projection; }
    VTextureObject* GetTexture() const { return m_spTexture; }
    const char* GetName() const { return m_sName.GetSafeStr(); }

private:
    friend QelWallmark_cl* CreateWorldWallmark(const QelVector_cl&, const QelVector_cl&, const QelVector_cl&,
                                               const QelVector_cl&, float, float, float, VTextureObject*,
                                               const char*, uint8_t, const uint8_t[3], float);
    QelWallmarkProjection_t m_Projection;
    VTextureObjectPtr m_spTexture;
    VString m_sName;
};

// A projected wallmark of the world file: the two angles are clamped to 0.1..179.9 degrees and the
// opacity (0 to 1) becomes 0 to 255. The wallmark lives until the world's objects are freed.
QelWallmark_cl* CreateWorldWallmark(const QelVector_cl& position, const QelVector_cl& direction,
                                    const QelVector_cl& up, const QelVector_cl& right, float angle1,
                                    float angle2, float value, VTextureObject* texture, const char* name,
                                    uint8_t byte, const uint8_t color[3], float opacity);
