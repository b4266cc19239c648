// Entity creation as a world load does it: 10,000 entities created by class name through the
// registry and configured from a key/value string of ten keys (and 40,000, to show that the time per
// entity does not grow with their number). The registry holds the library's classes and 40 others,
// with the entity class last, so every lookup walks the whole list.
#include <engine/qelapientityclass.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Adds seven variables to those of its base class. The configured text sets five of them, health,
// speed, team, active and ammo; its other five keys are left to the base class.
class Crate_cl : public BaseEntity_cl
{
public:
    // All crates share the one static list, which describes members by offset and so fits any
    // instance.
    LinkedList_cl<Variable*>* GetVarList() override
    {
        return VarList_GetClassList(g_pVarList, &Crate_cl_BuildVarList);
    }
    static void Crate_cl_BuildVarList(LinkedList_cl<Variable*>* list)
    {
        // The base variables are added first, so a crate also accepts keys such as origin and
        // modelFile.
        BaseEntity_cl_BuildVarList(list);
        VarList_Add(list, "health", "", QEL_VARTYPE_INT, QEL_VAR_OFFSET(Crate_cl, m_iHealth), "100", 0);
        VarList_Add(list, "speed", "", QEL_VARTYPE_FLOAT, QEL_VAR_OFFSET(Crate_cl, m_fSpeed), "1.0", 0);
        // The choices travel as a pointer cast to an integer. A string literal lasts for the whole
        // program, so the pointer stays valid.
        VarList_Add(list, "team", "", QEL_VARTYPE_ENUM, QEL_VAR_OFFSET(Crate_cl, m_iTeam), "red",
                    reinterpret_cast<intptr_t>("red,blue,green"));
        VarList_Add(list, "active", "", QEL_VARTYPE_BOOL, QEL_VAR_OFFSET(Crate_cl, m_bActive), "TRUE", 0);
        VarList_Add(list, "ammo", "", QEL_VARTYPE_INTVECTOR, QEL_VAR_OFFSET(Crate_cl, m_iAmmo), nullptr, 0);
        VarList_Add(list, "mass", "", QEL_VARTYPE_FLOAT, QEL_VAR_OFFSET(Crate_cl, m_fMass), "10", 0);
        VarList_Add(list, "label", "", QEL_VARTYPE_STRING, QEL_VAR_OFFSET(Crate_cl, m_szLabel), nullptr, 32);
    }
    static void Crate_cl_DeInitVarList(LinkedList_cl<Variable*>* list) { VarList_DeInit(list, g_pVarList); }
    static VarManager_cl* Create() { return K_NEW Crate_cl; }
    // Done here because, once the base destructor runs, the object is no longer a Crate_cl: its
    // members are gone and virtual calls such as GetVarList reach the base version.
    ~Crate_cl() override { FreeOwnedData(); }

    int m_iHealth = 0;
    float m_fSpeed = 0;
    int m_iTeam = 0;
    int m_bActive = 0;
    int m_iAmmo[3] = {};
    float m_fMass = 0;
    char* m_szLabel = nullptr;
    static LinkedList_cl<Variable*>* g_pVarList;
};
LinkedList_cl<Variable*>* Crate_cl::g_pVarList = nullptr;

int Quiet(const char*, QelApiMessageType_e, void*)
{
    return 0;
}

// The names are complete before the first class is registered, since a growing vector may move its
// strings and leave earlier c_str() pointers dangling. They are declared before the classes and so
// are destroyed after them.
struct Registry
{
    std::vector<std::string> names;
    std::vector<std::unique_ptr<RegisterEntityClass>> classes;
    Registry()
    {
        Quelta::Error.AddCallback(Quiet, nullptr);
        // The fillers use the crate's own functions and differ from it in name only.
        for (int i = 0; i < 40; ++i)
            names.push_back("PluginClass" + std::to_string(i) + "_cl");
        names.push_back("Crate_cl");
        for (const std::string& name : names)
            classes.push_back(std::make_unique<RegisterEntityClass>(
                name.c_str(), &Crate_cl::Crate_cl_BuildVarList, &Crate_cl::Crate_cl_DeInitVarList,
                &Crate_cl::Create, "", 0, ""));
    }
};

// Splits "key=value,key=value" in place and sets each pair, as the entity configuration does.
int Configure(VarManager_cl* entity, char* text)
{
    // Returns how many pairs were refused. The text is cut up with terminators, so the caller must
    // pass a copy it can spare. A comma always ends a pair, which is why vector values are written
    // with slashes.
    int failed = 0;
    for (char* pair = text; pair && *pair;)
    {
        char* next = std::strchr(pair, ',');
        if (next)
            *next++ = '\0';
        // Splits at the first equals sign. A piece without one is passed over and not counted as a
        // failure.
        if (char* equals = std::strchr(pair, '='))
        {
            *equals = '\0';
            failed += !entity->setVariable(pair, equals + 1);
        }
        pair = next;
    }
    return failed;
}

void BM_CreateAndConfigureEntities(benchmark::State& state)
{
    // Static, so the classes are registered once, however often the library calls this function
    // and for both entity counts.
    static Registry registry;
    const int kEntities = int(state.range(0));
    std::vector<std::string> texts;
    // Formatted ahead of the timing. Entity 1000, for example, gets origin 488/1/0, orientation
    // 0/280/0, key crate_01000 and health 0.
    for (int i = 0; i < kEntities; ++i)
    {
        char text[512];
        std::snprintf(text, sizeof(text),
                      "origin=%d/%d/0,orientation=0/%d/0,scale=2/2/2,entityKey=crate_%05d,"
                      "modelFile=Models\\crate.k3o,health=%d,speed=2.5,team=blue,active=false,ammo=10/20/30",
                      i % 512, i / 512, i % 360, i, i % 100);
        texts.push_back(text);
    }
    std::vector<VarManager_cl*> entities(kEntities);
    std::vector<char> scratch(1024);
    for (auto _ : state)
    {
        int failed = 0;
        for (int i = 0; i < kEntities; ++i)
        {
            entities[size_t(i)] = PluginManager_CreateInstance("Crate_cl");
            // Configure destroys its input, so it works on a fresh copy and the texts stay whole
            // for the next round. The added 1 copies the terminator; a text has at most 511
            // characters, so the buffer is large enough.
            std::memcpy(scratch.data(), texts[size_t(i)].c_str(), texts[size_t(i)].size() + 1);
            failed += Configure(entities[size_t(i)], scratch.data());
        }
        benchmark::DoNotOptimize(failed);
        // Deletion is kept out of the time, but must happen in every round because the next one
        // overwrites the pointers.
        state.PauseTiming();
        for (VarManager_cl* entity : entities)
            delete entity;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
    // The inverted rate is time divided by entities. The value itself is in seconds, which the
    // console report shortens with a suffix such as n.
    state.counters["ns_per_entity"] =
        benchmark::Counter(double(kEntities) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CreateAndConfigureEntities)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
