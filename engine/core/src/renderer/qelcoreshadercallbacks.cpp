// Serves the shader passes of effects (the per-tick update and the renderer's per-primitive calls):
// the engine's built-in shader callbacks.
#include <renderer/qelcoreshadercallbacks.hpp>

#include <engine/qelapidisplay.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiworld.hpp>

#include <materials/qelcoreshaderregistry.hpp>
#include <renderer/qelcoreview.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <kesto/kgl.hpp>

#include <cmath>

namespace
{
// Built-in callbacks that animate a shader pass by rewriting its vertex constants, colour, texture
// matrices or texture planes. Parameters come from the pass's user values and tracked light, and
// several callbacks keep a phase or countdown in those same values or in a constant, so both must
// persist between ticks. Per-tick callbacks receive the elapsed seconds; per-primitive ones
// receive a drawable's kind and number and return a code telling the caller how to draw.
// RegisterBuiltInShaderCallbacks enters the table's names into one of two registries.
constexpr float kTwoPi = 6.2831855f;

// The pass's constants as one run of floats: c0..c3 are register 0, c4..c7 register 1, and so on.
float* Constants(Shader_t* shader)
{
    // Callers index past the first row, so c[11] is m_VertexConst[2][3]; the rows must lie back to
    // back with four floats each.
    return &shader->m_VertexConst[0][0];
}

float* UserValues(Shader_t* shader)
{
    return shader->m_UserValues;
}

// The stage of a number taken from the pass's values, or null when there is no such stage.
ShaderStage_t* StageOf(Shader_t* shader, float value)
{
    // The negated test also catches NaN, so the cast sees only values in range; it drops the
    // fraction, and 1.9 selects stage 1.
    if (!(value >= 0.0f && value < float(SHADER_MAX_STAGES)))
        return nullptr;
    return &shader->m_Stages[int(value)];
}

float Wrap(float value, float range)
{
    // The result keeps the sign of the value: with range 1, 1.25 becomes 0.25 and -0.25 stays as
    // it is.
    return std::fmod(value, range);
}

// The unit vector of v, or v itself when it has no length.
void Normalize(float v[3])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}

uint8_t ColorByte(float value)
{
    const float scaled = 255.0f * value;
    // Negative, zero and NaN inputs end here, before the conversion to a byte. Above that
    // fractions are dropped, so 0.5 gives 127.
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255 : uint8_t(scaled);
}

// The pass colour from the tracked light colour (0..1 each); alpha is kept.
void SetColorFromLight(Shader_t* shader)
{
    shader->m_Color.r = ColorByte(shader->m_TrackedLightColor[0]);
    shader->m_Color.g = ColorByte(shader->m_TrackedLightColor[1]);
    shader->m_Color.b = ColorByte(shader->m_TrackedLightColor[2]);
}

// The light matrix of the unit vector v and the value w, from the main camera's inverse eye matrix.
void SetLightMatrix(float out[16], const float v[3], float w)
{
    const float* m = Quelta::World.GetInverseEyeMatrix();
    for (int i = 0; i < 16; ++i)
        out[i] = m[i];
    // In GL's column order elements 0, 4 and 8 form the first row: the light vector, taken as (x,
    // -z, -y), times the matrix's 3x3 part. The first output coordinate is thus a projection onto
    // the light direction, while the cleared second row leaves w as a constant second coordinate
    // for inputs whose own w is 1.
    out[0] = v[0] * m[0] - v[2] * m[1] - v[1] * m[2];
    out[4] = v[0] * m[4] - v[2] * m[5] - v[1] * m[6];
    out[8] = v[0] * m[8] - v[2] * m[9] - v[1] * m[10];
    out[1] = out[5] = out[9] = 0.0f;
    out[13] = w;
}

bool ValidEntity(int number)
{
    return number >= 1 && uint32_t(number) <= g_iEntityTableCapacity && ObjectPosition != nullptr;
}

// ---- per tick

void RandomColor(Shader_t* shader, float)
{
    shader->m_Color.r = uint8_t(KGLRand());
    shader->m_Color.g = uint8_t(KGLRand());
    shader->m_Color.b = uint8_t(KGLRand());
}

