// QelMain_cl (Quelta::Main): the core's start and stop. InitCore brings the core up at engine start
// and after every world teardown; DeInit tears it down, which is also how a world is unloaded.
#pragma once

#include <cstddef>
#include <cstdint>

class QelMain_cl
{
public:
    constexpr QelMain_cl() = default;

    // True when it did the start-up, false when the core was already initialised.
    bool InitCore();
    // True when it did the teardown, false when the core was not initialised.
    bool DeInit();
    bool IsInitialized() const;
};

// 65000 bytes for the entity model renderer, allocated at start-up.
constexpr size_t LODKILL_SIZE = 65000;
extern uint8_t* LODKILL;
