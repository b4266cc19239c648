// QelCompiledEffect_cl: a shader effect compiled for the graphics card, held by surfaces,
// primitives and light sources through counted references: its shader instances, one per pass.
// Compiling effects comes with the effect system; so far an effect holds the instances it is given.
#pragma once

#include <engine/qelapismartptr.hpp>

#include <kesto/vrefcounter.hpp>

#include <cstdint>

struct Shader_t;

// One pass of a compiled effect.
class QelShaderInstance_cl : public VRefCounter
{
public:
    QelShaderInstance_cl() = default;
    ~QelShaderInstance_cl() override = default;

    Shader_t* m_pShader = nullptr; // the pass's render state (not owned here)
    uint8_t m_iPassType = 0;       // 1 for a lighting pass
    uint8_t m_bBasePass = 0;       // read by the base-pass test of entities
};

class QelCompiledEffect_cl : public VRefCounter
{
public:
    QelCompiledEffect_cl() = default;
    ~QelCompiledEffect_cl() override;
    QelCompiledEffect_cl(const QelCompiledEffect_cl&) = delete;
    QelCompiledEffect_cl& operator=(const QelCompiledEffect_cl&) = delete;

    uint16_t GetShaderCount() const { return m_iShaderCount; }
    RefCountedPtr<QelShaderInstance_cl>* GetShaderList() { return m_pShaders; }
    // Appends a pass; false when the list cannot grow.
    bool AddShaderInstance(QelShaderInstance_cl* instance);

private:
    RefCountedPtr<QelShaderInstance_cl>* m_pShaders = nullptr;
    uint16_t m_iShaderCount = 0;
};
