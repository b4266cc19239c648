// Compiled effects and their passes, both managed resources. A shader instance is one filled pass
// record of a shader list; a compiled effect ("Effects") holds the passes of the fallback chosen
// for its effect, with the key it was made from. Surfaces, primitives, models and light sources
// hold compiled effects through counted references; nothing is freed when a count drops, purging
// frees what nobody holds.
#pragma once

#include <engine/qelapirmelementmanager.hpp>
#include <engine/qelapismartptr.hpp>

#include <kesto/vresource.hpp>
#include <kesto/vshaderstruct.hpp>

#include <cstdint>

class ShaderInstanceManager;

// One pass: its resource name is the single shader's name.
class QelShaderInstance_cl : public VManagedResource
{
public:
    // Joins the shader list `list` with an empty pass.
    explicit QelShaderInstance_cl(ShaderInstanceManager* list);
    ~QelShaderInstance_cl() override = default;

    // Loading reports the object's size and never rebuilds the pass; unloading reports 0.
    int Reload() override;
    int Unload() override;
    void OnRemoveResource() override;

    Shader_t m_Shader;
};

class QelCompiledEffect_cl : public VManagedResource, public QelRMElementManager_cl<QelCompiledEffect_cl*>
{
public:
    // Copies both texts, takes a reference to each pass and registers loaded in "Effects".
    QelCompiledEffect_cl(const char* effectName, const char* params, uint8_t flag, const char* further,
                         QelShaderInstance_cl* const* passes, int passCount, int fallbackIndex);
    // The resource system unloads a compiled effect before deleting it.
    ~QelCompiledEffect_cl() override;
    QelCompiledEffect_cl(const QelCompiledEffect_cl&) = delete;
    QelCompiledEffect_cl& operator=(const QelCompiledEffect_cl&) = delete;

    int Reload() override;
    // Frees the texts and the pass array.
    int Unload() override;
    // The parameter string cut to `length` characters; -1 without one.
    int GetAdditionalOutputString(char* buffer, int length) override;
    // The base line, then " " and the parameter string, or " ..." when that would pass 400.
    void GetDebugOutputString(char* buffer, int detail) override;
    void OnRemoveResource() override;

    // The key test: equal flags, and name, parameters and further text each equal without case (null
    // and "" alike).
    bool IsEqual(const char* effectName, const char* params, uint8_t flag, const char* further) const;
    // 1 when a pass is drawn before the base pass, 2 when one is drawn after it.
    int GetPassOrderMask() const;

    uint16_t GetShaderCount() const { return m_iShaderCount; }
    RefCountedPtr<QelShaderInstance_cl>* GetShaderList() { return m_spShader; }
    const char* GetParamString() const { return m_szParamString; }
    const char* GetFurtherString() const { return m_szFurtherString; }
    uint16_t GetFallbackIndex() const { return m_iFallbackIndex; }
    uint8_t GetFlag() const { return m_cFlag; }

private:
    void ReportMemSize();

    char* m_szParamString = nullptr;
    char* m_szFurtherString = nullptr;
    RefCountedPtr<QelShaderInstance_cl>* m_spShader = nullptr;
    uint16_t m_iFallbackIndex = 0;
    uint16_t m_iShaderCount = 0;
    uint8_t m_cFlag = 0;
};

template <>
QelResourceManager_cl* QelRMElementManager_cl<QelCompiledEffect_cl*>::g_pResourceManager;
