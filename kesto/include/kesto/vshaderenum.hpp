// VShaderEnum: a named list of values, as effect libraries and parameter strings write them. Names
// compare without regard to ASCII case. The library's enumerations are constant tables.
#pragma once

#include "kestobase.hpp"

struct VShaderEnumEntry_t
{
    const char* m_szName;
    int m_iValue;
};

class VShaderEnum
{
public:
    constexpr VShaderEnum(const char* name, const VShaderEnumEntry_t* entries, int count)
        : m_szName(name), m_pEntries(entries), m_iCount(count)
    {
    }

    const char* GetName() const { return m_szName; }
    int GetCount() const { return m_iCount; }
    const VShaderEnumEntry_t* GetEntry(int index) const
    {
        return index >= 0 && index < m_iCount ? &m_pEntries[index] : nullptr;
    }

    // The value of the name; 0 for a null or unknown name.
    int GetEnumFromName(const char* name) const;
    // False (out unchanged) for a null or unknown name.
    bool GetEnumFromName(const char* name, int& out) const;
    // The first name with that value, or null.
    const char* GetNameFromEnum(int value) const;

private:
    const char* m_szName;
    const VShaderEnumEntry_t* m_pEntries;
    int m_iCount;
};

// The engine's enumerations of pass and stage values, as parameter codes read them.
extern const VShaderEnum g_ShaderEnumCompare;           // never 1 .. notequal 8
extern const VShaderEnum g_ShaderEnumBlend;             // zero 0 .. srcalphasaturate 10
extern const VShaderEnum g_ShaderEnumCull;              // none 0, front 1, back 2, both 3
extern const VShaderEnum g_ShaderEnumShade;             // smooth 1, flat 2
extern const VShaderEnum g_ShaderEnumTexEnv;            // decal 1 .. subtract 8
extern const VShaderEnum g_ShaderEnumSwitch;            // off/on, false/true, 0/1
extern const VShaderEnum g_ShaderEnumOrder;             // prebasepass 1, postbasepass 2
extern const VShaderEnum g_ShaderEnumLightMode;         // fixed 1, lightsource 2, camera 4
extern const VShaderEnum g_ShaderEnumTexGen;            // none 0 .. reflectionmap 5
extern const VShaderEnum g_ShaderEnumSourceKind;        // shadertexture 4 .. rendertarget 10
extern const VShaderEnum g_ShaderEnumTrackMatrix;       // glTrackMatrixNV transforms
extern const VShaderEnum g_ShaderEnumTexShaderOp;       // NV texture-shader operations
extern const VShaderEnum g_ShaderEnumTexShaderPrevious; // texture0 .. texture7
extern const VShaderEnum g_ShaderEnumTexShaderMapping;  // unsignedidentity, expandnormal
extern const VShaderEnum g_ShaderEnumTexShaderCull;     // less, gequal
