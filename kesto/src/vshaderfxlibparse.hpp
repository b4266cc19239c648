// The effect-library text reader (docs/formats.md, "Effect libraries").
#pragma once

#include <kesto/vshaderfxlib.hpp>

#include <string>
#include <unordered_map>

// Sets the text GetLastError returns and the line it names (0: none).
void KsfSetLastError(int line, const char* format, ...) KESTO_PRINTF(2, 3);

class VShaderFXLibParser
{
public:
    VShaderFXLibParser(VShaderFXLib& library, const char* text, size_t length)
        : m_Lib(library), m_pPos(text), m_pEnd(text + length)
    {
    }
    // False with the reason and the line in the last error.
    bool Run();

private:
    bool Fail(const char* format, ...) KESTO_PRINTF(2, 3);
    // The next line without its end (LF, CR LF); false at the end of the text.
    bool NextLine();
    bool ParseHeader(const char* rest);
    bool ParseConstant(const char* rest);
    bool ParseShaderLine(const char* keyword, const char* rest);
    bool ParseEffectLine(const char* keyword, const char* rest);
    bool ReadBlock(const char* countText, VString& out);
    bool ParseParam(const char* rest);
    bool ParseCombiner(const char* rest);
    bool ParseTextureShader(const char* rest);

    VShaderFXLib& m_Lib;
    const char* m_pPos;
    const char* m_pEnd;
    int m_iLine = 0;
    VString m_sLine;
    bool m_bZeroByte = false;
    bool m_bHeader = false;
    VSingleShader* m_pShader = nullptr;
    VShaderEffect* m_pEffect = nullptr;
    // Lower-case names of the shaders (to their index) and effects read so far.
    std::unordered_map<std::string, int> m_ShaderNames;
    std::unordered_map<std::string, int> m_EffectNames;
};
