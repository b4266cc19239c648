// QelShaders_cl (Quelta::Shaders): the shader system: effects, their passes and the animated shader
// state. So far it starts and stops and keeps the animation time that the frame advances.
#pragma once

#include <kesto/vtextureobject.hpp>

class QelShaderInstance_cl;
class VShaderFXLib;
class VSingleShader;

class QelShaders_cl
{
public:
    QelShaders_cl() = default;
    QelShaders_cl(const QelShaders_cl&) = delete;
    QelShaders_cl& operator=(const QelShaders_cl&) = delete;

    void Init() { m_bInitialized = true; }
    void DeInit() { m_bInitialized = false; }
    bool IsInitialized() const { return m_bInitialized; }

    // Whether shader animation is switched on (on by default).
    bool GetAnimateShaders() const { return m_bAnimateShaders; }
    void SetAnimateShaders(bool animate) { m_bAnimateShaders = animate; }
    // Once per frame: advances the animated shader and texture state by the time step in seconds (0
    // for a frame without animation).
    void UpdateAllShadersPerTick(float timeStep) { m_fAnimationTime += timeStep; }
    // The seconds of shader animation so far.
    float GetAnimationTime() const { return m_fAnimationTime; }

    // The loaded effect libraries ("EffectLibs"): their count and each by index (null outside).
    int GetShaderFXLibCount() const;
    VShaderFXLib* GetShaderFXLibByIndex(int index) const;

    // The text of the last effect-creation error; null when it is empty.
    const char* GetLastCreateEffectError() const;
    // One pass of a single shader (the flag counts only when it is 1) with the parameter string
    // applied, as an instance of the current shader list (a new one when alwaysNew is not 0); null
    // when the pass cannot be built.
    QelShaderInstance_cl* CreateShaderInstance(const VSingleShader* shader, const char* params, int flag,
                                               int alwaysNew);

    // A cube map from six face files (+X, -X, +Y, -Y, +Z, -Z) into *texture: 0 without cube-map
    // support or without an out pointer; otherwise 1, also when faces could not be read (each such
    // face is named in a warning).
    int LoadCubeMap(VTextureObjectPtr* texture, const char* const files[6]);
    // A square cube map of `size` from six images in memory (RGBA at 32 bits per pixel, else RGB);
    // always 1.
    int LoadCubeMapFromMemory(VTextureObjectPtr* texture, int bitsPerPixel, int size, const char* name,
                              const uint8_t* const faces[6]);

private:
    bool m_bInitialized = false;
    bool m_bAnimateShaders = true;
    float m_fAnimationTime = 0.0f;
};
