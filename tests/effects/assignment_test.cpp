// Effect assignment and the shader lists: primitive flags, surface and entity assignment, the model
// and world assignment files, the per-tick update and the shader interface's rows and console text.
#include "effecttest.hpp"

#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapiscreenmask.hpp>

#include <models/qelcoremodel.hpp>
#include <services/qelcorestrings.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreshaderlists.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
using effecttest::EffectTest;

// The two effects have the same content and differ only in name, so a test can tell by pointer or
// file name which of them was assigned.
const char* const kLibrary = R"(shader plain
field StageCount = 1
end
effect Plain
fallback plain
end
effect Other
fallback plain
end
)";

// A world of three surfaces ("floor", "wall", "Wall") and six primitives: 1-2 on surface 1, 3-4 on 2,
// 5-6 on 3; primitives 2 and 5 have the key "door".
class Assignment : public EffectTest
{
protected:
    // Builds the world tables by hand. Surfaces and primitives are numbered from 1, so entry 0 is
    // never filled, and the tests use 0 as an invalid number.
    void SetUp() override
    {
        EffectTest::SetUp();
        ASSERT_TRUE(AllocateSurfaces(3));
        SurfaceCounter = 3;
        const char* names[] = {"floor", "wall", "Wall"};
        for (int s = 1; s <= 3; ++s)
        {
            WorldSurfaces[s].m_iSurfaceID = s;
            WorldSurfaces[s].SetName(names[s - 1]);
        }
        ASSERT_TRUE(AllocatePrimitiveData(6 + 16));
        NumOfWorldPolys = 6;
        for (int p = 1; p <= 6; ++p)
        {
            // Rounds up in pairs: (1 + 1) / 2 and (2 + 1) / 2 both give 1, and (5 + 1) / 2 gives
            // 3.
            PrimSurface[p] = int16_t((p + 1) / 2);
            // Each box is a unit cube from p to p + 1 on all three axes, so the bounds of a set of
            // primitives can be read off from their numbers.
            PrimBox[p] = BBox_t{p, p, p, p + 1, p + 1, p + 1};
        }
        PrimKey[2] = WorldDupString("door");
        PrimKey[5] = WorldDupString("door");
        // The assignment files written by the tests refer to the library by this file name.
        m_pLibrary = Library("fx.ksf", kLibrary);
    }
    void TearDown() override
    {
        // The tables are global and hold references to the effects. They are emptied before the
        // base class tears down, so that no reference outlives the test.
        for (int p = 1; p <= 6; ++p)
            PrimShaderList[p] = nullptr;
        for (int s = 1; s <= 3; ++s)
        {
            WorldSurfaces[s].m_spEffect = nullptr;
            WorldSurfaces[s].m_spEffect2 = nullptr;
        }
        EffectTest::TearDown();
    }
    // A compiled effect of one hand-made pass.
    static QelCompiledEffect_cl* Made(const char* name, const Shader_t& pass)
    {
        // Passes a pointer to a single instance with a count of 1, so the effect has exactly one
        // pass. It has no source effect from a library. The result is a bare pointer, and callers
        // that want to keep it put it in a RefCountedPtr.
        QelShaderInstance_cl* instance = g_ShaderInstanceManager.GetOrCreateShaderInstance(pass, name, true);
        return K_NEW QelCompiledEffect_cl(name, nullptr, 0, nullptr, &instance, 1, 0);
    }
    QelCompiledEffect_cl* Plain() { return Create(Effect(m_pLibrary, "Plain")); }
    VShaderFXLib* m_pLibrary = nullptr;
};

