// The engine's service objects, defined in one unit so that they are built in this order at load
// and destroyed in the reverse order at unload.
#include <engine/qelapicallback.hpp>
#include <engine/qelapieditormanager.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapikey.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapimouse.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiresourcesystem.hpp>
#include <engine/qelapistatistics.hpp>
#include <engine/qelapisystem.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/qelapitypedengineobject.hpp>
#include <engine/qelapivideo.hpp>
#include <engine/qelapiworld.hpp>
#include <engine/queltaapp.hpp>

#include <qelcoremain.hpp>

RefCountedPtr<IQelApp_cl> Quelta::m_spApplication;

QelEditorManager_cl Quelta::Editor;
QelWorld_cl Quelta::World;
QelProfiling_cl Quelta::Profiling;
QelVideo_cl Quelta::Video;
QelGame_cl Quelta::Game;
QelMath_cl Quelta::Math;
QelCallbackManager_cl Quelta::Callbacks;
QelError_cl Quelta::Error;
QelFile_cl Quelta::File;
// No state of its own: it forwards to the core resource system.
QelResourceSystem_cl Quelta::ResourceSystem;
QelSystem_cl Quelta::System;
// Services of their own that log nothing when built or destroyed.
QelTimer_cl Quelta::Timer;
QelKey_cl Quelta::Key;
QelMouse_cl Quelta::Mouse;
QelStatistics_cl Quelta::Statistics;
// Constant-initialised core state: it exists before any initialiser runs.
constinit QelMain_cl Quelta::Main;

V_REGISTER_CLASS(QelTypedEngineObject_cl);
