// Quelta: the static service class. Every engine-wide service is a static member, built before the
// first engine call and reached as Quelta::<Service> everywhere. Include the header of a service to
// use it.
#pragma once

class QelCallbackManager_cl;
class QelError_cl;
class QelFile_cl;
class QelGame_cl;
class QelResourceSystem_cl;
class QelSystem_cl;

class Quelta
{
public:
    Quelta() = delete;

    static QelGame_cl Game;
    static QelCallbackManager_cl Callbacks;
    static QelError_cl Error;
    static QelFile_cl File;
    static QelResourceSystem_cl ResourceSystem;
    static QelSystem_cl System;
};