TEST_F(Assignment, PrimitiveFlagsComeFromTheOwnAndTheSurfaceEffect)
{
    Shader_t noBase;
    noBase.m_bNoBasePass = 1; // byte 20
    Shader_t further;
    further.m_bFurther[1] = 1; // byte 22
    RefCountedPtr<QelCompiledEffect_cl> own = Made("own", noBase);
    RefCountedPtr<QelCompiledEffect_cl> surface = Made("surface", further);
    EXPECT_TRUE(SetPrimitiveEffect(1, own));
    // Bit 1 comes from the primitive's own effect and 16 from that of the surface. The two are
    // combined, which gives the 17 below. Assigning a surface effect therefore has to refresh the
    // flags of each primitive on it and must keep the part that comes from the own effect.
    EXPECT_EQ(PrimShaderFlags[1], 1);
    EXPECT_TRUE(SetSurfaceCurrentEffect(&WorldSurfaces[1], surface));
    EXPECT_EQ(PrimShaderFlags[1], 17);
    EXPECT_EQ(PrimShaderFlags[2], 16) << "every primitive of the surface";
    for (int p = 3; p <= 6; ++p)
        EXPECT_EQ(PrimShaderFlags[p], 0) << "primitive " << p << " is on another surface";
    EXPECT_TRUE(ClearPrimitiveEffect(1));
    // Only the own effect is gone, so its 1 disappears and the 16 of the surface stays.
    EXPECT_EQ(PrimShaderFlags[1], 16);
    EXPECT_FALSE(ClearPrimitiveEffect(1)) << "it has no own effect any more";
}

TEST_F(Assignment, ContextMaskAgainstTheContextKeys)
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    ASSERT_NE(context, nullptr);
    // The current context outlives this test, so its key is put back at the end.
    const uint32_t saved = context->GetContextKey();
    Shader_t pass;
    pass.m_iRenderContextMask = 0x1u;
    const struct
    {
        uint32_t key;
        bool drawn;
    } rows[] = {{0xFFFF0001u, true}, {0xFFFFFFFFu, true}, {0xFFFF0002u, false}};
    // The mask has only bit 0. The keys ending in 1 and F contain that bit, while the one ending
    // in 2 does not; the high bits they share do not count as a match.
    for (const auto& row : rows)
    {
        context->SetContextKey(row.key);
        EXPECT_EQ(IsShaderEnabledInCurrentContext(&pass), row.drawn) << std::hex << row.key;
    }
    context->SetContextKey(saved);
}

TEST_F(Assignment, WorldSurfacesAndPrimitivesByNumberNameAndKey)
{
    QelShaders_cl& shaders = Quelta::Shaders;
    QelCompiledEffect_cl* effect = Plain();
    ASSERT_NE(effect, nullptr);
    // Valid surface numbers are 1 to 3 and valid primitive numbers 1 to 6. Numbers outside give 0
    // or null and change nothing, although the primitive table was allocated with 16 more entries
    // than the world uses.
    EXPECT_EQ(shaders.AssignFXToWorldSurfaceNum(0, effect), 0);
    EXPECT_EQ(shaders.AssignFXToWorldSurfaceNum(4, effect), 0) << "above the world's count";
    EXPECT_EQ(shaders.AssignFXToWorldPrimitiveNum(7, effect), 0) << "above the world's count";
    EXPECT_EQ(shaders.AssignFXToWorldSurfaceNum(nullptr, nullptr, 4, nullptr), nullptr);
    EXPECT_EQ(shaders.RemoveFXFromWorldSurfaceNum(4, 0), 0);
    EXPECT_EQ(shaders.RemoveFXFromWorldPrimitiveNum(7), 0);

    // For world surfaces, the return value 1 does not mean that a name matched. The loop below is
    // what shows that no surface was touched.
    EXPECT_EQ(shaders.AssignFXToWorldSurface("nowhere", effect), 1);
    for (int s = 1; s <= 3; ++s)
        EXPECT_EQ(WorldSurfaces[s].m_spEffect2.Get(), nullptr);
    // Names are compared without regard to case and every match is assigned, so both "wall" and
    // "Wall" get the effect.
    EXPECT_EQ(shaders.AssignFXToWorldSurface("WALL", effect), 1);
    EXPECT_EQ(WorldSurfaces[1].m_spEffect2.Get(), nullptr);
    EXPECT_EQ(WorldSurfaces[2].m_spEffect2.Get(), effect);
    EXPECT_EQ(WorldSurfaces[3].m_spEffect2.Get(), effect);
    // A surface has two effects: m_spEffect is the configured one and m_spEffect2 the one in use.
    // Assignment writes only the second, which is what makes restoring possible.
    EXPECT_EQ(WorldSurfaces[2].m_spEffect.Get(), nullptr) << "the configured effect stays";

    // Goes by the primitive's key, not by its surface, and again ignores case. Primitives 2 and 5
    // lie on different surfaces.
    EXPECT_EQ(shaders.AssignFXToWorldPrimitive("DOOR", effect), 1);
    for (int p = 1; p <= 6; ++p)
        EXPECT_EQ(PrimShaderList[p].Get(), (p == 2 || p == 5) ? effect : nullptr) << p;
    EXPECT_EQ(shaders.RemoveFXFromWorldPrimitive("door"), 1);
    // Unlike assigning by name, removing reports whether it found anything to remove.
    EXPECT_EQ(shaders.RemoveFXFromWorldPrimitive("door"), 0) << "none had one";

    // Restore gives back the configured effect; without it none.
    QelCompiledEffect_cl* other = Create(Effect(m_pLibrary, "Other"));
    WorldSurfaces[2].m_spEffect = other;
    EXPECT_EQ(shaders.RemoveFXFromWorldSurface("wall", 1), 1);
    EXPECT_EQ(WorldSurfaces[2].m_spEffect2.Get(), other);
    EXPECT_EQ(WorldSurfaces[3].m_spEffect2.Get(), nullptr) << "Wall has no configured effect";
    // With 0 nothing is restored: surface 2 still has a configured effect, and its effect in use
    // is cleared all the same.
    EXPECT_EQ(shaders.DeleteAllSurfaceShaders(0), 1);
    EXPECT_EQ(WorldSurfaces[2].m_spEffect2.Get(), nullptr);
}

