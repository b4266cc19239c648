// Fuzzes the console command line: tokenising, every argument query and flag lookup, and the action
// manager's execution of a registered command with the parsed arguments.
#include <kesto/kestomessage.hpp>
#include <kesto/vaction.hpp>
#include <kesto/vactionmanager.hpp>
#include <kesto/varglist.hpp>

#include <cstdint>
#include <string>

namespace
{
VModule g_FuzzModule = {1, "CommandFuzz", "fuzz", "command line fuzz", nullptr, nullptr, nullptr, nullptr};

// Reads every argument in every form and prints them.
class ProbeAction : public VAction
{
public:
    VType* GetTypeId() const override { return &classProbeAction; }
    int Do(VArgList& args) override
    {
        int sum = 0;
        // When GetArgCount gives 2, the loop asks for indexes 0 to 3, so the queries also meet an
        // index with no argument.
        for (int i = 0; i <= args.GetArgCount() + 1; ++i)
        {
            // The remainder keeps each argument's share of the sum small, so that adding many
            // large values does not overflow an int: 2147483647 adds 1.
            sum += args.IsInt(i) + args.IsFloat(i) + args.IsString(i) + args.AsInt(i) % 7;
            Print("%s %f", args.AsString(i), double(args.AsFloat(i)));
        }
        return sum + args.GetFlagIndex("o", "only");
    }
    static VTypedObject* Create() { return K_NEW ProbeAction; }
    static VType classProbeAction;
};
VType ProbeAction::classProbeAction = {"ProbeAction", &ProbeAction::Create,   sizeof(ProbeAction),
                                       0xFFFF,        &VAction::classVAction, &g_FuzzModule};
// Ties the word "probe" to ProbeAction; the prefix put before the input must match this name for
// Do to be reached.
VActionType g_Probe(&g_FuzzModule, "probe", &ProbeAction::classProbeAction, nullptr, nullptr);

void Quiet(int, const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first input and kept for later ones, so the module is registered once.
    static VActionManager* manager = []
    {
        KestoSetMessageHandler(Quiet);
        auto* actions = new VActionManager;
        actions->RegisterModule(&g_FuzzModule);
        return actions;
    }();
    std::string line(reinterpret_cast<const char*>(data), size);
    VArgList args(line.c_str());
    for (int i = 0; i <= args.GetArgCount() + 1; ++i)
    {
        args.IsInt(i);
        args.IsFloat(i);
        args.AsInt(i);
        args.AsFloat(i);
        args.AsString(i);
    }
    args.GetFlagIndex(args.AsString(1), args.AsString(2));
    // The prefix sends the text to ProbeAction, so "1 2" runs as "probe 1 2"; the bare line after
    // it lets the input name the command itself.
    manager->Execute(("probe " + line).c_str(), 1, 0);
    manager->Execute(line.c_str(), 0, 0);
    return 0;
}
