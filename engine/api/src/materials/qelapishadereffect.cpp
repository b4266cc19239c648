// Serves the effect core and what holds compiled effects: the two managed resource classes.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishadereffect.hpp>

#include <materials/qelcoreshaderfx.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vstring.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

// Implements two kinds of managed resource: shader instances, and compiled effects that hold
// counted references to their passes and own copies of their texts. A compiled effect fills itself
// in its constructor and then enters the index of g_ShaderFXManager, which it leaves again on
// removal. IsEqual compares an effect with a requested name, flag and texts. Unload drops the
// texts and passes, while Reload only reports memory and does not bring them back.
template <>
QelResourceManager_cl* QelRMElementManager_cl<QelCompiledEffect_cl*>::g_pResourceManager = &g_ShaderFXManager;

namespace
{
// The caller owns the copy and frees it with FreeText, which uses the matching deallocator. Null
// stays null, and a failed allocation gives null too.
char* CopyText(const char* text)
{
    if (!text)
        return nullptr;
    const size_t bytes = std::strlen(text) + 1;
    char* copy = static_cast<char*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
    if (copy)
        std::memcpy(copy, text, bytes);
    return copy;
}

// Takes the pointer by reference to null the owner's copy, so the destructor can call it again
// after Unload.
void FreeText(char*& text)
{
    if (text)
        KestoDealloc_dbg(text);
    text = nullptr;
}

// Null and empty text count as equal, and case is ignored: null matches "", "Color=1" matches
// "color=1", but "" does not match "a".
bool TextsMatch(const char* a, const char* b)
{
    const bool emptyA = !a || !a[0];
    const bool emptyB = !b || !b[0];
    if (emptyA || emptyB)
        return emptyA && emptyB;
    return kstricmp(a, b) == 0;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Shader instances

QelShaderInstance_cl::QelShaderInstance_cl(ShaderInstanceManager* list) : VManagedResource(list) {}

int QelShaderInstance_cl::Reload()
{
    // An instance reports only its own object size.
    SetNewMemSize(int64_t(sizeof(*this)));
    return 1;
}

int QelShaderInstance_cl::Unload()
{
    SetNewMemSize(0);
    return 1;
}

void QelShaderInstance_cl::OnRemoveResource()
{
    // The cast holds because the constructor accepts only a ShaderInstanceManager as the parent.
    if (VResourceManager* list = GetParentManager())
        static_cast<ShaderInstanceManager*>(list)->UnindexInstance(this);
}

// ---------------------------------------------------------------------------------------------
// Compiled effects

QelCompiledEffect_cl::QelCompiledEffect_cl(const char* effectName, const char* params, uint8_t flag,
                                           const char* further, QelShaderInstance_cl* const* passes,
                                           int passCount, int fallbackIndex)
    : VManagedResource(g_pResourceManager)
{
    SetFilename(effectName);
    m_szParamString = CopyText(params);
    m_szFurtherString = CopyText(further);
    m_cFlag = flag;
    m_iFallbackIndex = uint16_t(fallbackIndex);
    if (passCount > 0)
    {
        m_spShader = new (std::nothrow) RefCountedPtr<QelShaderInstance_cl>[size_t(passCount)];
        if (!m_spShader)
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_spShader");
        else
        {
            // The count is set only once the array exists, so loops up to m_iShaderCount never
            // touch a null array. With passes null, the slots stay null.
            m_iShaderCount = uint16_t(passCount);
            for (int i = 0; i < passCount; ++i)
                m_spShader[i] = passes ? passes[i] : nullptr;
        }
    }
    // Reload measures the texts and the pass count, so both must be in place by now. Indexing
    // comes last, when the effect is complete.
    EnsureLoaded();
    g_ShaderFXManager.IndexEffect(this);
}

QelCompiledEffect_cl::~QelCompiledEffect_cl()
{
    VASSERT_TEXT(!IsLoaded(), "!IsLoaded()");
    FreeText(m_szParamString);
    FreeText(m_szFurtherString);
    delete[] m_spShader;
}

// Counts the text without terminators and 4 bytes per pass: a 10-character parameter string, no
// further string and 3 passes report 22.
void QelCompiledEffect_cl::ReportMemSize()
{
    const int64_t bytes = int64_t(m_szParamString ? std::strlen(m_szParamString) : 0) +
                          int64_t(m_szFurtherString ? std::strlen(m_szFurtherString) : 0) +
                          4 * int64_t(m_iShaderCount);
    SetNewMemSize(bytes);
}

int QelCompiledEffect_cl::Reload()
{
    ReportMemSize();
    return 1;
}

// Deleting the array gives up the references to the passes. Memory is reported last, so the figure
// comes out as 0.
int QelCompiledEffect_cl::Unload()
{
    FreeText(m_szParamString);
    FreeText(m_szFurtherString);
    delete[] m_spShader;
    m_spShader = nullptr;
    m_iShaderCount = 0;
    ReportMemSize();
    return 1;
}

// The length leaves out the terminator, so the buffer needs length + 1 bytes: "abcdef" with length
// 3 writes "abc" plus the terminator and returns 3. Returns -1 when there is no parameter string,
// no buffer or a negative length.
int QelCompiledEffect_cl::GetAdditionalOutputString(char* buffer, int length)
{
    if (!m_szParamString || !m_szParamString[0] || !buffer || length < 0)
        return -1;
    const size_t copied = std::min(std::strlen(m_szParamString), size_t(length));
    std::memcpy(buffer, m_szParamString, copied);
    buffer[copied] = '\0';
    return int(copied);
}

// The buffer must hold 512 bytes. The parameters are added whole while both texts together stay
// within 400 characters; otherwise " ..." marks the omission, which at 507 used characters just
// fits with its terminator.
void QelCompiledEffect_cl::GetDebugOutputString(char* buffer, int detail)
{
    VManagedResource::GetDebugOutputString(buffer, detail);
    if (!m_szParamString)
        return;
    const size_t used = std::strlen(buffer);
    if (used + std::strlen(m_szParamString) < 401)
    {
        std::strcat(buffer, " ");
        std::strcat(buffer, m_szParamString);
    }
    else if (used + 4 < 512)
        std::strcat(buffer, " ...");
}

void QelCompiledEffect_cl::OnRemoveResource()
{
    // Leaving the index here keeps later lookups from finding an effect that is being removed.
    g_ShaderFXManager.UnindexEffect(this);
}

bool QelCompiledEffect_cl::IsEqual(const char* effectName, const char* params, uint8_t flag,
                                   const char* further) const
{
    return flag == m_cFlag && TextsMatch(effectName, GetFilename()) && TextsMatch(params, m_szParamString) &&
           TextsMatch(further, m_szFurtherString);
}

// Passes of order 1 set bit 0 and those of order 2 set bit 1, so orders 1, 2, 2 give 3. Other
// orders and null slots add nothing, and an unloaded effect gives 0.
int QelCompiledEffect_cl::GetPassOrderMask() const
{
    int mask = 0;
    for (uint16_t i = 0; i < m_iShaderCount; ++i)
        if (const QelShaderInstance_cl* pass = m_spShader[i])
        {
            if (pass->m_Shader.m_cOrder == 1)
                mask |= 1;
            else if (pass->m_Shader.m_cOrder == 2)
                mask |= 2;
        }
    return mask;
}