TEST_F(Assignment, GetShaderBoundingBox)
{
    QelCompiledEffect_cl* effect = Plain();
    ASSERT_NE(effect, nullptr);
    // The box is looked up by the address of a pass, so this has to be the pass inside the effect
    // that is assigned below, not a copy.
    const Shader_t* pass = &Pass(effect, 0);
    QelVector_cl lo;
    QelVector_cl hi;
    EXPECT_EQ(Quelta::Shaders.GetShaderBoundingBox(pass, lo, hi, 1, 1, 0), 0);
    // With no user of the pass, the box stays inside out, the minimum far above the maximum. The
    // first box added to it then sets both ends. Callers have to check the return value before
    // they use the box.
    EXPECT_EQ(lo.x, 32000000.0f);
    EXPECT_EQ(hi.z, -32000000.0f);
    Quelta::Shaders.AssignFXToWorldPrimitiveNum(2, effect);
    Quelta::Shaders.AssignFXToWorldPrimitiveNum(4, effect);
    EXPECT_EQ(Quelta::Shaders.GetShaderBoundingBox(pass, lo, hi, 1, 0, 0), 1);
    // Primitive 2 spans 2 to 3 and primitive 4 spans 4 to 5, so together they reach from 2 to 5.
    // The gap between them is part of the box.
    EXPECT_EQ(lo.y, 2.0f);
    EXPECT_EQ(hi.y, 5.0f);
}

