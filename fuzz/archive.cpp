// Fuzzes the archive reader: the header, every typed read, strings and object references with
// back references, over arbitrary bytes.
#include <kesto/kestomessage.hpp>
#include <kesto/varchive.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
VModule g_FuzzModule = {1, "ArchiveFuzz", "fuzz", "archive fuzz classes", nullptr, nullptr, nullptr, nullptr};

// Reads a bit of everything and references to other objects, which may point back to it. Items
// own nothing: every live item is listed, and the target frees what is left after each input.
class Item : public VTypedObject
{
public:
    VType* GetTypeId() const override { return &classItem; }
    static VTypedObject* Create() { return K_NEW Item; }
    static VType classItem;
    static std::vector<Item*> s_live;

    Item() { s_live.push_back(this); }
    ~Item() override
    {
        KGLFree(m_pText);
        s_live.erase(std::find(s_live.begin(), s_live.end(), this));
    }
    void Serialize(VArchive& ar) override
    {
        if (!ar.IsLoading())
            return;
        unsigned char flags = 0;
        ar >> flags;
        if (flags & 1)
        {
            int i;
            short s;
            float f;
            bool b;
            ar >> i >> s >> f >> b;
        }
        if (flags & 2)
            ar >> m_pText;
        if (flags & 4)
            ar >> m_name;
        if (flags & 8)
            ar >> m_vertex;
        if (flags & 16)
        {
            char buffer[16];
            ar.ReadStringBinary(buffer, sizeof(buffer));
        }
        if (flags & 32)
            m_pChild = static_cast<Item*>(ar.ReadObject(&classItem));
        if (flags & 64)
            m_pPeer = ar.ReadObject(nullptr);
    }

    char* m_pText = nullptr;
    VString m_name;
    VVertex3f m_vertex;
    Item* m_pChild = nullptr;
    VTypedObject* m_pPeer = nullptr;
};
std::vector<Item*> Item::s_live;
VType Item::classItem = {"Item",       &Item::Create, sizeof(Item), 0, &VTypedObject::classVTypedObject,
                         &g_FuzzModule};
V_REGISTER_CLASS(Item);

void Quiet(int, const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static VTypeManager* types = []
    {
        KestoSetMessageHandler(Quiet);
        auto* manager = new VTypeManager;
        manager->RegisterModule(&g_FuzzModule);
        return manager;
    }();
    VMemoryInStream in(data, size, false);
    VArchive ar(&in, types);
    ar.SetLoadingVersion(11);
    int count = 0;
    while (!ar.HasFailed() && !in.IsEOF() && count++ < 8)
        ar.ReadObject(nullptr);
    while (!Item::s_live.empty())
        delete Item::s_live.back();
    return 0;
}
