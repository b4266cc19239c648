// QelLightSource_cl: the interface object of one light.
//
// A light's working data live in the core's per-light arrays, under its light number; the number is
// at once its slot in the light element table. The object keeps what the core does not hold (key,
// style, parent entity with the relative placement, animations, the intensity to restore) and
// copies of its position and orientation.
//
// Two kinds: static lights of the world (created by the world reader, refusing most changes and
// never archived) and dynamic lights (created at run time with the public constructors, numbered
// above the world's lights). A light may hang on an entity and follow its position and, for spot
// and projected lights, its orientation; it is deleted together with that entity. Once per frame
// HandleAllLightSources runs the animations and turns spot and projected lights with their entity.
//
// Radius arguments are intensities: the range follows from the intensity. Angles are in degrees.
#pragma once

#include <engine/qelapielementmanager.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapimodulesystem.hpp>
#include <engine/qelapitypedengineobject.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vcolorref.hpp>
#include <kesto/vstring.hpp>

#include <cstdint>

class QelBaseEntity_cl;
class QelBoundingBox_cl;
class QelCompiledEffect_cl;
class QelLightSrc_AnimColor_cl;
class QelLightSrc_AnimIntensity_cl;
struct BBox_t;
struct LightSrcInfo_t;
struct VisibilityAreaInfo_t;

enum QelLightSourceType_e : int32_t
{
    QEL_LIGHT_POINT = 1,
    QEL_LIGHT_DIRECTIONAL = 3, // not supported: a light created with it becomes a point light
    QEL_LIGHT_SPOTLIGHT = 5,   // one cone angle
    QEL_LIGHT_PROJECTED = 6    // a projected texture and two cone angles
};

class QelLightSource_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelLightSource_cl*> QelElementManager_cl<QelLightSource_cl*>::elementTable;

