// Fuzzes the configuration records a host hands to the engine: the check and copy of a full record
// (any version, size and field values), the widening of a short record, and the application of the
// result to the renderer's settings.
#include <engine/qelapiconfig.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomessage.hpp>
#include <kesto/vassert.hpp>

#include <cstdint>
#include <cstring>

namespace
{
int Quiet(const char*, QelApiMessageType_e, void*)
{
    return 0; // fatal errors of the check are taken over, as a host's message callback may
}

void QuietKesto(int, const char*) {}

int QuietAssert(const char*, int, const char*)
{
    return 0;
}

bool SetUp()
{
    Quelta::Error.AddCallback(Quiet, nullptr);
    KestoSetMessageHandler(QuietKesto);
    KestoSetAssertHandler(QuietAssert);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = SetUp();
    (void)ready;

    QelConfig3_t source;
    std::memcpy(static_cast<void*>(&source), data, size < sizeof(source) ? size : sizeof(source));
    QelConfig3_t target;
    Quelta::CheckAndCopyConfig(&source, &target);
    Quelta::Config = target;
    Quelta::Config.size = QelConfig3_t::SIZE;
    Quelta::ApplyRendererConfig();

    QelConfigSimple_t simple;
    std::memcpy(static_cast<void*>(&simple), data, size < sizeof(simple) ? size : sizeof(simple));
    QelConfig3_t widened;
    Quelta::WidenSimpleConfig(simple, widened);
    QelConfig3_t widenedTarget;
    Quelta::CheckAndCopyConfig(&widened, &widenedTarget);
    return 0;
}
