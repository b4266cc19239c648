// VSurfaceFXConfig: a collection of effect library file names and of effect assignments to
// surfaces, filled while a world loads (and later from assignment files).
#pragma once

#include "dynarray.hpp"
#include "vstring.hpp"

struct SurfaceFXAssignment_t
{
    bool m_bPolygonKey = false; // the surface name is a primitive key
    VString m_sSurfaceName;
    VString m_sEffectName;
    VString m_sEffectParams;
    VString m_sModelFile;
    int m_iSurfaceIndex = 0; // the world surface it was collected for (1-based), 0 when not known

    bool IsPolygonKey() const { return m_bPolygonKey; }
    const char* GetSurfaceName() const { return m_sSurfaceName.GetSafeStr(); }
    const char* GetEffectName() const { return m_sEffectName.GetSafeStr(); }
    const char* GetEffectParams() const { return m_sEffectParams.GetSafeStr(); }
    const char* GetModelFile() const { return m_sModelFile.AsChar(); }
    int GetSurfaceIndex() const { return m_iSurfaceIndex; }
};

class VSurfaceFXConfig
{
public:
    VSurfaceFXConfig() = default;
    ~VSurfaceFXConfig();
    VSurfaceFXConfig(const VSurfaceFXConfig&) = delete;
    VSurfaceFXConfig& operator=(const VSurfaceFXConfig&) = delete;

    // Splits "name" or "name|params" into the effect name (blanks around it dropped) and the
    // parameter string (empty when there is none).
    static void SplitEffectAndParam(const char* entry, VString& effectName, VString& params);

    void AddLibFilename(const char* fileName);
    // surfaceIndex: the 1-based world surface the assignment belongs to (0 when not known).
    void AddSurfaceEffect(const char* surfaceName, const char* effectName, const char* params,
                          int surfaceIndex = 0);

    int GetNumLibFiles() const { return m_iNumLibFiles; }
    const char* GetLibFilename(int index) const;
    int GetNumAssignments() const { return m_iNumAssignments; }
    const SurfaceFXAssignment_t* GetAssignment(int index) const;

    void Reset();

private:
    DynArray_cl<VString> m_LibFiles;
    DynArray_cl<SurfaceFXAssignment_t> m_Assignments;
    int m_iNumLibFiles = 0;
    int m_iNumAssignments = 0;
};
