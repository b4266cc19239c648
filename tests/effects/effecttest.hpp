// Test support for the effect core: the engine started headless with a scratch data folder,
// effect libraries written into it as text, and the driver's extension flags swapped for a test.
#pragma once

#include "startedengine.hpp"
#include "tempdir.hpp"

#include <engine/Quelta.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoreshadertextures.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcoreopengl.hpp>

#include <gtest/gtest.h>

#include <string>

namespace effecttest
{
class EffectTest : public qtest::StartedEngineTest<>
{
protected:
    void SetUp() override
    {
        qtest::StartedEngineTest<>::SetUp();
        // The dynamic-light passes and their textures, which the world load made, stay out of the
        // counts.
        ResetDynlightShaders();
        while (g_ShaderFXManager.PurgeUnused() > 0)
        {
        }
        g_DynlightShaderManager.PurgeUnusedResources();
        g_ShaderTextureList.ReleaseAll();
        m_SavedExtensions = GLExtensions;
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Dir.Path().c_str()));
    }
    void TearDown() override
    {
        GLExtensions = m_SavedExtensions;
        SetShaderExclusionTagString(nullptr);
        g_ShaderFXManager.RemoveCustomExtensionFilter();
        g_ShaderFXManager.SetCurrentShaderList(nullptr);
        g_ShaderTextureList.ReleaseAll();
        while (g_ShaderFXManager.PurgeUnused() > 0)
        {
        }
        g_EffectLibManager.ReleaseLib(nullptr);
        Quelta::File.RemoveDataDirectory(m_Dir.Path().c_str());
        qtest::StartedEngineTest<>::TearDown();
    }

    // Writes the library text (after a "ksf 1.0.0.0 any" line) and loads it.
    VShaderFXLib* Library(const std::string& file, const std::string& body)
    {
        EXPECT_TRUE(m_Dir.Write(file, "ksf 1.0.0.0 any\n" + body)) << file;
        VShaderFXLib* library = LoadShaderFXLib(file.c_str(), 0, 1, 1);
        EXPECT_NE(library, nullptr) << m_Capture.Dump();
        return library;
    }
    static VShaderEffect* Effect(VShaderFXLib* library, const char* name)
    {
        return library ? library->GetEffectByName(name) : nullptr;
    }
    static QelCompiledEffect_cl* Create(VShaderEffect* effect, const char* params = nullptr, uint8_t flag = 0,
                                        const char* further = nullptr)
    {
        return g_ShaderFXManager.CreateEffectInstance(effect, params, flag, further);
    }
    static const Shader_t& Pass(QelCompiledEffect_cl* effect, int index)
    {
        return effect->GetShaderList()[index]->m_Shader;
    }

    qtest::TempDir m_Dir;
    GLExtensions_t m_SavedExtensions{};
};
} // namespace effecttest