// Scrolls stage 0 by 1 / u1 at u0 per second, then pauses u2 seconds; the countdown lives in u7.
void ScrollAdvertising(Shader_t* shader, float seconds)
{
    float* u = UserValues(shader);
    ShaderStage_t& stage = shader->m_Stages[0];
    stage.m_bTexMatrix = 1;
    // Traced with u0 = 0.5, u1 = 4 and u2 = 2: the countdown starts at 0.25 and reaches 0 after
    // half a second of scrolling, then runs on to -1 during the two seconds of pause, where it is
    // set to 0.25 again.
    const float reset = u[1] > 0.0f ? 1.0f / u[1] : 1.0f;
    if (u[7] <= -u[2] * u[0])
        u[7] = reset;
    const float step = u[0] * seconds;
    const float old = u[7];
    u[7] -= step;
    // The old value decides, so the tick that crosses 0 still scrolls: from 0.1 with a step of
    // 0.15 the matrix gains 0.15, then gives back 0.05.
    if (old > 0.0f)
    {
        stage.m_TexMatrix[13] += step;
        // Stop exactly where the countdown reached 0.
        if (u[7] < 0.0f)
            stage.m_TexMatrix[13] += u[7];
    }
}

void CreateObjlinBox(Shader_t* shader, float)
{
    ShaderStage_t* stage = StageOf(shader, UserValues(shader)[0]);
    if (!stage)
        return;
    const float* c = Constants(shader);
    // Maps the box to 0..1: with c0 = 100 and c4 = 300, s is 0.005 and the offset -0.5, so x = 200
    // gives 0.5. Equal edges use a scale of 1 to avoid dividing by zero.
    const float s = c[4] != c[0] ? 1.0f / (c[4] - c[0]) : 1.0f;
    const float t = c[5] != c[1] ? 1.0f / (c[5] - c[1]) : 1.0f;
    float* planeS = stage->m_Planes[0];
    float* planeT = stage->m_Planes[1];
    planeS[0] = s, planeS[1] = 0.0f, planeS[2] = 0.0f, planeS[3] = -s * c[0];
    planeT[0] = 0.0f, planeT[1] = t, planeT[2] = 0.0f, planeT[3] = -t * c[1];
}

void Texture0Scroll2Reg48(Shader_t* shader, float)
{
    if (shader->m_iVertexConstCount < 1)
        shader->m_iVertexConstCount = 1;
    float* c = Constants(shader);
    const float* m = shader->m_Stages[0].m_TexMatrix;
    c[0] = m[0], c[1] = m[5], c[2] = m[12], c[3] = m[13];
}

void EctsShinyWater(Shader_t* shader, float seconds)
{
    Texture0Scroll2Reg48(shader, seconds);
    float* c = Constants(shader);
    // The constant is its own accumulator: 0.9 plus a step of 0.2 wraps to 0.1.
    c[11] = Wrap(c[11] + seconds * UserValues(shader)[0], 1.0f);
}

void DiffuseRadius2Reg48(Shader_t* shader, float)
{
    const float u0 = UserValues(shader)[0];
    // A value of 0 or less falls back to 0.001, the same as a radius of 1000.
    const float r = u0 > 0.0f ? 1.0f / u0 : 0.001f;
    float* c = Constants(shader);
    c[1] = 2.0f * r;
    c[3] = r;
}

void Dispersion(Shader_t* shader, float)
{
    const float* u = UserValues(shader);
    // The span from u0 to u1 is cut into sevenths and u2 picks the first of four neighbouring
    // values. With 1.0, 1.7 and 3 the step is 0.1 and the constants are 1.3, 1.4, 1.5 and 1.6.
    const float d = (u[1] - u[0]) * 0.14285715f;
    float* c = Constants(shader);
    c[0] = u[0] + d * u[2];
    c[1] = c[0] + d;
    c[2] = c[1] + d;
    c[3] = c[2] + d;
}

void WobbleExp(Shader_t* shader, float seconds)
{
    const float* u = UserValues(shader);
    float* c = Constants(shader);
    c[4] = Wrap(c[4] + seconds * u[0], 1.0f);
    c[5] = u[1];
    c[6] = u[2];
    c[7] = -0.5f * u[2];
}

