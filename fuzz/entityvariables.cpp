// Fuzzes the text forms of entity variables: every line "<selector><text>" sets one variable of every
// type code from the text, in an object and in a packed block, and reads it back into a buffer whose
// size the input also picks.
#include <engine/qelapientityclass.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomemory.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class FuzzEntity_cl : public BaseEntity_cl
{
public:
    LinkedList_cl<Variable*>* GetVarList() override
    {
        return VarList_GetClassList(g_pVarList, &FuzzEntity_cl_BuildVarList);
    }
    // The base class adds its variables first. Each entry pairs a type code with a member's
    // offset, so the two must agree, as values are written through that offset.
    static void FuzzEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list)
    {
        BaseEntity_cl_BuildVarList(list);
        VarList_Add(list, "i", "", QEL_VARTYPE_INT, QEL_VAR_OFFSET(FuzzEntity_cl, m_i), "1", 0);
        VarList_Add(list, "f", "", QEL_VARTYPE_FLOAT, QEL_VAR_OFFSET(FuzzEntity_cl, m_f), "1.0", 0);
        VarList_Add(list, "d", "", QEL_VARTYPE_DOUBLE, QEL_VAR_OFFSET(FuzzEntity_cl, m_d), "2", 0);
        // The last argument, a plain number in the other entries, carries a pointer to the enum's
        // text here. Being a literal, that text outlives the variable list.
        VarList_Add(list, "e", "", QEL_VARTYPE_ENUM, QEL_VAR_OFFSET(FuzzEntity_cl, m_e), "b",
                    reinterpret_cast<intptr_t>("a,b//c,,d/"));
        VarList_Add(list, "b", "", QEL_VARTYPE_BOOL, QEL_VAR_OFFSET(FuzzEntity_cl, m_b), "TRUE", 0);
        VarList_Add(list, "iv", "", QEL_VARTYPE_INTVECTOR, QEL_VAR_OFFSET(FuzzEntity_cl, m_iv), "1/2/3", 0);
        VarList_Add(list, "dv", "", QEL_VARTYPE_DOUBLEVECTOR, QEL_VAR_OFFSET(FuzzEntity_cl, m_dv), "1/2/3",
                    0);
        // The 6 is the size of m_ca and has to change with it; the default "abc" takes 4 bytes
        // with its terminator.
        VarList_Add(list, "ca", "", QEL_VARTYPE_CHARARRAY, QEL_VAR_OFFSET(FuzzEntity_cl, m_ca), "abc", 6);
        VarList_Add(list, "s64", "", 64, QEL_VAR_OFFSET(FuzzEntity_cl, m_s64), nullptr, 3);
        VarList_Add(list, "none", "", 30, QEL_VAR_OFFSET(FuzzEntity_cl, m_i), "5", 0);
    }
    static void FuzzEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
    {
        VarList_DeInit(list, g_pVarList);
    }
    static VarManager_cl* Create() { return K_NEW FuzzEntity_cl; }
    // A run calls FreeOwnedData itself and then deletes the entity, so the call has to tolerate
    // being repeated.
    ~FuzzEntity_cl() override { FreeOwnedData(); }

    int m_i = 0;
    float m_f = 0;
    double m_d = 0;
    int m_e = 0;
    int m_b = 0;
    int m_iv[3] = {};
    double m_dv[3] = {};
    char m_ca[6] = {};
    char* m_s64 = nullptr;
    static LinkedList_cl<Variable*>* g_pVarList;
};
LinkedList_cl<Variable*>* FuzzEntity_cl::g_pVarList = nullptr;

int Quiet(const char*, QelApiMessageType_e, void*)
{
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RegisterEntityClass* registration = []
    {
        Quelta::Error.AddCallback(Quiet, nullptr);
        return new RegisterEntityClass("FuzzEntity_cl", &FuzzEntity_cl::FuzzEntity_cl_BuildVarList,
                                       &FuzzEntity_cl::FuzzEntity_cl_DeInitVarList, &FuzzEntity_cl::Create,
                                       "", 0, "");
    }();
    PluginDescriptor* descriptor = registration->GetDescriptor();
    VarManager_cl* entity = PluginManager_CreateInstance("FuzzEntity_cl");
    if (!entity)
        return 0;
    // Takes the same values without an object around them; it starts zeroed and keeps its contents
    // from line to line.
    std::vector<char> block(size_t(descriptor->dataSize), '\0');
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < input.size())
    {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        std::string line = input.substr(start, end - start);
        // Steps over the newline. For a last line without one, end is the input size, so start
        // passes it and the loop stops: "5ab" gives end 3 and start 4.
        start = end + 1;
        if (line.size() < 2)
            continue;
        // Gives 0 to 47: "a" is 97, and 97 % 48 = 1. The buffer gets one byte more, so it has
        // storage even at size 0.
        int outSize = (unsigned char)line[0] % 48;
        std::string text = line.substr(1);
        std::vector<char> out(size_t(outSize) + 1, '\0');
        for (auto* node = descriptor->varList.GetHead(); node; node = node->next)
        {
            Variable* variable = node->value;
            entity->setVariable(variable->name, text.c_str());
            entity->getVariable(variable->name, out.data(), outSize);
            variable->SetValueFromString(block.data(), text.c_str(), false);
            variable->GetValueAsString(block.data(), out.data(), false, outSize);
            // The component index is 0 to 3, while the vectors have three entries, so index 3 asks
            // for one beyond them: "3" is 51, and 51 % 4 = 3.
            variable->SetComponentFromString(entity, (unsigned char)line[0] % 4, text.c_str(), true);
            variable->GetComponentAsString(entity, (unsigned char)line[0] % 4, out.data(), true, outSize);
            // Runs for each variable, enum or not, and passes on whatever FindEnumField returns,
            // also when the text names no field.
            variable->GetEnumField(variable->FindEnumField(text.c_str()), out.data(), outSize);
        }
    }
    // Applies the default strings over the values the last line left, before the owned data is
    // freed.
    entity->setDefaults();
    entity->FreeOwnedData();
    delete entity;
    return 0;
}
