// Quelta: the static service class. Every engine-wide service is a static member, built before the
// first engine call and reached as Quelta::<Service> everywhere. Include the header of a service to
// use it.
#pragma once

class QelCallbackManager_cl;
class QelError_cl;
class QelGame_cl;
class QelMain_cl;
class QelMath_cl;
class QelSystem_cl;
class QelWorld_cl;

class Quelta
{
public:
    Quelta() = delete;

    static QelWorld_cl World;
    static QelGame_cl Game;
    static QelMath_cl Math;
    static QelCallbackManager_cl Callbacks;
    static QelError_cl Error;
    static QelSystem_cl System;
    // The core's start and stop (engine-internal).
    static QelMain_cl Main;
};
