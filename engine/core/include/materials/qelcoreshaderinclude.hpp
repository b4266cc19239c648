// Shader include files: text files cut into sections per program syntax and kind, pasted over the
// "#include" statements of GPU program sources. The manager "ShaderIncludes" lives in the program
// registry (qelcoreshaderregistry.hpp); each file is read once and shared.
#pragma once

#include <engine/qelapiresourcesystem.hpp>

#include <kesto/vshaderprogram.hpp>
#include <kesto/vstring.hpp>

class ShaderIncludeManager;

// Include names of this length or more are refused.
constexpr int SHADER_INCLUDE_MAX_NAME = 260;

class ShaderIncludeFile : public VStreamResource
{
public:
    ShaderIncludeFile(ShaderIncludeManager* manager, const char* path);
    ~ShaderIncludeFile() override = default;

    // Reads and parses the file; true on success. A failure leaves no section.
    int Reload() override;
    // Empties every section.
    int Unload() override;

    // The section for the syntax and kind (loading the file first), or null with length 0.
    const char* GetSection(int syntax, bool fragment, int& length);

    // Cuts the text into sections; false with "L<line>: <reason>" in `error`.
    bool ParseSections(const char* text, VString& error);

private:
    void ClearSections();

    VString m_sVertex[VSHADERSYNTAX_COUNT];
    VString m_sFragment[VSHADERSYNTAX_COUNT];
};

class ShaderIncludeManager : public QelResourceManager_cl
{
public:
    ShaderIncludeManager() : QelResourceManager_cl("ShaderIncludes", VRESOURCEMANAGERFLAG_VIEWER, 0) {}

    // The loaded file of that path (created and read on first use), or null when it cannot be
    // read or parsed.
    ShaderIncludeFile* LoadIncludeFile(const char* path);

    // Replaces each "#include" statement of the text by the section of the named file for the
    // syntax and kind. Returns the text itself when it has no "#include", a new text (free it with
    // FreeExpandedText; `length` becomes its length) or null with the reason in `error`.
    const char* ExpandShaderIncludes(int syntax, bool fragment, const char* directory, const char* text,
                                     int& length, VString& error);
    // Expands the text to compile of every description that has a source; a new text is stored
    // there with flag VSHADERPROGRAM_TEXT_ALLOCATED. False at the first failure.
    bool ExpandShaderIncludesMultiple(int syntax, const char* directory, int count,
                                      VSingleProgramSourceDesc_t* sources, VString& error);

    static void FreeExpandedText(const char* text);
};