TEST_F(Assignment, EntitiesByModelSurfaceNameAndSetDeletion)
{
    // The model has to exist before the entity, which is created with the model's name.
    QelModelInterfacePtr model =
        K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, "painted", QelVector_cl());
    CoreModel* core = model->GetModel();
    core->AllocateSurfaces(3);
    QelSurface_cl* surfaces = core->m_pSurface;
    // Surface 1 is left without a name on purpose, to tell a lookup by name from one that takes
    // every surface.
    surfaces[0].SetName("BODY");
    surfaces[2].SetName("head");
    QelBaseEntity_cl* e =
        Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(), nullptr, "painted", nullptr);
    ASSERT_NE(e, nullptr);
    // The object shader tables are indexed by entity number.
    const int n = int(e->GetNumber());
    Shader_t before;
    before.m_cOrder = 1;
    RefCountedPtr<QelCompiledEffect_cl> effect = Made("before", before);

    // "Body" finds "BODY", so case does not matter here either. The first assignment also creates
    // the shader set of the entity.
    EXPECT_EQ(Quelta::Shaders.AssignFXToEntity(e, "Body", effect), 1);
    ASSERT_NE(ObjectShaders[n], nullptr);
    EXPECT_EQ(ObjectShaders[n]->GetSurfaceEntry(0), effect.Get());
    EXPECT_EQ(ObjectShaders[n]->GetSurfaceEntry(1), nullptr) << "an unnamed surface never matches a name";
    EXPECT_EQ(ObjectShaderPassFlags[n], 1);
    // For entities a name without a match gives 0, whereas AssignFXToWorldSurface gives 1 in that
    // case.
    EXPECT_EQ(Quelta::Shaders.AssignFXToEntity(e, "tail", effect), 0);
    EXPECT_EQ(Quelta::Shaders.AssignFXToEntity(e, nullptr, effect), 1);
    EXPECT_EQ(ObjectShaders[n]->GetSurfaceEntry(1), effect.Get()) << "a null name matches every surface";
    // The last argument 0 removes without restoring. Null takes the effect from each surface,
    // which leaves the set empty, so it is deleted and the pass flags go back to 0.
    EXPECT_EQ(Quelta::Shaders.RemoveFXFromEntity(e, nullptr, 0), 1);
    EXPECT_EQ(ObjectShaders[n], nullptr) << "a set without effects is deleted";
    EXPECT_EQ(ObjectShaderPassFlags[n], 0);

    // Restoring gives the configured effect of the model surface back.
    surfaces[2].m_spEffect = effect;
    // The entity has no shader set at this point, so restoring has to create one to hold the
    // configured effect of "head".
    EXPECT_EQ(Quelta::Shaders.RemoveFXFromEntity(e, "HEAD", 1), 1);
    ASSERT_NE(ObjectShaders[n], nullptr);
    EXPECT_EQ(ObjectShaders[n]->GetSurfaceEntry(2), effect.Get());
    EXPECT_EQ(Quelta::Shaders.DeleteAllObjectShaders(0), 1);
    EXPECT_EQ(ObjectShaders[n], nullptr);
    EXPECT_EQ(Quelta::Shaders.AssignFXToEntity(nullptr, nullptr, effect), 0);

    e->Free();
}

