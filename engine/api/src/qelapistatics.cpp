// The engine's service objects, defined in one unit so that they are built in this order at load
// and destroyed in the reverse order at unload.
#include <engine/qelapicallback.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiresourcesystem.hpp>
#include <engine/qelapisystem.hpp>
#include <engine/qelapitypedengineobject.hpp>

QelGame_cl Quelta::Game;
QelCallbackManager_cl Quelta::Callbacks;
QelError_cl Quelta::Error;
QelFile_cl Quelta::File;
// No state of its own: it forwards to the core resource system.
QelResourceSystem_cl Quelta::ResourceSystem;
QelSystem_cl Quelta::System;

V_REGISTER_CLASS(QelTypedEngineObject_cl);