class QelLightSource_cl : public QelTypedEngineObject_cl,
                          public QelModuleSystemChild_cl,
                          public QelElementManager_cl<QelLightSource_cl*>
{
public:
    // Both the typed-object part and the module child part bring the base library's allocator.
    using QelTypedEngineObject_cl::operator new;
    using QelTypedEngineObject_cl::operator delete;

    // The factor by which the world reader multiplies the intensities of world lights.
    static constexpr float STATIC_INTENSITY_FACTOR = 1.9f;
    // Style bit: the light starts switched off and can be triggered.
    static constexpr int STYLE_TRIGGERED = 32;

    // A dynamic light at the entity's position (the origin without one), attached to the entity.
    QelLightSource_cl(QelLightSourceType_e type, float radius, QelBaseEntity_cl* entity);
    // As above with a key and an offset in the entity's frame; the construction flag is set exactly
    // when flag is 1.
    QelLightSource_cl(QelLightSourceType_e type, float radius, QelBaseEntity_cl* entity,
                      QelVector_cl& relativePosition, int flag, char* key);
    // The default light of the archive: no number, no core entry until Serialize reads it.
    QelLightSource_cl();
    // The world reader's light for the core entry number (1 or more), which the reader has filled:
    // listed under that number, static unless the entry is marked dynamic, attached to the world's
    // container entity, the style applied.
    QelLightSource_cl(int number, int style, const char* key);
    ~QelLightSource_cl() override;
    QelLightSource_cl(const QelLightSource_cl&) = delete;
    QelLightSource_cl& operator=(const QelLightSource_cl&) = delete;

    // Deletes the light at once.
    void Remove();

    VType* GetTypeId() const override { return &classQelLightSource_cl; }

    // -----------------------------------------------------------------------------------------------
    // Placement (refused, that is without effect, on a static light unless noted)

    // Places the light at (x, y, z) plus the parent's rotation times the relative position.
    void SetXYZ(float x, float y, float z);
    void SetXYZ(const QelVector_cl& position) { SetXYZ(position.x, position.y, position.z); }
    // Places the light without the relative offset.
    void SetAbsPosition(const QelVector_cl& position);
    // The core position; GetPos the position last set through this object.
    QelVector_cl GetAbsPosition() const;
    const QelVector_cl& GetPos() const { return m_vPosition; }
    // Need a parent entity. The relative position is in the entity's frame; an all-zero direction
    // matrix switches the relative direction off (the light then takes the entity's orientation).
    void SetEntityRelPos(const QelVector_cl& relativePosition);
    void SetERelDirMatrix(const QelMatrix3x3_cl& matrix);
    // Also on a static light. The first column is the light's direction.
    void SetRotationMatrix(const QelMatrix3x3_cl& matrix);
    void GetRotationMatrix(QelMatrix3x3_cl& matrix) const { matrix = m_mRotation; }
    // The direction last sent to the core; GetDirection the core's (16-bit values / 16384).
    const QelVector_cl& GetDir() const { return m_vDirection; }
    void GetDirection(float& x, float& y, float& z) const;
    QelBaseEntity_cl* GetEntity() const { return m_pEntity; }

    // -----------------------------------------------------------------------------------------------
    // Type, intensity and colour

    // No conversion of the directional type here.
    void SetType(QelLightSourceType_e type);
    QelLightSourceType_e GetType() const { return m_eType; }
    // Needs a texture name, a parent entity, a dynamic light and a texture; each angle at most 179.
    void SetType_Projected(const char* texture, unsigned char angleA, unsigned char angleB);
    // Projected dynamic lights only; each angle at most 89.
    void ChangeType_Projected(unsigned char angleA, unsigned char angleB);
    // Dynamic spotlights only; at most 89.
    void SetSpotlightAngle(unsigned char angle);
    // The cone angle of a spotlight, 180 for other types.
    int GetSpotlightAngle() const;
    // Also on a static light: a negative value becomes 0; the range follows from the intensity.
    void SetIntensity(float intensity);
    // The core intensity; for a static light divided by STATIC_INTENSITY_FACTOR.
    float GetIntensity() const;
    // GetIntensity times 0.1 for spotlights and projected lights, times 0.025 for the others.
    float GetEffectiveIntensity() const;
    void IncIntensity(float delta) { SetIntensity(GetIntensity() + delta); }
    float GetRange() const;
    void SetColor(VColorRef colour);
    // Alpha 0.
    void SetColor(unsigned char red, unsigned char green, unsigned char blue)
    {
        SetColor(VColorRef(red, green, blue, 0));
    }
    VColorRef GetColor() const;
    void GetColor(unsigned char& red, unsigned char& green, unsigned char& blue) const;

    // -----------------------------------------------------------------------------------------------
    // Switches (also on a static light)

    // Coronas and lens flares exclude each other: switching one on switches the other off.
    void SetFlag_Corona(int on);
    void SetFlag_LensFlares(int on);
    // Corona on with that texture, lens flares off.
    void SetCoronaTexture(const char* texture);
    // Only exactly 1 switches specular lighting on.
    void SetFlag_Specularity(int on);
    void SetFlag_CastShadows(int world, int entities);
    int CastShadowsOnWorld() const;
    int CastShadowsOnEntities() const;
    void SetForceWorldShadows(int on);
    int GetForceWorldShadows() const;
    void SetLightInfluenceBitMasks(unsigned int world, unsigned int entity);
    void GetLightInfluenceBitMasks(unsigned int& world, unsigned int& entity) const;
    unsigned int GetLightInfluenceBitMaskWorld() const;
    unsigned int GetLightInfluenceBitMaskEntity() const;
    // The core's brightness evaluation at a point passes over a light with this set (internal).
    void SetSkipBrightnessEvaluation(unsigned char skip);
    unsigned char GetSkipBrightnessEvaluation() const;
    // The visibility system recomputes the light's areas.
    void ReComputeVisibility();
    // Held as references; the previous ones are released.
    void SetCustomLightEffect(QelCompiledEffect_cl* first, QelCompiledEffect_cl* second);

    // Module-system notifications: the parent moved or turned (flags 1 and 2; the think pass's 4 and
    // 8 are ignored), and command 1 (recompute the visibility).
    void ModSysNotifyFunctionParentAltered(int flags) override;
    void ModSysNotifyFunctionCommand(int command) override;

    // -----------------------------------------------------------------------------------------------
    // Status and animations

    // Switches between the current intensity and the saved one.
    void Toggle();
    void SetStatus(int on);
    // For dynamic lights and lights whose style has STYLE_TRIGGERED: switches the light off (saving
    // its intensity, pausing the animations) or on again.
    void Trigger();
    int GetTriggered() const { return m_bSwitchedOn; }
    void EnableIntensityAnimations();
    void EnableColorAnimations();
    void DisableIntensityAnimations();
    void DisableColorAnimations();
    // Created on first use.
    QelLightSrc_AnimIntensity_cl& IntensityAnimation();
    QelLightSrc_AnimColor_cl& ColorAnimation();
    QelLightSrc_AnimIntensity_cl* GetIntensityAnimation() const { return m_pIntensityAnim; }
    QelLightSrc_AnimColor_cl* GetColorAnimation() const { return m_pColorAnim; }
    // A static light gets its style applied again (1); 0 for a dynamic light.
    int ResetStaticLight();
    int IsDynamic() const { return m_bIsStatic ? 0 : 1; }
    // Dynamic, animated or triggerable.
    int IsModifyable() const;

    // -----------------------------------------------------------------------------------------------
    // Information

    // The light number, -1 while the light has none.
    int GetNumber() const { return int(m_iListIndex); }
    const char* GetKey() const { return m_sKey.AsChar(); }
    void SetKey(const char* key) { m_sKey = key; }
    int GetStyle() const { return m_iStyle; }
    void SetUserData(void* data) { m_pUserData = data; }
    void* GetUserData() const { return m_pUserData; }
    const char* GetEditorDagPath() const { return m_pszEditorDagPath; }
    // Stores a copy (null for none). The world reader's.
    void SetEditorDagPath(const char* path);
    // The projected texture's path name for a projected light, else null; the corona texture's.
    const char* GetProjectedTextureFileName() const;
    const char* GetCoronaTextureFileName() const;
    void GetLightSrcInfo(LightSrcInfo_t& info) const;
    // The core box, recomputed first when the light changed.
    void GetBoundingBox(BBox_t& box) const;
    void GetBoundingBox(QelBoundingBox_cl& box) const;
    // The visibility-area records of the light (0) and of its corona (1).
    VisibilityAreaInfo_t& GetVisibilityAreaInfo(int which);

    // Once per frame after the think pass (the argument is not used: the animations take the
    // timer's frame time).
    static void HandleAllLightSources(float frameTime);
    // The first number of the lights created at run time (-1 while unset); the game service sets it
    // back to unset when it deletes all light sources.
    static int GetFirstDynamicNumber() { return s_iFirstDynamicNumber; }
    static void ResetFirstDynamicNumber() { s_iFirstDynamicNumber = -1; }

    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelLightSource_cl; }
    static VType classQelLightSource_cl;