TEST_F(Assignment, ModelAssignmentFileVersionsAndBadFiles)
{
    QelModelInterfacePtr model =
        K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, "crate", QelVector_cl());
    CoreModel* core = model->GetModel();
    core->AllocateSurfaces(1);
    QelSurface_cl* surfaces = core->m_pSurface;
    surfaces[0].SetName("Body");
    const std::string lines = "library fx.ksf\nsurface BODY, Plain\n";
    const struct
    {
        const char* version;
        bool fatal;
    } rows[] = {{"1.10", false}, {"1.11", true}, {"2.0", true}};
    for (const auto& row : rows)
    {
        // Takes away the effect that the row before may have assigned. Otherwise a refused file
        // could seem to have loaded.
        g_ShaderFXManager.ClearModelShaderAssignment(core);
        m_Capture.Clear();
        ASSERT_TRUE(m_Dir.Write("crate.k3s", std::string("version ") + row.version + "\n" + lines));
        const bool loaded = g_ShaderFXManager.LoadModelShaderAssignment("crate", core, "");
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), row.fatal ? 1 : 0) << row.version << m_Capture.Dump();
        EXPECT_EQ(loaded, !row.fatal) << row.version;
        EXPECT_EQ(surfaces[0].m_spEffect.Get() != nullptr, !row.fatal) << row.version;
        EXPECT_EQ(core->m_bHasEffects, row.fatal ? 0 : 1) << row.version;
    }
    m_Capture.Clear();

    // A malformed file is a warning and leaves what the model holds.
    ASSERT_TRUE(m_Dir.Write("crate.k3s", "version 1.10\nlibrary fx.ksf\n"));
    // A file without a surface line is valid and assigns nothing.
    ASSERT_TRUE(g_ShaderFXManager.LoadModelShaderAssignment("crate", core, ""));
    // Assigned by hand, so it does not come from any file. If the loader cleared the model before
    // it had read the whole file, this effect would be lost.
    QelCompiledEffect_cl* held = Plain();
    surfaces[0].m_spEffect = held;
    ASSERT_TRUE(m_Dir.Write("crate.k3s", "version 1.10\nsurface\n"));
    EXPECT_FALSE(g_ShaderFXManager.LoadModelShaderAssignment("crate", core, ""));
    EXPECT_GE(m_Capture.Count(qtest::kWarning), 1) << m_Capture.Dump();
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0);
    EXPECT_EQ(surfaces[0].m_spEffect.Get(), held);
    m_Capture.Clear();
    EXPECT_FALSE(g_ShaderFXManager.LoadModelShaderAssignment("missing", core, ""));
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << "a missing file gives no message";

    // An unknown model surface is fatal.
    ASSERT_TRUE(m_Dir.Write("crate.k3s", "version 1.10\nsurface tail, Plain\n"));
    // The return value is not looked at, since the test is about the message.
    g_ShaderFXManager.LoadModelShaderAssignment("crate", core, "");
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "'tail' is not a valid model surface!"))
        << m_Capture.Dump();
    m_Capture.Clear();
}

TEST_F(Assignment, WorldAssignmentFileBySurfaceNameAndKeyWithFog)
{
    ASSERT_TRUE(m_Dir.Write("maps/look.ksa", "library fx.ksf\nsurface floor, Plain\npolygon DOOR, Other\n"
                                             "fog 100.7, 900.2, 10, 20, 30\n"));
    // The name is given without its extension, and the loader finds maps/look.ksa.
    EXPECT_EQ(Quelta::Shaders.LoadAssignmentFile("maps/look", 1), 1) << m_Capture.Dump();
    ASSERT_NE(WorldSurfaces[1].m_spEffect2.Get(), nullptr);
    EXPECT_STREQ(WorldSurfaces[1].m_spEffect2->GetFilename(), "Plain");
    // "DOOR" in the file matches the key "door" of primitive 5, and primitive 1, which has no key,
    // stays empty.
    ASSERT_NE(PrimShaderList[5].Get(), nullptr);
    EXPECT_STREQ(PrimShaderList[5]->GetFilename(), "Other");
    EXPECT_EQ(PrimShaderList[1].Get(), nullptr);
    int start = 0;
    int end = 0;
    float density = 0.0f;
    VColorRef colour;
    QEL_DEPTHFOG_Mode mode{};
    ASSERT_TRUE(Quelta::World.GetDepthFogStatus(mode, colour, start, end, density));
    // The distances are cut to whole numbers, not rounded: 100.7 gives 100 and 900.2 gives 900.
    EXPECT_EQ(start, 100);
    EXPECT_EQ(end, 900);
    EXPECT_EQ(colour.g, 20);

    // A malformed file is a warning; nothing already assigned is lost.
    QelCompiledEffect_cl* kept = WorldSurfaces[1].m_spEffect2;
    ASSERT_TRUE(m_Dir.Write("maps/bad.ksa", "surface floor\nfog x\n"));
    // Both lines of the file are incomplete: the surface has no effect and the fog no numbers. The
    // load gives 0, and the effects from the file before stay as they were.
    EXPECT_EQ(Quelta::Shaders.LoadAssignmentFile("maps/bad", 1), 0);
    EXPECT_GE(m_Capture.Count(qtest::kWarning), 1);
    EXPECT_EQ(WorldSurfaces[1].m_spEffect2.Get(), kept);
    EXPECT_EQ(PrimShaderList[5].Get() != nullptr, true);
    m_Capture.Clear();
}