// The phase in u2, the amplitude u1; c0..c9 are the coefficients of the series.
void WobbleSin(Shader_t* shader, float seconds)
{
    float* u = UserValues(shader);
    float* c = Constants(shader);
    const float k = 2.0f * 3.1415927f;
    const float amplitude = u[1];
    u[2] = Wrap(u[2] + seconds * u[0], 1.0f);
    // The constants are the Taylor coefficients of -u1 * cos(x + k * t) around t = 0: c8 is the
    // constant term, and c0 to c7 belong to the first to eighth powers of t. Each a(n) multiplies
    // the one before by k / n, which builds k^n / n! step by step.
    const float x = k * u[2];
    const float a1 = amplitude * k;
    c[0] = std::sin(x) * a1;
    const float a2 = k * 0.5f * a1;
    c[1] = std::cos(x) * a2;
    const float a3 = k * 0.33333334f * a2;
    c[2] = -std::sin(x) * a3;
    const float a4 = k * 0.25f * a3;
    c[3] = -std::cos(x) * a4;
    const float a5 = k * 0.2f * a4;
    c[4] = std::sin(x) * a5;
    const float a6 = k * 0.16666667f * a5;
    c[5] = std::cos(x) * a6;
    const float a7 = k * 0.14285715f * a6;
    c[6] = -std::sin(x) * a7;
    c[7] = -std::cos(x) * (k * 0.125f * a7);
    c[8] = -std::cos(x) * amplitude;
    c[9] = 0.5f;
}

// The box of the world primitives drawn with this pass, (x1, y1, x2, y2); false when none is.
bool GetPassBox(const Shader_t* shader, float box[4])
{
    BBox_t bounds = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                     WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
    bool found = false;
    for (uint32_t p = 1; PrimShaderList && PrimBox && p <= NumOfWorldPolys; ++p)
    {
        QelCompiledEffect_cl* effect = PrimShaderList[p];
        if (!effect)
            continue;
        bool uses = false;
        // Passes are matched by address, so the caller must hand in the pass inside the effect's
        // instance and not a copy.
        for (int i = 0; i < effect->GetShaderCount() && !uses; ++i)
            uses = effect->GetShaderList()[i] && &effect->GetShaderList()[i]->m_Shader == shader;
        if (!uses)
            continue;
        const BBox_t& b = PrimBox[p];
        bounds.m_iMinX = b.m_iMinX < bounds.m_iMinX ? b.m_iMinX : bounds.m_iMinX;
        bounds.m_iMinY = b.m_iMinY < bounds.m_iMinY ? b.m_iMinY : bounds.m_iMinY;
        bounds.m_iMaxX = b.m_iMaxX > bounds.m_iMaxX ? b.m_iMaxX : bounds.m_iMaxX;
        bounds.m_iMaxY = b.m_iMaxY > bounds.m_iMaxY ? b.m_iMaxY : bounds.m_iMaxY;
        found = true;
    }
    box[0] = float(bounds.m_iMinX), box[1] = float(bounds.m_iMinY);
    box[2] = float(bounds.m_iMaxX), box[3] = float(bounds.m_iMaxY);
    return found;
}

// Planes of stage truncate(u9) from a box once (u8 marks it done), then moved with the camera.
void FakeReflection(Shader_t* shader, float)
{
    if (shader->m_pPerPrimitive)
        return;
    float* u = UserValues(shader);
    ShaderStage_t* stage = StageOf(shader, u[9]);
    if (!stage)
        return;
    float* planeS = stage->m_Planes[0];
    float* planeT = stage->m_Planes[1];
    // The set-up overwrites its own input: u0 to u5 can hold a box at first, and u0 to u7 hold the
    // camera factors afterwards. Setting u8 back to 0 without restoring the box would read the
    // factors as a box.
    if (u[8] == 0.0f)
    {
        float box[4];
        // Six zeros mean that no box was given, so it is measured from the primitives that use the
        // pass.
        if (u[0] == 0.0f && u[1] == 0.0f && u[2] == 0.0f && u[3] == 0.0f && u[4] == 0.0f && u[5] == 0.0f)
            GetPassBox(shader, box);
        else
            box[0] = u[2], box[1] = u[0], box[2] = u[5], box[3] = u[3];
        const float width = std::fabs(box[2] - box[0]);
        const float height = std::fabs(box[3] - box[1]);
        // A box narrower than 1 gives no planes: the stage keeps the ones it has, and the set-up is
        // tried again on the next tick.
        if (!(width >= 1.0f && height >= 1.0f))
            return;
        const float a = 1.0f / width;
        const float b = -1.0f / height;
        // Traced with x 0..200 and y 0..100: a = 0.005, b = -0.01, cValue = 0.75 and dValue =
        // 0.25. With the camera over the centre (100, 50) the plane offsets become 1.0 and 0, so
        // the centre maps to 0.5 in both coordinates. The camera factors are half the plane slopes
        // with the opposite sign.
        const float cValue = 0.5f - b * (box[1] + box[3]) * 0.5f * 0.5f;
        const float dValue = 0.5f - a * (box[0] + box[2]) * 0.5f * 0.5f;
        planeS[0] = 0.0f, planeS[1] = b, planeS[2] = 0.0f;
        planeT[0] = a, planeT[1] = 0.0f, planeT[2] = 0.0f;
        u[0] = 0.0f, u[1] = -0.5f * b, u[2] = 0.0f, u[3] = cValue;
        u[4] = -0.5f * a, u[5] = 0.0f, u[6] = 0.0f, u[7] = dValue;
        u[8] = 1.0f;
    }
    const float* p = g_CoreView.fCameraPosition;
    planeS[3] = p[0] * u[0] + p[1] * u[1] + p[2] * u[2] + u[3];
    planeT[3] = p[0] * u[4] + p[1] * u[5] + p[2] * u[6] + u[7];
}

