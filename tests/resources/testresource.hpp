// A resource for the tests: counts its loads and unloads, holds `size` bytes while loaded, and can
// read its file through its manager (and so through the data directories).
#pragma once

#include <kesto/vresourcemanager.hpp>

#include <string>

class TestResource : public VManagedResource
{
public:
    TestResource(VResourceManager* manager, const char* name, int64_t size = 0, bool fromFile = false)
        : VManagedResource(manager), m_iSize(size), m_bFromFile(fromFile)
    {
        SetFilename(name);
        if (fromFile)
            SetResourceFlag(VRESOURCEFLAG_FROMFILE);
    }
    ~TestResource() override { ++s_iDestroyed; }

    int Reload() override
    {
        ++m_iReloads;
        if (m_bFromFile)
        {
            IVFileInStream* stream =
                GetParentManager() ? GetParentManager()->CreateFileInStream(GetFilename(), this) : nullptr;
            if (!stream)
                return 0;
            m_sContent.clear();
            char buffer[256];
            size_t count;
            while ((count = stream->Read(buffer, sizeof(buffer))) > 0)
                m_sContent.append(buffer, count);
            stream->Close();
            SetNewMemSize(int64_t(m_sContent.size()));
            return 1;
        }
        SetNewMemSize(m_iSize);
        return 1;
    }
    int Unload() override
    {
        ++m_iUnloads;
        SetNewMemSize(0);
        return 1;
    }

    int64_t m_iSize;
    bool m_bFromFile;
    int m_iReloads = 0;
    int m_iUnloads = 0;
    std::string m_sContent;

    static inline int s_iDestroyed = 0;
};

// Holds a reference to another resource until destroyed.
class HoldingResource : public TestResource
{
public:
    HoldingResource(VResourceManager* manager, const char* name, VManagedResource* held)
        : TestResource(manager, name), m_pHeldResource(held)
    {
        held->AddRef();
    }
    ~HoldingResource() override { m_pHeldResource->Release(); }

private:
    VManagedResource* m_pHeldResource;
};