private:
    void Serialize(VArchive& archive) override;

    static int AllocateLightNumber();
    void CreateCoreLight(float radius);
    void InitDynamicLight(const QelVector_cl& start, QelLightSourceType_e type, float radius,
                          const char* key);
    void AttachToEntity(QelBaseEntity_cl* entity);
    void UpdateOrientationFromEntity();
    void UpdateCoreOrientation();
    void ApplyLightStyle(int style);
    bool LoadCoronaTexture(const char* name);
    bool LoadProjectedTexture(const char* name);
    // The light's entry of the core light table exists.
    bool HasCoreEntry() const;
    void ConstructVisibilityRecords();

    uint8_t m_bIsStatic = 0;
    uint8_t m_bSpecularity = 0;
    uint8_t m_bSwitchedOn = 0;
    uint8_t m_bConstructionFlag = 0; // set by the constructors and archived; nothing else reads it
    uint8_t m_bRelativeDirectionInUse = 0;
    QelVector_cl m_vRelativePosition;     // offset from the parent in the parent's frame
    QelMatrix3x3_cl m_mRotation;          // the light's orientation; column 0 the direction
    QelMatrix3x3_cl m_mRelativeDirection; // turns the parent's orientation into the light's
    float m_fSavedIntensity = 0.0f;       // restored when the light is switched on again
    uint16_t m_iReserved = 0;             // archived; nothing else reads it
    QelVector_cl m_vPosition;             // the core position as last set through this object
    QelVector_cl m_vDirection;            // column 0 of the rotation as last sent to the core
    VString m_sKey;
    int32_t m_iStyle = 0;                  // the world light style (ApplyLightStyle)
    char* m_pszEditorDagPath = nullptr;    // owned (KGLFree)
    QelBaseEntity_cl* m_pEntity = nullptr; // parent
    QelLightSourceType_e m_eType = QEL_LIGHT_POINT;
    QelLightSrc_AnimIntensity_cl* m_pIntensityAnim = nullptr; // owned
    QelLightSrc_AnimColor_cl* m_pColorAnim = nullptr;         // owned
    alignas(16) unsigned char m_VisibilityAreaStorage[2][64]; // two VisibilityAreaInfo_t records
    void* m_pUserData = nullptr;

    // The first number of the run-time lights, -1 while unset.
    static int s_iFirstDynamicNumber;
};

VArchive& operator>>(VArchive& archive, QelLightSource_cl*& light);
