// Serves the console at any frame: the camera commands.
#include <actions/queltaactions.hpp>

#include <engine/qelapicamera.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapitypedengineobject.hpp>

#include <cmath>

namespace
{
// The floats 1 to 3, or false when there are fewer than three or one is no number.
bool ReadThreeFloats(const VArgList& args, float values[3])
{
    if (args.GetArgCount() < 3)
        return false;
    for (int i = 0; i < 3; ++i)
    {
        if (!args.IsFloat(i + 1))
            return false;
        values[i] = args.AsFloat(i + 1);
    }
    return true;
}

// The main camera's rotation and position; the identity at the origin when there is no camera.
void GetCameraPlacement(QelMatrix3x3_cl& rotation, QelVector_cl& position)
{
    if (const QelContextCamera_cl* camera = Quelta::Camera.GetMainCamera())
    {
        rotation = camera->GetRotation();
        position = camera->GetPosition();
    }
}
// A camera placed at or turned by a value that is not finite (nan, inf, out of the float range)
// would break every later frame: such values are refused and the camera stays.
bool AreFinite(VAction& action, const float values[3])
{
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(values[i]))
        {
            OutputResultLine(action, "-> Invalid argument !");
            OutputResultLine(action, "   (finite numbers)");
            return false;
        }
    return true;
}
} // namespace

int VActionCameraSetOrientation::Do(VArgList& args)
{
    float angles[3];
    if (!ReadThreeFloats(args, angles))
    {
        PrintWarning("Syntax: VCSetOrientation [yaw] [pitch] [roll]\n");
        return 0;
    }
    if (!AreFinite(*this, angles))
        return 1;
    QelMatrix3x3_cl rotation;
    QelVector_cl position;
    GetCameraPlacement(rotation, position);
    Quelta::Math.EulerToMatrix(angles[0], angles[1], angles[2], rotation);
    Quelta::Camera.Set(rotation, position);
    return 1;
}

int VActionCameraSetPosition::Do(VArgList& args)
{
    float xyz[3];
    if (!ReadThreeFloats(args, xyz))
    {
        PrintWarning("Syntax: VCSetPosition [x] [y] [z]\n");
        return 0;
    }
    if (!AreFinite(*this, xyz))
        return 1;
    QelMatrix3x3_cl rotation;
    QelVector_cl position;
    GetCameraPlacement(rotation, position);
    Quelta::Camera.Set(rotation, QelVector_cl(xyz[0], xyz[1], xyz[2]));
    return 1;
}

// The horizontal angle of the main render context; the vertical one follows from the aspect ratio.
// The renderer takes angles below 180 only: a value outside 0 to 180 changes nothing.
int VActionCameraSetFOV::Do(VArgList& args)
{
    if (!args.IsFloat(1))
    {
        PrintWarning("Syntax: VCSetFOV [fov]\n");
        return 0;
    }
    const float fov = args.AsFloat(1);
    if (!(fov > 0.0f && fov < 180.0f))
    {
        OutputResultLine(*this, "-> Invalid argument !");
        OutputResultLine(*this, "   (0 < fov < 180)");
        return 1;
    }
    if (QelRenderContext_cl::GetMainRenderContext())
        Quelta::Renderer.SetFOV(fov, 0.0f);
    return 1;
}

VType VActionCameraSetFOV::classVActionCameraSetFOV = {"VActionCameraSetFOV",
                                                       &VActionCameraSetFOV::CreateObject,
                                                       int(sizeof(VActionCameraSetFOV)),
                                                       0xFFFF,
                                                       &VAction::classVAction,
                                                       &g_QueltaEngineModule,
                                                       nullptr,
                                                       0,
                                                       {0, 0}};

VType VActionCameraSetOrientation::classVActionCameraSetOrientation = {
    "VActionCameraSetOrientation",
    &VActionCameraSetOrientation::CreateObject,
    int(sizeof(VActionCameraSetOrientation)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

VType VActionCameraSetPosition::classVActionCameraSetPosition = {"VActionCameraSetPosition",
                                                                 &VActionCameraSetPosition::CreateObject,
                                                                 int(sizeof(VActionCameraSetPosition)),
                                                                 0xFFFF,
                                                                 &VAction::classVAction,
                                                                 &g_QueltaEngineModule,
                                                                 nullptr,
                                                                 0,
                                                                 {0, 0}};
