/*
 * Copies shader records that hold counted references to programs and textures, compares them byte
 * for byte, and hashes program text. Construction zeroes the record, and both the copy constructor
 * and assignment go through CopyFrom, which keeps the reference counts balanced around a raw
 * memory copy. The checksum works on text alone and touches no record.
 */
#include <kesto/vshaderprogram.hpp>
#include <kesto/vshaderstruct.hpp>

#include <cstring>

Shader_t::Shader_t()
{
    // Every byte, padding included: IsEqual compares the whole record.
    std::memset(static_cast<void*>(this), 0, sizeof(Shader_t));
}

Shader_t::Shader_t(const Shader_t& other) : Shader_t()
{
    CopyFrom(other);
}

Shader_t& Shader_t::operator=(const Shader_t& other)
{
    CopyFrom(other);
    return *this;
}

Shader_t::~Shader_t() = default;

void Shader_t::CopyFrom(const Shader_t& source)
{
    if (this == &source)
        return;
    // Hold the source's references first: releasing ours may free an object the source shares.
    VShaderProgramBaseClass* programs[4] = {source.m_spVertexProgram, source.m_spCombinerProgram,
                                            source.m_spTextureShaderProgram, source.m_spFragmentProgram};
    for (VShaderProgramBaseClass* program : programs)
        if (program)
            program->AddRef();
    for (const ShaderStage_t& stage : source.m_Stages)
        if (stage.m_spTexture)
            stage.m_spTexture->AddRef();

    // Assigning null drops our references. The memcpy overwrites the pointers without releasing
    // them, so one left set here would leak its object.
    m_spVertexProgram = nullptr;
    m_spCombinerProgram = nullptr;
    m_spTextureShaderProgram = nullptr;
    m_spFragmentProgram = nullptr;
    for (ShaderStage_t& stage : m_Stages)
        stage.m_spTexture = nullptr;

    // The references added above now belong to the copied pointers.
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&source), sizeof(Shader_t));
    // A stage that pointed at the source's own matrix must now point at ours, or it would dangle
    // once the source is gone. Pointers to outside matrices stay shared.
    for (int i = 0; i < SHADER_MAX_STAGES; ++i)
        if (m_Stages[i].m_pTexMatrix == source.m_Stages[i].m_TexMatrix)
            m_Stages[i].m_pTexMatrix = m_Stages[i].m_TexMatrix;
}

bool Shader_t::IsEqual(const Shader_t& other) const
{
    return std::memcmp(static_cast<const void*>(this), static_cast<const void*>(&other), sizeof(Shader_t)) ==
           0;
}

// FNV-1a over the bytes: xor first, then multiply, wrapping at 32 bits. A negative length means up
// to the terminator; null and empty text both give the starting value.
uint32_t VShaderProgramBaseClass::Helper_GetUniqueChecksum(const char* text, int length)
{
    uint32_t hash = 2166136261u;
    if (!text)
        return hash;
    const size_t count = length < 0 ? std::strlen(text) : size_t(length);
    for (size_t i = 0; i < count; ++i)
    {
        hash ^= uint8_t(text[i]);
        hash *= 16777619u;
    }
    return hash;
}