void MoveFurOffset(Shader_t* shader, float seconds)
{
    float* u = UserValues(shader);
    // FurLayer adds u6 to the angle of its sine and cosine, so wrapping at a full turn causes no
    // jump.
    u[6] = Wrap(u[6] + seconds * u[5], kTwoPi);
}

void TransformLightSource(Shader_t* shader, float)
{
    SetColorFromLight(shader);
    float v[3] = {shader->m_TrackedLightPos[0], shader->m_TrackedLightPos[1], shader->m_TrackedLightPos[2]};
    Normalize(v);
    ShaderStage_t& stage = shader->m_Stages[0];
    SetLightMatrix(stage.m_TexMatrix, v, UserValues(shader)[0]);
    stage.m_bTexMatrix = 1;
}

void DirectionalLightUpdate(Shader_t* shader, float)
{
    SetColorFromLight(shader);
    const float* u = UserValues(shader);
    float d[3] = {-shader->m_TrackedLightPos[0], -shader->m_TrackedLightPos[1],
                  -shader->m_TrackedLightPos[2]};
    Normalize(d);
    // A vertex program gets the direction as constants, once as it is and once turned by the world
    // matrix's 3x3 part; the texture matrix is then left alone.
    if (shader->m_spVertexProgram)
    {
        const float* g = Quelta::World.GetGLWorldMatrix();
        float* c = Constants(shader);
        c[0] = d[0], c[1] = d[1], c[2] = d[2], c[3] = u[0];
        c[4] = d[0] * g[0] + d[1] * g[4] + d[2] * g[8];
        c[5] = d[0] * g[1] + d[1] * g[5] + d[2] * g[9];
        c[6] = d[0] * g[2] + d[1] * g[6] + d[2] * g[10];
        c[7] = u[0];
        return;
    }
    if (ShaderStage_t* stage = StageOf(shader, u[1]))
    {
        const float toLight[3] = {-d[0], -d[1], -d[2]};
        SetLightMatrix(stage->m_TexMatrix, toLight, u[0]);
    }
    shader->m_Stages[0].m_bTexMatrix = 1;
}

// ---- per primitive

struct FurLayerState_t
{
    // 0 means that the next call starts a new drawable; otherwise it is the number of shells
    // already issued for the current one. The state is shared by all passes, so one drawable's
    // shells must be finished before another's begin.
    int m_iCounter = 0;
    float m_fLayers = 16.0f;
    float m_fStep = 1.0f / 17.0f;
};
constinit FurLayerState_t g_FurLayer{};

