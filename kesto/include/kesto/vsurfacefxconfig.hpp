// VSurfaceFXConfig: a collection of effect library file names and of effect assignments to
// surfaces, filled while a world loads or read from an assignment file (".ksa" for a world,
// ".k3s" for a model; docs/formats.md gives both forms).
#pragma once

#include "dynarray.hpp"
#include "vstring.hpp"

class IVFileInStream;
class IVFileStreamManager;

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

    // Reads a ".ksa" file through the stream manager. False, with a warning naming the file and
    // the line, when it cannot be opened or read; the configuration is then unchanged.
    bool LoadKSAFile(const char* fileName, IVFileStreamManager* files);
    // Reads a ".k3s" stream (the caller closes it); false as above.
    bool LoadK3SFile(IVFileInStream* stream);
    // The version of the last ".k3s" read (0.0 before one).
    void GetK3SVersion(short& major, short& minor) const
    {
        major = m_iK3SMajor;
        minor = m_iK3SMinor;
    }
    // The linear depth fog of the last ".ksa" read: false when it sets none.
    bool GetLinearDepthFogSetup(float& start, float& end, uint8_t& red, uint8_t& green, uint8_t& blue) const;

    // Parses the text of either form (k3s: model assignment file). The public loaders wrap it.
    bool ParseText(const char* text, size_t length, const char* fileName, bool k3s);

private:
    void TakeFrom(VSurfaceFXConfig& other);

    DynArray_cl<VString> m_LibFiles;
    DynArray_cl<SurfaceFXAssignment_t> m_Assignments;
    int m_iNumLibFiles = 0;
    int m_iNumAssignments = 0;
    short m_iK3SMajor = 0;
    short m_iK3SMinor = 0;
    bool m_bHasFog = false;
    float m_fFogStart = 0.0f;
    float m_fFogEnd = 0.0f;
    uint8_t m_FogColor[3] = {};
};