TEST_F(Assignment, PerTickScrollRotationAndTrackedLight)
{
    Shader_t pass;
    pass.m_iStageCount = 1;
    ShaderStage_t& stage = pass.m_Stages[0];
    stage.m_bTexMatrix = 1;
    // Starts from the identity matrix, so that elements 12 and 13 hold nothing but the scroll.
    stage.m_TexMatrix[0] = stage.m_TexMatrix[5] = stage.m_TexMatrix[10] = stage.m_TexMatrix[15] = 1.0f;
    stage.m_Scroll[0] = 0.5f;
    stage.m_Scroll[1] = -0.75f;
    pass.m_cLightMode = 2;
    pass.m_iLightSourceNumber = 999; // names no light
    pass.m_TrackedLightColor[0] = 0.25f;
    // The instance has its own Shader_t. The ticks change that one, so the checks read
    // scroll->m_Shader and not the local pass.
    QelShaderInstance_cl* scroll = g_ShaderInstanceManager.GetOrCreateShaderInstance(pass, "scroll", true);
    Shader_t rotating;
    rotating.m_iStageCount = 1;
    rotating.m_Stages[0].m_bTexMatrix = 1;
    rotating.m_Stages[0].m_bRotation = 1;
    rotating.m_Stages[0].m_fRotAngle = 350.0f;
    rotating.m_Stages[0].m_fRotSpeed = 20.0f;
    rotating.m_Stages[0].m_RotScale[0] = rotating.m_Stages[0].m_RotScale[1] = 1.0f;
    rotating.m_Stages[0].m_RotCenter[0] = rotating.m_Stages[0].m_RotCenter[1] = 0.5f;
    QelShaderInstance_cl* rotate =
        g_ShaderInstanceManager.GetOrCreateShaderInstance(rotating, "rotate", true);

    // u: 0.25, 0.75, 1.25 -> 0.25; v: -0.375, -1.125 -> -0.125, -0.875 (the sign of the dividend).
    ShaderStage_t& s = scroll->m_Shader.m_Stages[0];
    // The scroll speeds are 0.5 and -0.75 per second. The first tick of half a second moves u by
    // 0.25 and v by -0.375, and the others move them by the full speed.
    const float seconds[] = {0.5f, 1.0f, 1.0f};
    const float u[] = {0.25f, 0.75f, 0.25f};
    const float v[] = {-0.375f, -0.125f, -0.875f};
    for (int tick = 0; tick < 3; ++tick)
    {
        Quelta::Shaders.UpdateAllShadersPerTick(seconds[tick]);
        EXPECT_NEAR(s.m_TexMatrix[12], u[tick], 1e-5f) << tick;
        EXPECT_NEAR(s.m_TexMatrix[13], v[tick], 1e-5f) << tick;
    }
    // The pointer must lead to the matrix inside the instance. One to the matrix of the local pass
    // would dangle once this function returns.
    EXPECT_EQ(s.m_pTexMatrix, s.m_TexMatrix);

    ShaderStage_t& r = rotate->m_Shader.m_Stages[0];
    // The ticks above run over all shaders and turned this one too, so the angle is set back to
    // its start.
    r.m_fRotAngle = 350.0f;
    g_ShaderFXManager.UpdateShadersPerTick(0.5f);
    // 350 + 20 x 0.5 = 360, which wraps to 0. The next half second then gives 10 degrees.
    EXPECT_NEAR(r.m_fRotAngle, 0.0f, 1e-4f) << "360 wraps to 0";
    EXPECT_NEAR(r.m_TexMatrix[0], 1.0f, 1e-5f);
    g_ShaderFXManager.UpdateShadersPerTick(0.5f);
    EXPECT_NEAR(r.m_fRotAngle, 10.0f, 1e-4f);
    // The factor turns degrees into radians, as the angle is kept in degrees.
    const float c = std::cos(10.0f * 0.017453292f);
    const float sn = std::sin(10.0f * 0.017453292f);
    EXPECT_NEAR(r.m_TexMatrix[4], -sn, 1e-5f);
    // With the cosine at 0.985 and the sine at 0.174, this is -0.492 + 0.087 = -0.406. It comes
    // from the centre (0.5, 0.5) being subtracted before the turn.
    EXPECT_NEAR(r.m_TexMatrix[12], -c * 0.5f + sn * 0.5f, 1e-5f) << "the rotation overwrites the scroll";

    // Light 999 does not exist, so the ticks had no colour to copy and 0.25 is still there.
    EXPECT_EQ(scroll->m_Shader.m_TrackedLightColor[0], 0.25f) << "a missing light keeps the last values";
}

