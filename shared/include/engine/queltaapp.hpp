// IQelApp_cl: the application interface through which a host drives the engine. The engine reaches
// the application with Quelta::GetApplication.
//
// What is declared here is the application's control of the input devices, which the error
// service uses to release keyboard and mouse while a dialog is up.
#pragma once

#include <kesto/vrefcounter.hpp>

class IQelApp_cl : public VRefCounter
{
public:
    ~IQelApp_cl() override = default;

    // Starts keyboard and mouse; false when input was already initialised.
    virtual bool InitInput() = 0;
    // Stops keyboard and mouse; false when input was not initialised.
    virtual bool DeInitInput() = 0;
    virtual bool IsInputInitialized() = 0;
};