// The number of shells for a drawable, from the pass's values: u1 the most, u2 the fewest.
float ChooseFurLayers(int kind, int number, const float* u)
{
    if (kind != 1 || !ValidEntity(number))
        return u[1];
    const BBox_t& box = ComputeAnimatedBoundingBox(number);
    const float* camera = g_CoreView.fCameraPosition;
    float e = 0.0f;
    {
        const float dx = float(box.m_iMinX + box.m_iMaxX) * 0.5f - camera[0];
        const float dy = float(box.m_iMinY + box.m_iMaxY) * 0.5f - camera[1];
        const float dz = float(box.m_iMinZ + box.m_iMaxZ) * 0.5f - camera[2];
        e = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    float layers;
    float most = u[1];
    float fewest = u[2];
    // A positive u5 derives the count from on-screen size instead. Otherwise it falls linearly
    // with distance: with u1 = 16, u2 = 4, u3 = 100 and u4 = 500, a distance of 300 gives f = 0.5
    // and 10 shells.
    if (u[5] <= 0.0f)
    {
        float range = u[4] - u[3];
        if (range < 1.0f)
            range = 1.0f;
        const float f = (e - u[3]) / range;
        layers = std::trunc((1.0f - f) * u[1] + f * u[2]);
        most = std::trunc(most);
        fewest = std::trunc(fewest);
    }
    else
        layers = Quelta::Display.GetOnScreenLengthScale(e) * (u[5] * 0.002f * u[0]);
    if (layers > most)
        layers = most;
    // Applied last, so the fewest wins if it exceeds the most.
    if (layers < fewest)
        layers = fewest;
    return layers;
}

int FurLayer(int kind, int number, Shader_t* shader)
{
    const float* u = UserValues(shader);
    FurLayerState_t& state = g_FurLayer;
    if (state.m_iCounter == 0)
    {
        state.m_fLayers = ChooseFurLayers(kind, number, u);
        // The extra 1 keeps the height below 1: 16 shells run from 1/17 to 16/17.
        state.m_fStep = 1.0f / (state.m_fLayers + 1.0f);
    }
    if (float(state.m_iCounter) < std::trunc(state.m_fLayers))
    {
        const float h = float(state.m_iCounter + 1) * state.m_fStep;
        float* c = Constants(shader);
        c[0] = h * u[0];
        c[8] = h;
        c[9] = 1.0f - h * h;
        const float a = 4.0f * h + u[6];
        c[6] = std::sin(a) * 0.005f * h;
        c[7] = std::cos(a) * 0.005f * h;
        ++state.m_iCounter;
        shader->m_bReapply = 1;
        // Draw this shell and call again. When the shells run out, 4 ends the series without a
        // draw and the counter is back at 0, so 16 shells take 17 calls.
        return 8;
    }
    state.m_iCounter = 0;
    return 4;
}

int EntityLightDirMatrix(int kind, int number, Shader_t* shader)
{
    float v[3] = {-shader->m_TrackedLightPos[0], -shader->m_TrackedLightPos[1],
                  -shader->m_TrackedLightPos[2]};
    if (kind == 1 && ValidEntity(number))
    {
        const QelVector_cl& position = ObjectPosition[number];
        v[0] -= position.x;
        v[1] -= position.y;
        v[2] -= position.z;
    }
    Normalize(v);
    SetColorFromLight(shader);
    ShaderStage_t& stage = shader->m_Stages[0];
    SetLightMatrix(stage.m_TexMatrix, v, UserValues(shader)[0]);
    stage.m_bTexMatrix = 1;
    shader->m_bReapply = 1;
    return 0;
}

constexpr BuiltInShaderCallback_t Tick(const char* name, ShaderCallbackPerTick_t function)
{
    return {name, false, function, nullptr};
}
constexpr BuiltInShaderCallback_t Primitive(const char* name, ShaderCallbackPerPrimitive_t function)
{
    return {name, true, nullptr, function};
}
} // namespace

// The explicit size must match the entries: too many do not compile, too few leave an entry with a
// null name.
const BuiltInShaderCallback_t g_BuiltInShaderCallbacks[15] = {
    Tick("random_color", RandomColor),
    Tick("scroll_advertising", ScrollAdvertising),
    Tick("createObjlinBox", CreateObjlinBox),
    Tick("texture0scroll2reg48", Texture0Scroll2Reg48),
    Tick("ects_shiny_water", EctsShinyWater),
    Tick("diffuseRadius2reg48", DiffuseRadius2Reg48),
    Tick("dispersion", Dispersion),
    Tick("wobble_exp", WobbleExp),
    Tick("wobble_sin", WobbleSin),
    Tick("fake_reflection", FakeReflection),
    Tick("move_fur_ofs", MoveFurOffset),
    Tick("transform_lightsource", TransformLightSource),
    Tick("DirectionalLightUpdate", DirectionalLightUpdate),
    Primitive("furlayer", FurLayer),
    Primitive("entity_lightdir_matrix", EntityLightDirMatrix),
};

void RegisterBuiltInShaderCallbacks()
{
    for (const BuiltInShaderCallback_t& entry : g_BuiltInShaderCallbacks)
    {
        // The flag selects the registry, and with it the type the stored pointer must be cast back
        // to before a call.
        if (entry.m_bPerPrimitive)
            RegisterNamedFunction(g_PerPrimitiveCallbacks, entry.m_szName,
                                  reinterpret_cast<NamedFunction_t>(entry.m_pPerPrimitive), nullptr);
        else
            RegisterNamedFunction(g_PerTickCallbacks, entry.m_szName,
                                  reinterpret_cast<NamedFunction_t>(entry.m_pPerTick), nullptr);
    }
}