TEST_F(Assignment, InterfaceRowsAndConsoleText)
{
    QelShaders_cl& shaders = Quelta::Shaders;
    VShaderEffect* plain = Effect(m_pLibrary, "Plain");
    // The same effect asked for twice with flag 0 gives the same object. Flag 1 gives a different
    // one, as the third call shows.
    QelCompiledEffect_cl* zero = shaders.CreateEffect(plain, nullptr, 0, nullptr);
    EXPECT_EQ(shaders.CreateEffect(plain, nullptr, 2, nullptr), zero) << "flags 2 act as 0";
    EXPECT_NE(shaders.CreateEffect("Plain", nullptr, 1, nullptr), zero);
    EXPECT_EQ(shaders.CreateEffect("Nothing", nullptr, 0, nullptr), nullptr);
    m_Capture.Clear();

    const int saved = shaders.GetAnimateShaders();
    shaders.SetAnimateShaders(2);
    // A value of 2 reads back as 0, so not every nonzero value turns the animation on.
    EXPECT_EQ(shaders.GetAnimateShaders(), 0);
    shaders.SetAnimateShaders(saved);

    const char* name = "unchanged";
    VTexModifierFunc_t function = nullptr;
    const char* label = "unchanged";
    // An index out of range gives 0 and leaves the outputs alone, so callers must not read them
    // without checking the result.
    EXPECT_EQ(shaders.GetTextureModifierFunction(-1, &name, &function, &label), 0);
    EXPECT_STREQ(name, "unchanged");
    // Callbacks may already be registered, so the test counts from here. The new one is added at
    // the end, which makes this count its index.
    const int ticks = shaders.GetPerTickCallbacksCount();
    // A lambda without captures converts to a plain function pointer, so it can be registered and
    // later compared by address.
    auto tick = [](Shader_t*, float) {};
    EXPECT_EQ(shaders.RegisterShaderCallbackPerTick("test_tick", tick), 1);
    EXPECT_EQ(shaders.RegisterShaderCallbackPerFrame("test_tick", tick), 0) << "one registry, one name";
    EXPECT_EQ(shaders.GetPerTickCallbacksCount(), ticks + 1);
    ShaderCallbackPerTick_t got = nullptr;
    EXPECT_EQ(shaders.GetPerTickCallbackFunction(ticks, &name, &got), 1);
    EXPECT_STREQ(name, "test_tick");
    EXPECT_EQ(got, static_cast<ShaderCallbackPerTick_t>(tick));
    EXPECT_EQ(shaders.GetPerTickCallbackFunction(ticks + 1, &name, &got), 0);

    EXPECT_EQ(shaders.SetShaderExclusionTagString("water"), 1);
    EXPECT_STREQ(shaders.GetShaderExclusionTagString(), "water");
    EXPECT_STREQ(GetShaderExclusionTagString(), "water") << "the effect core reads the interface's copy";
    shaders.SetShaderExclusionTagString(nullptr);
    EXPECT_EQ(shaders.GetShaderExclusionTagString(), nullptr);

    GLExtensions_t filter{};
    shaders.SetCustomExtensionFilter(2, &filter);
    EXPECT_EQ(g_ShaderFXManager.GetCustomFilter().m_iTextureUnits, 2);
    shaders.RemoveCustomExtensionFilter();
    // Without a custom filter the count of texture units goes back to 16.
    EXPECT_EQ(g_ShaderFXManager.GetCustomFilter().m_iTextureUnits, 16);

    // DeleteAllEffects(0, x) keeps assignments but purges what nobody holds.
    QelCompiledEffect_cl* held = shaders.AssignFXToWorldSurfaceNum("Other", nullptr, 1, nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(shaders.DeleteAllEffects(0, 0), 1);
    EXPECT_EQ(WorldSurfaces[1].m_spEffect2.Get(), held);
    EXPECT_EQ(g_ShaderFXManager.GetUsedResourceCount(), 1) << "only the assigned effect stays";

    // The function is given no buffer size, so the caller has to provide enough room for the whole
    // text.
    char text[1024];
    const int length = shaders.GetShaderConsoleInformation(text);
    const std::string expected = "shaders\t : 1\r\neffects\t : 1\r\nShader textures\t : 0\r\n"
                                 "Shader programs\t : 0\r\n  VP 1.0\t : 0\r\n  VP 1.1\t : 0\r\n"
                                 "  VS Ext\t : 0\r\n  Combiner\t : 0\r\n  Combiner2\t : 0\r\n"
                                 "  Fragment Ext\t : 0\r\n  GF3 PS\t : 0\r\n  GLSL\t : 0\r\n";
    EXPECT_EQ(std::string(text), expected);
    // The returned length leaves out the terminating zero.
    EXPECT_EQ(length, int(expected.size()));
}

TEST_F(Assignment, ScreenMasksHoldTheirEffectInTheirConfiguration)
{
    QelShaders_cl& shaders = Quelta::Shaders;
    RefCountedPtr<QelScreenMask_cl> mask = K_NEW QelScreenMask_cl();
    QelCompiledEffect_cl* plain = Plain();
    ASSERT_NE(plain, nullptr);
    // Both the mask and the effect are required. Passing a null effect is refused and does not
    // work as a way to remove one.
    EXPECT_EQ(shaders.AssignFXToScreenMask(nullptr, plain), 0);
    EXPECT_EQ(shaders.AssignFXToScreenMask(mask, nullptr), 0);
    EXPECT_FALSE(mask->m_EffectConfig.HasEffect());

    // Only the difference counts, since others may hold references to the effect as well.
    const int before = plain->GetRefCount();
    EXPECT_EQ(shaders.AssignFXToScreenMask(mask, plain), 1);
    EXPECT_EQ(mask->m_EffectConfig.GetEffect(0), plain);
    EXPECT_EQ(plain->GetRefCount(), before + 1) << "the configuration holds the effect";

    // By name: flag 0, so the effect equals the one made with flag 0; it replaces the held one.
    QelCompiledEffect_cl* other = shaders.AssignFXToScreenMask("Other", nullptr, mask, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other, shaders.CreateEffect("Other", nullptr, 0, nullptr));
    EXPECT_EQ(mask->m_EffectConfig.GetEffect(0), other);
    EXPECT_EQ(plain->GetRefCount(), before) << "the replaced effect is released";
    EXPECT_EQ(shaders.AssignFXToScreenMask("Other", nullptr, nullptr, nullptr), nullptr);
    // An unknown effect leaves the mask's effect in place.
    EXPECT_EQ(shaders.AssignFXToScreenMask("Nothing", nullptr, mask, nullptr), nullptr);
    EXPECT_EQ(mask->m_EffectConfig.GetEffect(0), other);
    m_Capture.Clear();

    EXPECT_EQ(shaders.RemoveFXFromScreenMask(nullptr), 0);
    EXPECT_EQ(shaders.RemoveFXFromScreenMask(mask), 1);
    EXPECT_FALSE(mask->m_EffectConfig.HasEffect());
    // Removing empties the configuration altogether and does not leave an entry with a null effect
    // behind.
    EXPECT_EQ(mask->m_EffectConfig.GetEffectCount(), 0);
}
} // namespace
