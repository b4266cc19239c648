// Quelta: the static service class. Every engine-wide service is a static member, built before the
// first engine call and reached as Quelta::<Service> everywhere. Include the header of a service to
// use it.
#pragma once

#include <engine/qelapismartptr.hpp>

class QelCallbackManager_cl;
class QelError_cl;
class QelFile_cl;
class QelGame_cl;
class QelMain_cl;
class QelMath_cl;
class QelPluginManager_cl;
class QelResourceSystem_cl;
class QelSystem_cl;
class QelWorld_cl;

class IQelApp_cl;
class QelEditorManager_cl;
class QelKey_cl;
class QelMouse_cl;
class QelProfiling_cl;
class QelStatistics_cl;
class QelTimer_cl;
class QelVideo_cl;

class Quelta
{
public:
    Quelta() = delete;

    static QelPluginManager_cl Plugins;
    static QelWorld_cl World;
    static QelGame_cl Game;
    static QelMath_cl Math;
    static QelCallbackManager_cl Callbacks;
    static QelError_cl Error;
    static QelFile_cl File;
    static QelResourceSystem_cl ResourceSystem;
    static QelSystem_cl System;
    // The core's start and stop (engine-internal).
    static QelMain_cl Main;

    static QelEditorManager_cl Editor;
    static QelProfiling_cl Profiling;
    static QelVideo_cl Video;
    static QelTimer_cl Timer;
    static QelKey_cl Key;
    static QelMouse_cl Mouse;
    static QelStatistics_cl Statistics;

    // Stops the engine's services: shows the report dialog, stops the error service and lets go
    // of the application.
    static void DeInit();

    // The archive version the engine writes (11).
    static int GetArchiveVersion();

    // The application the engine works for; null until the host sets one. The engine holds a
    // reference on it.
    static void SetApplication(IQelApp_cl* application);
    static IQelApp_cl* GetApplication();

private:
    static RefCountedPtr<IQelApp_cl> m_spApplication;
};
