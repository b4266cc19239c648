// The engine's service objects, defined in one unit so that they are built in this order at load
// and destroyed in the reverse order at unload.
#include <engine/qelapicallback.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisystem.hpp>
#include <engine/qelapitypedengineobject.hpp>
#include <engine/qelapiworld.hpp>

#include <qelcoremain.hpp>

QelWorld_cl Quelta::World;
QelGame_cl Quelta::Game;
QelMath_cl Quelta::Math;
QelCallbackManager_cl Quelta::Callbacks;
QelError_cl Quelta::Error;
QelSystem_cl Quelta::System;
// Constant-initialised core state: it exists before any initialiser runs.
constinit QelMain_cl Quelta::Main;

V_REGISTER_CLASS(QelTypedEngineObject_cl);
